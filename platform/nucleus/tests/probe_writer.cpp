// A station for the probe tests: probes COUNT lines "TAG n " followed by 990
// of TAG's letter into the probe files of DIR.
//   probe_writer DIR TAG COUNT
#include <cstdlib>
#include <cstring>
#include <string>
#include "globals_exports.h"
#include "nucleus_exports.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  GBL* g = globals::gbl_get();
  std::strncpy(g->data_dir, argv[1], sizeof g->data_dir - 1);
  std::strncpy(g->user_id, argv[2], sizeof g->user_id - 1);
  const std::string tag = argv[2];
  const int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i)
    nucleus::outprobe((tag + " " + std::to_string(i) + " " + std::string(990, tag[0])).c_str());
  nucleus::outprobe_close();
  return 0;
}
