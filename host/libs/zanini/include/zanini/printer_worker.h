// The printer-list worker of the session (printer_worker.cpp).
#pragma once
#include <cstdint>
#include <zan/exports.h>

namespace zanini {

// Starts the worker over the company database and waits (at most 30
// seconds) for its first list; ses_start calls it once the database is open.
void start_printer_worker(uint16_t database);
// Stops it: the stop mark, the event, the join. ses_end calls it.
void stop_printer_worker();
// Builds the list now on the calling thread (the worker's body).
ZAN_API void build_printer_list(uint16_t database);
ZAN_API bool printer_worker_running();

}  // namespace zanini
