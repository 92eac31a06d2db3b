// The frame window "MXD": its MDI client, F1, the end of the Windows session,
// the system commands, and the menu commands.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <win/dialogs.h>
#include <win/input.h>
#include <win/kernel.h>
#include <win/mdi.h>
#include <win/process.h>
#include <win/registry.h>
#include <win/system.h>
#include <win/treeview.h>
#include <win/window.h>
#include <nucleus/guard.h>
#include <nucleus/late.h>
#include <nucleus/trace.h>
#include <zan/keys.h>
#include <zan/messages.h>
#include <zantor/shell.h>
#include "ledgerkit_exports.h"
#include "nucleus_exports.h"
#include "screen_exports.h"
#include "state.h"
#include "userdefs_exports.h"
#include "zantor_exports.h"

namespace zantor {

// Answers the messages of the frame window. frame_proc runs each message under a guard and a
// trace, frame_message deals with the ones the frame handles itself, and menu_command turns menu
// ids into calls that open screens, start threads or run a tool. What they don't answer themselves
// goes on to DefFrameProcA with the MDI client. Ending is only requested here: exit_request and
// restart_request set the shared exit state, mark the screen's record and save the window's place.
// task_tick is shared with the key handling of the screen windows, so both ways to the task screen
// obey one time limit.
uint32_t task_tick = 0;

namespace {
constexpr uint32_t kQueryFlags = 0x100602;
constexpr int kTaskGapMs = 1000;
constexpr int kSmallWidth = 420, kSmallHeight = 328;
constexpr int kManualPath = 199;

// GetAsyncKeyState reads the key as it is now, not as it was when the message was queued; its top
// bit means down.
bool held(int key) { return (win::GetAsyncKeyState(key) & 0x8000) != 0; }

std::string upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 127 can have.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Copies at most size - 1 characters and always ends the text with a zero, so a longer text is
// cut. size must be at least 1, since size - 1 would wrap at 0.
void copy_text(char* out, size_t size, const char* text) {
  const size_t n = strnlen(text, size - 1);
  std::memcpy(out, text, n);
  out[n] = 0;
}

// The exerciser and the mouse commands live in their own libraries.
void auto_exercise() {
  // The static import is set up on the first call and kept for later ones. If it gives no
  // function, the call is recorded, the user is told, and the caller carries on as after a normal
  // return.
  static late::Import<void()> imp("autoentry", 200, "auto_exercise");
  if (auto* f = imp.target()) return f();
  imp.record({});
  say_missing_library("autoentry");
}

void auto_exercise_random() {
  static late::Import<void()> imp("autoentry", 201, "auto_exercise_random");
  if (auto* f = imp.target()) return f();
  imp.record({});
  say_missing_library("autoentry");
}

// F1 on the frame: the task screen, at most once a second.
void task_screen(win::HWND frame) {
  PWS* p = frame_pws(frame);
  if (!p) return;
  if (held(win::VK_F1) && held(win::VK_SHIFT)) {
    p->key_code = zan::kShiftF1;
  } else if (p->hwnd) {
    ChildList list;
    enumerate_children(list);
    const bool among = std::find(list.windows, list.windows + list.count, p->hwnd) != list.windows + list.count;
    // Plain F1 does nothing while more than eight children are open, or when the screen's own
    // window is one of them. Shift+F1, or a screen without a window, skips this test.
    if (list.count > 8 || among) return;
  }
  const uint32_t now = static_cast<uint32_t>(win::GetTickCount());
  // 0 means that no task screen has been asked for yet. The unsigned difference stays right when
  // the tick count wraps: from 0xFFFFFF00 to 0x00000100 is 512 ms, so that second request is
  // refused.
  if (task_tick && now - task_tick < kTaskGapMs) return;
  task_tick = now;
  open_task_screen(p);
}

void restart_request(PWS* p) {
  GBL* g = gbl();
  if (p) set_bits(p->flags[2], F2_RESTART);
  // The restart word is stored before the exit state, so a thread that sees the exit request can
  // already see that a restart is wanted. p may be null; then only the shared words are set.
  shared_word(g->restart).store(1);
  shared_word(g->exit_state).store(EXIT_REQUESTED);
  save_geometry();
}

// The question of the messages library; its answer stays empty when the
// library is missing.
void query(uint32_t flags, char* text, uint16_t row, uint16_t column, char* answer) {
  // Without the library nothing is written to answer, so the caller must hand in a buffer that
  // already holds an empty string.
  static late::Import<char*(uint32_t, char*, uint16_t, uint16_t, char*, char*)> imp("error", 4, "query");
  if (auto* f = imp.target()) {
    f(flags, text, row, column, answer, nullptr);
    return;
  }
  imp.record({std::to_string(flags), text, std::to_string(row), std::to_string(column)});
}

// The developer tools: the password from the settings, never shown or
// logged; an empty or missing one never matches.
void developer_tools(PWS* p) {
  GBL* g = gbl();
  if (g->feature_flags & FEATURE_DEVELOPER_TOOLS) {
    late::message(0, "VAR tools are already enabled.");
    return;
  }
  if (!p) return;
  p->hwnd = nullptr;
  char question[] = "Enter developer password: ";
  char answer[100] = {};
  query(kQueryFlags, question, 12, 19, answer);
  char wanted[256] = {};
  userdefs::usr_setting(nullptr, 0, "VAR PASSWORD", wanted);
  // Both sides are put in upper case, so the comparison ignores case: "abc" matches "ABC".
  const std::string given = upper(answer), expected = upper(wanted);
  std::memset(answer, 0, sizeof answer);
  std::memset(wanted, 0, sizeof wanted);
  if (!expected.empty() && given == expected) {
    set_bits(g->feature_flags, FEATURE_DEVELOPER_TOOLS);
  } else {
    set_bits(p->flags[0], F0_LEAVE);
    set_bits(p->flags[1], F1_REFUSE);
  }
}

// The PDF reader: the viewer path, else the registered reader's command
// without quotes, cut after ".EXE".
std::string pdf_reader(GBL* g) {
  // The length is bounded at 199 characters, so a field without an ending zero is not read past
  // that point. A configured path is returned as it stands, without the trimming done below.
  std::string reader(g->viewer_paths[0], strnlen(g->viewer_paths[0], kManualPath));
  if (!reader.empty()) return reader;
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExA(win::HKEY_CLASSES_ROOT, "acrobat\\shell\\open\\command", 0, win::KEY_READ, &key) !=
      static_cast<win::LONG>(win::ERROR_SUCCESS))
    return {};
  char name[256] = {};
  char data[kManualPath + 1] = {};
  win::DWORD name_size = sizeof name, size = kManualPath;
  // Index 0 takes the first value that the key lists, whatever its name. size is one less than the
  // buffer, which starts zeroed, so the text keeps an ending zero even at full length.
  const win::LONG rc = win::RegEnumValueA(key, 0, name, &name_size, nullptr, nullptr,
                                          reinterpret_cast<win::BYTE*>(data), &size);
  win::RegCloseKey(key);
  if (rc != static_cast<win::LONG>(win::ERROR_SUCCESS)) return {};
  std::string command(data, strnlen(data, kManualPath));
  command.erase(std::remove(command.begin(), command.end(), '"'), command.end());
  // The search runs on an upper-case copy of the same length, so the position fits the original.
  // For example, "C:\Reader\Read.exe" "%1" loses its quotes, ".EXE" is found at 14, and resizing
  // to 18 leaves C:\Reader\Read.exe.
  const size_t exe = upper(command).find(".EXE");
  if (exe != std::string::npos) command.resize(exe + 4);
  return command;
}

// A manual: the reader started with the manual's full path as one argument.
// Without a reader nothing is started.
void open_manual(const char* file) {
  GBL* g = gbl();
  const std::string reader = pdf_reader(g);
  if (reader.empty()) return;
  std::string path = std::string(g->drive, strnlen(g->drive, sizeof g->drive)) +
                     std::string(g->program_dir, strnlen(g->program_dir, sizeof g->program_dir)) + file;
  path.resize(std::min<size_t>(path.size(), kManualPath));
  // The quotes keep a reader or manual path with spaces together as one argument each.
  std::string line = "\"" + reader + "\" \"" + path + "\"";
  win::STARTUPINFOA si{};
  si.cb = sizeof si;
  win::PROCESS_INFORMATION pi{};
  if (win::CreateProcessA(nullptr, line.data(), nullptr, nullptr, win::FALSE, 0, nullptr, nullptr, &si, &pi)) {
    // The reader runs on without these handles; closing them only gives up this process's hold on
    // it. A failed start returns no handles and is passed over silently.
    win::CloseHandle(pi.hThread);
    win::CloseHandle(pi.hProcess);
  }
}

// Runs one menu command with the frame's screen selected, so the calls below work on that screen.
// Except for the exit command, each id, known or not, still goes to DefFrameProcA afterwards,
// which needs WM_COMMAND for its own work, such as activating an MDI child.
win::LRESULT menu_command(win::HWND frame, uint16_t id, win::UINT m, win::WPARAM w, win::LPARAM l) {
  GBL* g = gbl();
  PWS* p = frame_pws(frame);
  if (p) screen::scrn_select_pws(p);
  switch (id) {
    case 103:
      // The printer-setup thread opens the screen: its caption is this
      // command's.
      give_title("PRINTERS", "Printer Setup");
      start_printer_setup(p);
      break;
    case 104:
    case 110: mouse_command(336); break;
    case 105: open_screen(p, "DEFAULTS", "System Defaults"); break;
    case 106: open_screen(p, "PREFERENCES", "System Preferences"); break;
    case 107: open_screen(p, "COLORS", "Set Screen Colors"); break;
    case 108: show_about(p); break;
    case 109: exit_request(p); return 0;
    case 111: restart_request(p); break;
    case 123: g->help_open = win::WinHelpA(g->mdi_client, "BRENLOWE.HLP", win::HELP_CONTEXT, 1) ? 1 : 0; break;
    case 124: open_screen(p, "fonts", "Font Setup"); break;
    case 256: open_screen(p, "autoentry", nullptr); break;
    case 265: small_size(p); break;
    case 268:
    case 292:
      // When lib_state is not 1, otherlib is called before either screen opens. It gets a writable
      // one-byte buffer rather than a literal.
      if (g->lib_state != 1) {
        char none[1] = {};
        nucleus::otherlib(none, 1, 0);
      }
      if (id == 268)
        open_screen(p, "DEBUG", "Debug KTX Program");
      else
        open_screen(p, "RUN_KTX", "Run KTX Program");
      break;
    case 269:
      if (p)
        for (uint8_t kind : {11, 12, 11, 12}) {
          p->exercise_kind = kind;
          auto_exercise();
        }
      break;
    case 270:
      if (p) p->exercise_kind = 12;
      auto_exercise();
      break;
    case 271:
      if (p) clear_flag(p, 7, F7_WORKER);
      auto_exercise_random();
      break;
    case 278: start_exchange(p); break;
    case 280: developer_tools(p); break;
    case 283: open_screen(p, "DEFINEUSER", "Change User Password"); break;
    case 284: open_screen(p, "LIVE SUPPORT", "Live Support Link"); break;
    case 287: start_pipe_server(1); break;
    case 289: open_screen(p, "SABLOSETUP", "Sablo Preferences"); break;
    case 293: open_screen(p, "BACKUP", "Backup Preferences"); break;
    case 294: {
      char path[256] = {};
      userdefs::usr_setting(nullptr, 0, "DOCUMENT PATH", path);
      copy_text(g->help_path, 80, path);
      open_manual("Varno User's Guide.pdf");
      break;
    }
    case 295: open_manual("Varno Seed Inventory User's Guide.pdf"); break;
    case 299: open_screen(p, "EDITINFOLOG", nullptr); break;
    default: break;
  }
  return win::DefFrameProcA(frame, g->mdi_client, m, w, l);
}

// The order counts: a waiting thread request first, then the docked windows, then the switch.
// WM_CREATE is exempt from the first step because its case makes the MDI client that DefFrameProcA
// is given from then on.
win::LRESULT frame_message(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  GBL* g = gbl();
  // A thread-start request left by another thread takes this message's turn.
  if (m != win::WM_CREATE && serve_thread_request(frame_pws(h))) return win::DefFrameProcA(h, g->mdi_client, m, w, l);
  // A message claimed here never reaches the cases below, and its answer is returned unchanged.
  if (win::LRESULT answer = 0; docked_frame_message(h, m, w, l, &answer)) return answer;
  switch (m) {
    case win::WM_CREATE: {
      // The null menu means that Windows keeps no list of open children in a menu. Child ids count
      // up from kFirstChildId, so they must not overlap the command ids of menu_command.
      win::CLIENTCREATESTRUCT ccs{nullptr, kFirstChildId};
      g->mdi_client = win::CreateWindowExA(0, "MDICLIENT", "", win::WS_CHILD | win::WS_VISIBLE | win::WS_CLIPCHILDREN,
                                           0, 0, kDesignWidth, kDesignHeight, h, nullptr, g->main_instance, &ccs);
      return 0;
    }
    case win::WM_HELP: task_screen(h); return 0;
    // Returning 1 agrees to the end of the session; the tracker is called first because the
    // process may be ended soon after.
    case win::WM_QUERYENDSESSION: nucleus::reg_screen_tracker(3, ""); return 1;
    // Answered here so that the default processing doesn't take Alt with a letter as a menu
    // shortcut; the keyboard focus goes back to the screen's window.
    case win::WM_SYSCHAR: {
      PWS* p = frame_pws(h);
      if (p && p->hwnd) win::SetFocus(p->hwnd);
      return 0;
    }
    case win::WM_SYSCOMMAND: {
      // Windows uses the low four bits for itself, so they are masked off before comparing: 0xF012
      // becomes 0xF010.
      const win::WPARAM sc = w & 0xFFF0;
      if (sc == win::SC_CLOSE) {
        // Closing only asks for the exit. Returning 0 keeps the default processing from destroying
        // the window at once.
        exit_request(frame_pws(h));
        return 0;
      }
      if (sc == win::SC_MAXIMIZE || sc == win::SC_RESTORE) {
        geo.frame_maximized = sc == win::SC_MAXIMIZE ? 1 : 0;
        // note lives on this stack, so its address is good only during the call. The maximized
        // flag is set before the notice goes out, and the break lets Windows carry out the size
        // change afterwards.
        win::NMHDR note{h, 0, static_cast<win::UINT>(-2)};
        send_message(g->base_screen, frame_pws(h), win::WM_NOTIFY, 0, reinterpret_cast<int64_t>(&note));
      }
      break;
    }
    case win::WM_COMMAND: return menu_command(h, win::LOWORD(w), m, w, l);
    default: break;
  }
  return win::DefFrameProcA(h, g->mdi_client, m, w, l);
}
}  // namespace

void mouse_command(uint16_t code) {
  static late::Import<void(uint16_t)> imp("mouseacts", 200, "mouse_command");
  if (auto* f = imp.target()) return f(code);
  imp.record({std::to_string(code)});
  say_missing_library("mouseacts");
}

void small_size(PWS* p) {
  if (!p || !p->hwnd) return;
  p->scale_x = p->scale_y = 100;
  win::RECT desk{}, r{};
  win::GetWindowRect(win::GetDesktopWindow(), &desk);
  win::GetWindowRect(p->hwnd, &r);
  win::POINT at{r.left, r.top};
  // GetWindowRect gives screen coordinates, but MoveWindow places a child relative to its parent's
  // client area. Without the conversion the window would jump by the parent's offset.
  if (win::HWND parent = win::GetParent(p->hwnd)) win::ScreenToClient(parent, &at);
  // The small size is 420 by 328, but never larger than the desktop: a desktop 400 wide gives a
  // width of 400.
  const int w = std::min<int>(desk.right - desk.left, kSmallWidth);
  const int h = std::min<int>(desk.bottom - desk.top, kSmallHeight);
  win::MoveWindow(p->hwnd, at.x, at.y, w, h, win::TRUE);
  geo.frame_width = w;
  geo.frame_height = h;
  p->resized = 1;
  win::RECT c{};
  // Measured after the move, since borders and caption make the client area smaller than the
  // window. Its left and top are 0, so right and bottom are the width and height.
  win::GetClientRect(p->hwnd, &c);
  p->client_size[0] = p->base_size[0] = c.right;
  p->client_size[1] = p->base_size[1] = c.bottom;
}

// Takes the record stored with the window, else the one the screen library reports. Both can be
// missing, so callers must expect null.
PWS* frame_pws(win::HWND frame) {
  PWS* p = frame ? reinterpret_cast<PWS*>(win::GetWindowLongPtrA(frame, win::GWLP_USERDATA)) : nullptr;
  if (!p) screen::scrn_get_pws(&p);
  return p;
}

void save_geometry() {
  GBL* g = gbl();
  if (!g->frame_wnd) return;
  win::RECT r{};
  win::GetWindowRect(g->frame_wnd, &r);
  char text[40];
  // Left, top, width, height, the maximized flag, the screen's width and height, and the docked
  // word. A frame from (10, 20) to (820, 640) starts with 10|20|810|620.
  std::snprintf(text, sizeof text, "%d|%d|%d|%d|%u|%d|%d|%u", static_cast<int>(r.left), static_cast<int>(r.top),
                static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top), geo.frame_maximized,
                geo.screen_width, geo.screen_height, geo.screens_docked);
  ledgerkit::put_reg_value("DIMENSIONS", text);
}

void exit_request(PWS* p) {
  GBL* g = gbl();
  // While the exit is blocked the request is dropped whole: no state, no flag and no saved
  // geometry.
  if (shared_word(g->exit_blocked).load()) return;
  shared_word(g->exit_state).store(EXIT_REQUESTED);
  // The modal depth picks the mark: at depth 2 the screen gets F2_CLOSE_REQUEST, at depth 3
  // F2_ALT_F4.
  if (p) set_bits(p->flags[2], p->modal_depth <= 2 ? F2_CLOSE_REQUEST : F2_ALT_F4);
  save_geometry();
}

win::LRESULT frame_proc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  zan::Trace trace(zan::TraceId::WIN_FRAMEPROC);
  // Stays 0 if frame_message doesn't finish, so Windows still gets a defined result.
  win::LRESULT answer = 0;
  zan::guarded([&] { answer = frame_message(h, m, w, l); });
  return answer;
}

}  // namespace zantor
