// zantor.exe: sets what start-up expects from outside the shell (the program
// and data folders, the ODBC wish) and runs the entry routine.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <zantor/shell.h>
#include "globals_exports.h"
#include "userdefs_exports.h"

namespace {
std::string program_folder(const char* argv0) {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(argv0);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string data_folder() {
  if (const char* d = std::getenv("ZAN_DATA_DIR"); d && *d) return d;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/.zantor/data";
}

void copy_field(char* out, size_t size, const std::string& text) {
  std::snprintf(out, size, "%s", text.c_str());
}
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: zantor.exe\n"
                "Runs the program. ZAN_DATA_DIR names the data folder (default $HOME/.zantor/data),\n"
                "ZAN_REGISTRY_DIR the registry folder; the company setting ODBC of USERDEFS.INI\n"
                "asks for the ODBC connection.\n");
    return 0;
  }
  GBL* g = globals::gbl_get();
  copy_field(g->program_dir, sizeof g->program_dir, program_folder(argv[0]));
  g->drive[0] = 0;
  std::string data = data_folder();
  if (!data.empty() && data.back() != '/') data += '/';
  copy_field(g->data_dir, sizeof g->data_dir, data);
  char odbc[64] = {};
  userdefs::usr_setting(nullptr, 0, "ODBC", odbc);
  g->odbc_on = (odbc[0] && odbc[0] != '0' && odbc[0] != 'N' && odbc[0] != 'n') ? 1 : 0;
  return static_cast<int>(zantor::win_main(nullptr, nullptr, "", 1));
}
