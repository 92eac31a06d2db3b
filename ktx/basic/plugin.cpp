// The plug-in: its export table (generated) over the routines of basiccore.
