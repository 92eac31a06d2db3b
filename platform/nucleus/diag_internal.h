// What the probe files and the information log share: the station text of
// their lines and paths in the data directory.
#pragma once
#include <string>
#include <nucleus/shared_log.h>
#include <zan/records.h>

namespace nucleus::diag {

// GBL.log_station, looked up when empty ("STATION ID", else the user id, else
// "No_ID"); call with GBL.log_busy held.
std::string station(GBL* g);
// Drops a "No_ID" station text, so that the next line looks again.
void drop_unknown_station(GBL* g);

// `name` in the data directory.
std::string data_file(const GBL* g, const std::string& name);

}  // namespace nucleus::diag
