// zantor.exe: sets what start-up expects from outside the shell (the program
// and data folders, the ODBC wish) and runs the entry routine.
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <present/present.h>
#include <win/window.h>
#include <zantor/shell.h>
#include "globals_exports.h"
#include "script.h"
#include "userdefs_exports.h"

namespace {
// The link's length ends the string, since readlink writes no terminator; if it fails, argv[0]
// stands in. The last slash is kept, as file names are appended directly: "/opt/zan/zantor.exe"
// gives "/opt/zan/", and a bare name gives "./".
std::string program_folder(const char* argv0) {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(argv0);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// An empty ZAN_DATA_DIR counts as unset. With HOME missing too, the result is "./.zantor/data",
// relative to the working directory.
std::string data_folder() {
  if (const char* d = std::getenv("ZAN_DATA_DIR"); d && *d) return d;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/.zantor/data";
}

// Text too long for the field is cut to size - 1 characters and still terminated. Going through
// "%s" keeps a percent sign in a path from being read as a format.
void copy_field(char* out, size_t size, const std::string& text) {
  std::snprintf(out, size, "%s", text.c_str());
}

// The frame by its class, through the window manager's own lock.
win::HWND frame_window() { return win::FindWindowA("MXD", nullptr); }
}  // namespace

// The folders and the ODBC wish go into the GBL first, then the script is read and the display
// attached, and win_main runs last because it works with what was set before it.
int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: zantor.exe\n"
                "Runs the program. ZAN_DATA_DIR names the data folder (default $HOME/.zantor/data),\n"
                "ZAN_REGISTRY_DIR the registry folder; the company setting ODBC of USERDEFS.INI\n"
                "asks for the ODBC connection.\n"
                "ZAN_SCRIPT names a script of steps run once the menu shows, one a line:\n"
                "  key NAME [COUNT]   (\"Enter\", \"F9\", \"Alt+F4\", \"a\")\n"
                "  text \"...\"\n"
                "  menu ID            (a command of the frame's menu: 109 Exit, 111 Login)\n"
                "  answer KIND ANSWER (message yes|no|ok|cancel|..., open|save|folder PATH,\n"
                "                      dialog NUMBER; cancel for any kind)\n"
                "  picture FILE       (the frame as PNG)\n"
                "  wait-screen NAME\n"
                "A failing step is written to stderr and ends the program with status 1;\n"
                "dialogs the script does not answer get their default answer and go to\n"
                "stderr; so does a message box in a screen left waiting when a menu or\n"
                "wait-screen step comes, or the script ends (it gets Esc).\n"
                "ZAN_SCRIPT_NEXT is the script a restarted program runs.\n"
                "With DISPLAY set the frame is shown in an X window; without, the program\n"
                "runs with no window and dialogs get their default answer (written to stderr).\n");
    return 0;
  }
  GBL* g = globals::gbl_get();
  copy_field(g->program_dir, sizeof g->program_dir, program_folder(argv[0]));
  g->drive[0] = 0;
  std::string data = data_folder();
  // Gives the data folder the same closing slash that program_folder keeps.
  if (!data.empty() && data.back() != '/') data += '/';
  copy_field(g->data_dir, sizeof g->data_dir, data);
  // Zeroed, so a setting that writes nothing reads as off.
  char odbc[64] = {};
  userdefs::usr_setting(nullptr, 0, "ODBC", odbc);
  // The first character alone decides: "0", "No" and "n" are off, "1" and "Yes" are on.
  g->odbc_on = (odbc[0] && odbc[0] != '0' && odbc[0] != 'N' && odbc[0] != 'n') ? 1 : 0;
  std::vector<zantor_script::Step> steps;
  bool scripted = false;
  std::string error;
  // A script that can't be taken ends the program here, before a display is attached.
  if (!zantor_script::take_script(steps, scripted, error)) {
    std::fprintf(stderr, "zantor.exe: %s\n", error.c_str());
    return 1;
  }
  const char* display = std::getenv("DISPLAY");
  // The frame is passed as a function to look it up, not as a handle, because win_main has not
  // been entered yet.
  const bool shown = display && *display && present::attach(frame_window);
  // A script takes precedence over the default answers. With a window and no script neither is set
  // up, so dialogs are left to the user.
  if (scripted)
    zantor_script::start(std::move(steps));
  else if (!shown)
    zantor_script::answer_dialogs_by_default();
  const int result = static_cast<int>(zantor::win_main(nullptr, nullptr, "", 1));
  present::detach();
  // Without a script, win_main's result is the exit status; a scripted run that gets past this
  // line returns 0 whatever that result was.
  if (!scripted) return result;
  zantor_script::finish();
  std::printf("zantor.exe: script done, run state %d, exit state %d\n",
              static_cast<int>(std::atomic_ref<uint8_t>(g->run_state).load()),
              static_cast<int>(std::atomic_ref<int16_t>(g->exit_state).load()));
  return 0;
}
