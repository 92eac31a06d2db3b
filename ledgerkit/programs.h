// Outside programs: the five viewers of GBL.viewer_paths, found from the
// settings, the per-user registry values or the running processes, and the
// starts of outside programs.
#pragma once
#include <initializer_list>
#include <string>
#include <win/types.h>

namespace ledgerkit {

// Slots of GBL.viewer_paths.
enum Viewer : int { kPdfReader = 0, kWordProcessor = 1, kSpreadsheet = 2, kPictureViewer = 3, kWebBrowser = 4 };
constexpr int kViewers = 5;
constexpr size_t kViewerPath = 199;  // characters of a slot

// Windows's ERROR_INVALID_NAME and ERROR_FILENAME_EXCED_RANGE.
constexpr win::DWORD kErrorInvalidName = 123;
constexpr win::DWORD kErrorTooLong = 206;

// A name looked for in program paths; a found `replace` takes the place of
// everything from the name to the end of the path.
struct Wanted {
  const char* name;
  const char* replace = nullptr;
};

// The first running process whose program path (199 characters) holds one
// of the names, ignoring letter case; empty when none does.
std::string running_program(std::initializer_list<Wanted> names);

// A viewer slot's program path (empty: not found yet), read and set under
// the library's lock.
std::string viewer(int slot);
void set_viewer(int slot, const std::string& path);
// Looks for the program of an empty slot (OpenViewers' steps); true when
// the slot holds one afterwards.
bool find_viewer(int slot);
// A program that could not be started: the slot is emptied, and so is the
// registry value of its kind when it names the same program, so the next
// search looks further.
void forget_viewer(int slot, const std::string& path);

// The text up to and with the first ".EXE" (any case), and a double quote
// right after it; the whole text when it holds no ".EXE".
std::string cut_after_exe(const std::string& command);
// The text in upper case.
std::string upper(std::string text);
// `name` in `folder`, with a separator between them when the folder has none
// at its end.
std::string in_folder(const std::string& folder, const std::string& name);

// Starts an outside program; 0 when it started, else the system's error.
win::DWORD start_program(const char* application, const std::string& command_line, win::DWORD flags);

}  // namespace ledgerkit
