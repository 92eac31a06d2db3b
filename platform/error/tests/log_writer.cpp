// A second station for the log tests: appends COUNT records to the error log
// of DIR, each "TAG record N" followed by a long run of TAG's letter.
//   error_log_writer DIR TAG COUNT
#include <cstdlib>
#include <cstring>
#include <string>
#include <zan/messages.h>
#include "error_exports.h"
#include "globals_exports.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  GBL* g = globals::gbl_get();
  std::strncpy(g->data_dir, argv[1], sizeof g->data_dir - 1);
  std::strncpy(g->station_id, argv[2], sizeof g->station_id - 1);
  const std::string tag = argv[2];
  const int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    const std::string text = tag + " record " + std::to_string(i) + " " + std::string(600, tag[0]);
    error::message(zan::MSG_INFO | zan::MSG_NOTRACE, text.c_str());
  }
  return 0;
}
