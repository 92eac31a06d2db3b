// The script runner of zantor.exe (see script.h).
#include "script.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <win/dialogs.h>
#include <win/input.h>
#include <win/menu.h>
#include <win/message.h>
#include <win/picture.h>
#include <win/system.h>
#include <zan/keys.h>
#include <zan/records.h>
#include <zan/spin.h>
#include <screen/keys.h>
#include "globals_exports.h"
#include "screen_exports.h"

namespace zantor_script {
namespace {
using Clock = std::chrono::steady_clock;
// How long a step waits for the program to settle, and for a screen: long
// enough for a start under ThreadSanitizer beside other tests on two cores.
constexpr auto kStepWait = std::chrono::seconds(60);
// A wait tests its condition about every 2 ms, so a step goes on soon after its condition holds
// without keeping a core busy.
constexpr auto kPoll = std::chrono::milliseconds(2);

// ASCII digits only, whatever the locale. Being a plain function it can be passed to std::all_of
// as it is.
bool digit(char c) { return c >= '0' && c <= '9'; }

// The cast to unsigned char is needed because std::toupper is undefined for the negative values a
// plain char may have.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Names are stored in upper case, so a lookup must pass its text through upper() first. Several
// names may share one key, as PGUP and PAGEUP do. The function-local static is built once at the
// first call, even if the parsing thread and the runner arrive together.
const std::map<std::string, int>& key_names() {
  static const std::map<std::string, int> names = {
      {"ENTER", win::VK_RETURN}, {"RETURN", win::VK_RETURN}, {"ESC", win::VK_ESCAPE},
      {"ESCAPE", win::VK_ESCAPE}, {"TAB", win::VK_TAB},       {"BACKSPACE", win::VK_BACK},
      {"SPACE", win::VK_SPACE},  {"UP", win::VK_UP},          {"DOWN", win::VK_DOWN},
      {"LEFT", win::VK_LEFT},    {"RIGHT", win::VK_RIGHT},    {"HOME", win::VK_HOME},
      {"END", win::VK_END},      {"PGUP", win::VK_PRIOR},     {"PAGEUP", win::VK_PRIOR},
      {"PGDN", win::VK_NEXT},    {"PAGEDOWN", win::VK_NEXT},  {"INSERT", win::VK_INSERT},
      {"DELETE", win::VK_DELETE}};
  return names;
}

// The virtual key of a key name, 0 for none.
int key_code(const std::string& name) {
  const std::string u = upper(name);
  // The virtual-key codes of the letters and digits equal their upper-case ASCII codes, so "a"
  // gives 'A' (65). A lone "F" is taken here as a letter and never reaches the function-key case.
  if (u.size() == 1 && std::isalnum(static_cast<unsigned char>(u[0]))) return u[0];
  if (u.size() >= 2 && u[0] == 'F' && std::all_of(u.begin() + 1, u.end(), digit)) {
    const int n = std::atoi(u.c_str() + 1);
    // F1 to F16 have consecutive codes, so "F4" gives VK_F1 + 3. "F0" and "F17" give 0, which
    // callers read as an unknown name.
    return n >= 1 && n <= 16 ? win::VK_F1 + n - 1 : 0;
  }
  const auto it = key_names().find(u);
  return it == key_names().end() ? 0 : it->second;
}

int modifier_code(const std::string& name) {
  const std::string u = upper(name);
  if (u == "ALT") return win::VK_MENU;
  if (u == "CTRL" || u == "CONTROL") return win::VK_CONTROL;
  if (u == "SHIFT") return win::VK_SHIFT;
  return 0;
}

// "Alt+F4": the modifiers, then the key; false for a name not known.
bool key_chord(const std::string& chord, std::vector<int>& mods, int& key) {
  mods.clear();
  size_t start = 0;
  // A plus sign separates only if something follows it. For "Alt+F4" it is found at 3, the
  // modifier is "Alt", and start moves to 4, leaving "F4" as the key. In "Ctrl+" the last plus
  // stays in the key name, which is then unknown.
  for (size_t plus; (plus = chord.find('+', start)) != std::string::npos && plus + 1 < chord.size(); start = plus + 1) {
    const int m = modifier_code(chord.substr(start, plus - start));
    if (!m) return false;
    mods.push_back(m);
  }
  key = key_code(chord.substr(start));
  return key != 0;
}

const std::map<std::string, int>& button_names() {
  static const std::map<std::string, int> names = {{"OK", win::IDOK},       {"CANCEL", win::IDCANCEL},
                                                   {"ABORT", win::IDABORT}, {"RETRY", win::IDRETRY},
                                                   {"IGNORE", win::IDIGNORE}, {"YES", win::IDYES},
                                                   {"NO", win::IDNO}};
  return names;
}

const std::map<std::string, win::DialogKind>& kind_names() {
  static const std::map<std::string, win::DialogKind> names = {{"MESSAGE", win::DialogKind::message_box},
                                                               {"OPEN", win::DialogKind::open_file},
                                                               {"SAVE", win::DialogKind::save_file},
                                                               {"FOLDER", win::DialogKind::folder},
                                                               {"DIALOG", win::DialogKind::dialog_box}};
  return names;
}

// Digits only, so no sign or blanks. The limit of nine digits keeps the value at 999999999 or
// less, which fits a 32-bit long, so atol cannot overflow. `out` is left alone on failure.
bool whole_number(const std::string& s, long& out) {
  if (s.empty() || s.size() > 9 || !std::all_of(s.begin(), s.end(), digit)) return false;
  out = std::atol(s.c_str());
  return true;
}

// The answer a step describes; false when it names none.
bool dialog_answer(const std::string& kind, const std::string& answer, win::DialogAnswer& out) {
  const auto k = kind_names().find(upper(kind));
  if (k == kind_names().end()) return false;
  // Clears what an earlier use left in `out`, so that only the fields set below describe the
  // answer.
  out = win::DialogAnswer{};
  out.kind = k->second;
  // A message box is left out here because its Cancel is a button, found in button_names() below.
  // For the file and folder kinds it means that "cancel" can't be given as a path.
  if (upper(answer) == "CANCEL" && out.kind != win::DialogKind::message_box) {
    out.cancel = true;
    return true;
  }
  long n = 0;
  switch (out.kind) {
    case win::DialogKind::message_box: {
      const auto b = button_names().find(upper(answer));
      if (b == button_names().end()) return false;
      out.button = b->second;
      return true;
    }
    case win::DialogKind::dialog_box:
      if (!whole_number(answer, n)) return false;
      out.button = n;
      return true;
    // The open, save and folder kinds: the text is taken as the path unchanged, its case included,
    // and only an empty one is refused.
    default:
      out.path = answer;
      return !answer.empty();
  }
}

// Splits a line into words; a word in double quotes may hold blanks, \" and
// \\. False for an unclosed quote.
bool words_of(const std::string& line, std::vector<std::string>& words) {
  words.clear();
  size_t i = 0;
  while (i < line.size()) {
    if (std::isspace(static_cast<unsigned char>(line[i]))) {
      ++i;
      continue;
    }
    std::string w;
    if (line[i] == '"') {
      bool closed = false;
      for (++i; i < line.size(); ++i) {
        // A backslash escapes only a quote or another backslash and otherwise stays, so "C:\dir"
        // needs no doubling. A path ending in a backslash does: its last one would otherwise
        // escape the closing quote.
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
          w += line[++i];
        } else if (line[i] == '"') {
          closed = true;
          ++i;
          break;
        } else {
          w += line[i];
        }
      }
      if (!closed) return false;
    } else {
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) w += line[i++];
    }
    // An empty pair of quotes reaches this too and counts as a word, so an argument can be given
    // as empty text.
    words.push_back(w);
  }
  return true;
}

// What is wrong with a step, empty when nothing.
std::string check(const Step& s) {
  const size_t n = s.args.size();
  long count = 0;
  std::vector<int> mods;
  int key = 0;
  win::DialogAnswer a;
  if (s.verb == "key") {
    if (n < 1 || n > 2) return "key takes a key name and a count";
    if (!key_chord(s.args[0], mods, key)) return "unknown key \"" + s.args[0] + "\"";
    if (n == 2 && (!whole_number(s.args[1], count) || count < 1)) return "bad count \"" + s.args[1] + "\"";
    return {};
  }
  if (s.verb == "text") return n == 1 ? std::string() : "text takes one quoted text";
  if (s.verb == "menu")
    return n == 1 && whole_number(s.args[0], count) ? std::string() : "menu takes a command number";
  if (s.verb == "answer")
    return n == 2 && dialog_answer(s.args[0], s.args[1], a) ? std::string() : "answer takes a dialog kind and an answer";
  if (s.verb == "picture") return n == 1 ? std::string() : "picture takes a file name";
  if (s.verb == "wait-screen") return n == 1 ? std::string() : "wait-screen takes a screen name";
  return "unknown step \"" + s.verb + "\"";
}

// --- running -----------------------------------------------------------------

std::thread runner;

GBL* gbl() { return globals::gbl_get(); }

// run_state is a plain byte that other threads write, so it is read through atomic_ref; an
// ordinary read would be a data race and might not see the change in a polling loop.
bool program_ended(GBL* g) { return std::atomic_ref<uint8_t>(g->run_state).load() == APP_END_LOOP; }

[[noreturn]] void fail(const Step* s, const std::string& why) {
  if (s)
    std::fprintf(stderr, "zantor.exe: script line %d (%s): %s\n", s->line, s->verb.c_str(), why.c_str());
  else
    std::fprintf(stderr, "zantor.exe: script: %s\n", why.c_str());
  // _Exit runs no destructors or exit handlers and need not flush streams, hence the flush first.
  // An ordinary exit would destroy `runner` while its thread is still joinable, which calls
  // std::terminate.
  std::fflush(stderr);
  std::_Exit(1);
}

// Waits until `done` or the program ends; false on the time-out or the end.
bool wait_for(GBL* g, const std::function<bool()>& done) {
  const auto until = Clock::now() + kStepWait;
  while (Clock::now() < until) {
    // Tested before the program's end, so a condition already met counts as success even if the
    // program has ended by then.
    if (done()) return true;
    if (program_ended(g)) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return false;
}

// The listed screens, each held by its use count while `fn` looks at it.
void each_screen(GBL* g, const std::function<void(PWS*)>& fn) {
  std::vector<PWS*> held;
  {
    // The lock covers only the walk and the counting. `fn` runs after it is released, so a slow
    // callback does not keep other threads off the list, and the raised counts stand for the lock
    // meanwhile.
    zan::SpinGuard lock(g->screen_lock, g);
    for (PWS* p = g->pws_list; p; p = p->next) {
      ++p->use_count;
      held.push_back(p);
    }
  }
  for (PWS* p : held) fn(p);
  zan::SpinGuard lock(g->screen_lock, g);
  for (PWS* p : held) --p->use_count;
}

bool quiet(GBL* g) {
  // The GUI thread's queue comes first: while it has work the screens need not be counted and held
  // at all.
  if (!win::queue_idle(std::atomic_ref<uint32_t>(g->gui_thread).load())) return false;
  bool none = true;
  each_screen(g, [&](PWS* p) {
    if (screen::scrn_pending(p) > 0) none = false;
  });
  return none;
}

// Quiet at two looks a little apart, so that work one thread hands to
// another in between is seen.
bool settled(GBL* g) {
  if (!quiet(g)) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return quiet(g);
}

// A screen of that name stands: its window is built and drawn.
bool screen_running(GBL* g, const std::string& name) {
  bool found = false;
  each_screen(g, [&](PWS* p) {
    // strnlen bounds the read, as a name filling the whole array has no terminating zero.
    const std::string own(p->screen_name, strnlen(p->screen_name, sizeof p->screen_name));
    if (upper(own) == upper(name) && std::atomic_ref<int16_t>(p->size_mode).load() > 0) found = true;
  });
  return found;
}

bool press(const std::string& chord, std::string& why) {
  std::vector<int> mods;
  int key = 0;
  key_chord(chord, mods, key);
  bool ok = true;
  // The call stands left of `&& ok` so that it is made even after an earlier failure; the other
  // way round a failed press would skip the releases and leave keys down. "Alt+F4" sends Alt down,
  // F4 down, F4 up, Alt up, the modifiers being released in reverse order.
  for (int m : mods) ok = win::inject_key(m, true) && ok;
  ok = win::inject_key(key, true) && ok;
  ok = win::inject_key(key, false) && ok;
  for (auto m = mods.rbegin(); m != mods.rend(); ++m) ok = win::inject_key(*m, false) && ok;
  if (!ok) why = "no window takes keys";
  return ok;
}

bool run_step(GBL* g, const Step& s, std::string& why) {
  // Loaded anew for each step, since the frame belongs to other threads.
  const win::HWND frame = std::atomic_ref<win::HWND>(g->frame_wnd).load();
  if (s.verb == "key") {
    long count = 1;
    if (s.args.size() == 2) whole_number(s.args[1], count);
    for (long i = 0; i < count; ++i) {
      // The runner has already settled the program before the step, so only repeats wait: a count
      // of 3 makes three presses and two waits. These waits answer no message box, leaving one
      // that a press opened to the next press.
      if (i > 0 && !wait_for(g, [&] { return settled(g); })) {
        why = "the program did not settle";
        return false;
      }
      if (!press(s.args[0], why)) return false;
    }
    return true;
  }
  if (s.verb == "text") {
    if (win::inject_text(s.args[0])) return true;
    why = "the text cannot be typed, or no window takes keys";
    return false;
  }
  if (s.verb == "menu") {
    long id = 0;
    whole_number(s.args[0], id);
    if (win::pick_menu_item(frame, static_cast<win::UINT>(id))) return true;
    why = "the frame's menu has no enabled command " + s.args[0];
    return false;
  }
  if (s.verb == "answer") {
    win::DialogAnswer a;
    dialog_answer(s.args[0], s.args[1], a);
    // Only leaves the answer for a dialog still to come, so this step must stand before the one
    // that opens the dialog.
    win::script_dialog(a);
    return true;
  }
  if (s.verb == "picture") {
    if (win::save_window_png(frame, s.args[0].c_str())) return true;
    why = "the picture cannot be saved to " + s.args[0];
    return false;
  }
  // Only wait-screen is left, as check() lets no other verb through.
  if (wait_for(g, [&] { return screen_running(g, s.args[0]); })) return true;
  why = "no screen " + s.args[0] + " runs";
  return false;
}

// The tree panes exist and the menu library has filled them.
bool menu_tree(GBL* g) {
  for (int i = 3; i <= 5; ++i)
    if (!std::atomic_ref<win::HWND>(g->panes[i]).load()) return false;
  return std::atomic_ref<int16_t>(g->menu_shown).load() != 0;
}

// A step that may answer a message box waiting in a screen (keys), look at
// it (a picture) or prepare what its answer leads to (a dialog's answer).
bool leaves_boxes(const Step& s) { return s.verb == "key" || s.verb == "text" || s.verb == "picture" || s.verb == "answer"; }

// Waits until the program settles before `next` (null: after the last
// step), answering the boxes left waiting meanwhile.
bool settle_answering(GBL* g, const Step* next) {
  // A pass that answered a box counts as not settled, and the test starts over after the poll,
  // giving the screen time to act on its Esc.
  return wait_for(g, [&] { return answer_waiting_boxes(next) == 0 && settled(g); });
}

// Takes the steps by value: the thread owns them, and the Step pointers handed on stay valid until
// it returns.
void run(std::vector<Step> steps) {
  if (steps.empty()) return;
  GBL* g = gbl();
  const Step* first = steps.empty() ? nullptr : &steps.front();
  if (!wait_for(g, [&] { return menu_tree(g); }))
    fail(first, program_ended(g) ? "the program ended before the menu tree was shown"
                                 : "the menu tree was not shown in time");
  for (const Step& s : steps) {
    if (!settle_answering(g, &s))
      fail(&s, program_ended(g) ? "the program ended before this step" : "the program did not settle in time");
    std::string why;
    if (!run_step(g, s, why)) fail(&s, why);
  }
  // The result is ignored on purpose of the last step's freedom to close the program: an end or a
  // time-out here is no failure.
  settle_answering(g, nullptr);
}

void report_dialog(const win::DialogShown& shown, const std::string&) {
  std::fprintf(stderr, "zantor.exe: %s \"%s\" not answered by the script, given its default answer: %s\n",
               win::dialog_kind_name(shown.kind), shown.caption.c_str(), shown.text.c_str());
}
}  // namespace

int answer_waiting_boxes(const Step* next) {
  // Returns before any screen is looked at, so the box stays for the step to type into, picture or
  // prepare for.
  if (next && leaves_boxes(*next)) return 0;
  int answered = 0;
  each_screen(gbl(), [&](PWS* p) {
    // Inside the error library's box (F10_BOX_SHOWN), waiting for
    // a key with none queued.
    const bool in_box = zan::has_flag(p, 10, F10_BOX_SHOWN);
    // A key already queued will reach the box by itself; a second one could go to whatever the
    // screen shows next.
    if (!in_box || std::atomic_ref<uint32_t>(p->input_wait).load(std::memory_order_acquire) == 0 ||
        screen::queued_keys(p) > 0)
      return;
    const std::string name(p->screen_name, strnlen(p->screen_name, sizeof p->screen_name));
    std::fprintf(stderr, "zantor.exe: message box of screen \"%s\" not answered by the script, given its default answer: Esc\n",
                 name.c_str());
    std::fflush(stderr);
    // Only an Esc the queue accepted counts as an answer.
    if (screen::queue_key(p, zan::kEsc, 0)) ++answered;
  });
  return answered;
}

bool parse(const std::string& text, std::vector<Step>& steps, std::string& error) {
  steps.clear();
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // take_script reads the file in binary mode, so lines ending in CR LF still carry the CR here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> words;
    if (!words_of(line, words)) {
      error = "line " + std::to_string(number) + ": a quote is not closed";
      return false;
    }
    // Skipped lines still advance `number`, so messages name the line as an editor shows it. An
    // empty quoted first word has '\0' at index 0 and goes on to check(), which refuses it.
    if (words.empty() || words[0][0] == '#') continue;
    Step s{number, words[0], std::vector<std::string>(words.begin() + 1, words.end())};
    if (const std::string why = check(s); !why.empty()) {
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
    steps.push_back(std::move(s));
  }
  return true;
}

bool take_script(std::vector<Step>& steps, bool& wanted, std::string& error) {
  const char* named = std::getenv("ZAN_SCRIPT");
  wanted = named && *named;
  if (!wanted) return true;
  // Copied before the environment is changed, because the pointer from getenv may not survive
  // that.
  const std::string path = named;
  const char* next = std::getenv("ZAN_SCRIPT_NEXT");
  const std::string next_path = next ? next : "";
  // Done before the file is opened, so even a script that can't be read is not handed on to a
  // restarted program.
  win::SetEnvironmentVariableA("ZAN_SCRIPT", next_path.empty() ? nullptr : next_path.c_str());
  win::SetEnvironmentVariableA("ZAN_SCRIPT_NEXT", nullptr);
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read the script " + path;
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (!parse(text.str(), steps, error)) {
    error = path + ", " + error;
    return false;
  }
  return true;
}

void start(std::vector<Step> steps) {
  // Set before the thread starts, so that a dialog opened by the very first step is already
  // covered.
  win::set_unexpected_dialog_handler(report_dialog);
  // Assigning to a thread that is still joinable calls std::terminate, so a second start needs
  // finish() before it.
  runner = std::thread(run, std::move(steps));
}

void answer_dialogs_by_default() { win::set_unexpected_dialog_handler(report_dialog); }

void finish() {
  // Without a script nothing was started and this returns at once. Otherwise the runner sees the
  // program's end in wait_for and stops waiting; if steps are still left, it may end the process
  // with status 1 during this join.
  if (runner.joinable()) runner.join();
}

}  // namespace zantor_script
