// Running screens: scrn_open starts a screen on its own thread with its own
// PWS; the thread obtains its window from the GUI thread (window command 200),
// runs the screen's handlers on the keys it takes, and at the end has the
// window destroyed (command 202) and frees the PWS.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <screen/keys.h>
#include <screen/pws.h>
#include <screen/run.h>
#include <win/kernel.h>
#include <win/message.h>
#include <win/sync.h>
#include <zan/keys.h>
#include <zan/spin.h>
#include "globals_exports.h"
#include "run_internal.h"
#include "screen_exports.h"

namespace screen {
namespace {

constexpr uint32_t kTurnMs = 100;    // a loop turn without keys
constexpr int16_t kExitClosing = 2;
constexpr uint32_t kFlagOpenWait = 0x80;

std::string upper(const char* s) {
  std::string out = s ? s : "";
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

struct Defined {
  std::string name;  // as defined
  ScreenDefinition def;
};

std::mutex& definitions_lock() {
  static std::mutex m;
  return m;
}
std::map<std::string, Defined>& definitions() {
  static std::map<std::string, Defined> d;
  return d;
}

std::atomic<EntryResolver> entry_resolver{nullptr};

std::mutex& opened_lock() {
  static std::mutex m;
  return m;
}
std::vector<OpenedScreen>& opened_log() {
  static std::vector<OpenedScreen> log;
  return log;
}
constexpr size_t kOpenedKept = 1000;

void log_open(const char* name, const PWS* opener, const GBL* g, bool defined) {
  OpenedScreen e{name ? name : "", 0, 0, 0, g ? std::atomic_ref<const uint64_t>(g->open_arg).load() : 0,
                 defined};
  if (opener) {
    e.relation = opener->relation;
    e.return_field = opener->return_field;
    e.return_row = opener->return_row;
  }
  std::lock_guard lock(opened_lock());
  auto& log = opened_log();
  if (log.size() >= kOpenedKept) log.erase(log.begin());
  log.push_back(std::move(e));
}

// True while `p` is a listed screen.
bool listed(GBL* g, PWS* p) {
  for (PWS* q = g->pws_list; q; q = q->next)
    if (q == p) return true;
  return false;
}

// The screen stands: the opener, while it is still listed, names it in
// PWS.linked and its size mode is set.
void mark_standing(PWS* p) {
  GBL* g = globals::gbl_get();
  zan::SpinGuard lock(g->screen_lock, g);
  std::atomic_ref<int16_t>(p->size_mode).store(1);
  if (p->parent && listed(g, p->parent)) std::atomic_ref<PWS*>(p->parent->linked).store(p);
}

// The screen ends: an opener that still names it forgets it.
void unmark_standing(PWS* p) {
  GBL* g = globals::gbl_get();
  zan::SpinGuard lock(g->screen_lock, g);
  if (p->parent && listed(g, p->parent)) {
    PWS* mine = p;
    std::atomic_ref<PWS*>(p->parent->linked).compare_exchange_strong(mine, nullptr);
  }
}

std::mutex& record_calls_lock() {
  static std::mutex m;
  return m;
}
RecordCalls& record_calls() {
  static RecordCalls c;
  return c;
}

// The data record of a screen that keeps one.
void make_data_record(PWS* p, ScreenState* st) {
  if (!st->def.data_record || p->data_record) return;
  const RecordCalls calls = record_calls_now();
  if (!calls.make || !calls.get || !calls.put) return;
  st->own_record = calls.make();
  p->data_record = st->own_record;
}

void free_data_record(PWS* p, ScreenState* st) {
  if (!st->own_record) return;
  if (p->data_record == st->own_record) {
    const RecordCalls calls = record_calls_now();
    if (calls.release) calls.release(st->own_record);
    p->data_record = nullptr;
  }
  st->own_record = nullptr;
}

// PWS.screen_rec from the prompts described in code.
void make_screen_record(PWS* p, const ScreenState* st) {
  const RecordCalls calls = record_calls_now();
  if (!calls.make || !calls.put) return;
  MMD* rec = calls.make();
  if (!rec) return;
  const auto& prompts = st->def.prompts;
  for (size_t i = 0; i < prompts.size(); ++i) {
    const auto element = static_cast<uint16_t>(i + 1);
    calls.put(rec, 18, element, prompts[i].help.c_str());
    calls.put(rec, 19, element, std::to_string(prompts[i].y).c_str());
    calls.put(rec, 20, element, std::to_string(prompts[i].x).c_str());
  }
  p->screen_rec = rec;
}

void free_screen_record(PWS* p) {
  if (!p->screen_rec) return;
  const RecordCalls calls = record_calls_now();
  if (calls.release) calls.release(p->screen_rec);
  p->screen_rec = nullptr;
}
std::atomic<int> running{0};

// Window requests of this library go one at a time.
win::CRITICAL_SECTION* window_request_lock() {
  static win::CRITICAL_SECTION* cs = [] {
    auto* c = new win::CRITICAL_SECTION;
    win::InitializeCriticalSection(c);
    return c;
  }();
  return cs;
}

// A pause that moves a replaced clock only when every thread waits (unlike
// Sleep, which always moves it).
void nap(uint32_t ms) {
  static win::HANDLE never = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
  win::WaitForSingleObject(never, ms);
}

bool own_thread(ScreenState* st) { return st && st->thread_id.load() == win::GetCurrentThreadId(); }

using zan::clear_flag;
using zan::flag_word;

// The trace record of a screen thread, in GBL.threads and the trace slot.
class TraceRegistration {
 public:
  TraceRegistration() : g_(globals::gbl_get()) {
    rec_ = new TRACE_REC{};
    rec_->stack = rec_->entries;
    rec_->step = 1;
    for (int i = 0; i < kThreadSlots; ++i) {
      TRACE_REC* expected = nullptr;
      if (std::atomic_ref<TRACE_REC*>(g_->threads[i]).compare_exchange_strong(expected, rec_)) {
        slot_ = i;
        break;
      }
    }
    if (g_->tls_trace) win::TlsSetValue(g_->tls_trace, rec_);
  }
  ~TraceRegistration() {
    if (g_->tls_trace) win::TlsSetValue(g_->tls_trace, nullptr);
    if (slot_ >= 0) {
      TRACE_REC* expected = rec_;
      std::atomic_ref<TRACE_REC*>(g_->threads[slot_]).compare_exchange_strong(expected, nullptr);
    }
    delete rec_;
  }
  TraceRegistration(const TraceRegistration&) = delete;
  TraceRegistration& operator=(const TraceRegistration&) = delete;

 private:
  GBL* g_;
  TRACE_REC* rec_ = nullptr;
  int slot_ = -1;
};

// Leaves window command 200 for the GUI thread's main loop and waits until
// the GUI side has built the screen. False when no window came in time.
bool request_window(PWS* p, ScreenState* st) {
  GBL* g = globals::gbl_get();
  win::EnterCriticalSection(window_request_lock());
  const uint64_t deadline = win::GetTickCount64() + kWindowWaitMs;
  bool left = false;
  for (;;) {
    zan::spin_take(g->screen_lock, g);
    if (g->pending_cmd == 0) {
      g->pending_cmd = APPCMD_CREATE_WINDOW;
      g->pending_pws = p;
      left = true;
    }
    zan::spin_release(g->screen_lock);
    if (left || win::GetTickCount64() >= deadline) break;
    nap(1);
  }
  bool ready = false;
  if (left) {
    // The main loop looks at the command when its queue is empty: wake it.
    if (g->base_screen2) win::PostMessageA(g->base_screen2, win::WM_NULL, 0, 0);
    uint64_t now = win::GetTickCount64();
    uint32_t rest = now < deadline ? static_cast<uint32_t>(deadline - now) : 0;
    ready = win::WaitForSingleObject(st->window_ready, rest) == win::WAIT_OBJECT_0;
    if (ready) {
      // scrn_build signals from inside the window command, whose last steps
      // still write the PWS (they clear PWS.input_wait): the screen starts
      // once the GUI thread is back at its messages, so that no such write
      // lands on a wait for input already begun.
      if (g->base_screen2) win::SendMessageA(g->base_screen2, win::WM_NULL, 0, 0);
    } else {
      // Withdraw the command unless the GUI thread has taken it.
      zan::SpinGuard lock(g->screen_lock, g);
      if (g->pending_cmd == APPCMD_CREATE_WINDOW && g->pending_pws == p) {
        g->pending_cmd = 0;
        g->pending_pws = nullptr;
      }
    }
  }
  win::LeaveCriticalSection(window_request_lock());
  return ready;
}

bool end_requested(PWS* p, ScreenState* st) {
  return st->close_requested.load() || st->esc_requested.load() || (flag_word(p, 0) & F0_LEAVE) ||
         (flag_word(p, 2) & (F2_CLOSE_REQUEST | F2_ALT_F4));
}

// Every end request goes through on_quit; a screen that still needs to be
// asked afterwards stays, and the request is forgotten.
bool agree_to_end(PWS* p, ScreenState* st) {
  if (!st->def.on_quit) return true;
  st->def.on_quit(p);
  if (p->quit_needed == 0 || p->quit_exempt != 0) return true;
  st->close_requested = false;
  st->esc_requested = false;
  clear_flag(p, 0, F0_LEAVE);
  clear_flag(p, 2, F2_CLOSE_REQUEST | F2_ALT_F4);
  return false;
}

void run_loop(PWS* p, ScreenState* st) {
  GBL* g = globals::gbl_get();
  for (;;) {
    serve_requests(p);
    if (end_requested(p, st)) {
      if (agree_to_end(p, st)) return;
      continue;
    }
    uint16_t code = 0, mods = 0;
    if (!take_key(p, &code, &mods, kTurnMs)) continue;
    p->command = code;
    p->event = code;
    if (code == zan::kEsc) {
      st->esc_requested = true;
      continue;
    }
    if (code == zan::kF9 && std::atomic_ref<int16_t>(g->exit_state).load() == kExitClosing) {
      st->close_requested = true;
      continue;
    }
    if (code == zan::kLeftRelease) {
      // The click is over: the window's next press starts a new one.
      std::atomic_ref<uint8_t>(p->click_state).store(0);
      continue;
    }
    if (code == zan::kLeftPress) {
      uint16_t key;
      {
        std::lock_guard lock(st->lock);
        // Where the press was: the window writes mouse_pos again for every
        // later mouse message.
        const int x = std::atomic_ref<int16_t>(p->down_pos[0]).load();
        const int y = std::atomic_ref<int16_t>(p->down_pos[1]).load();
        record_click(p, st, x, y);
        key = button_key_at(p, st, x, y);
      }
      if (key) {
        queue_key(p, key, 0);
        continue;
      }
    }
    if (edit_key(p, st, code)) continue;
    if (st->def.on_key) st->def.on_key(p);
  }
}

void unlist(PWS* p) {
  GBL* g = globals::gbl_get();
  for (;;) {
    zan::spin_take(g->screen_lock, g);
    if (p->use_count <= 0) break;
    zan::spin_release(g->screen_lock);
    nap(1);
  }
  PWS** link = &g->pws_list;
  while (*link && *link != p) link = &(*link)->next;
  if (*link) *link = p->next;
  zan::spin_release(g->screen_lock);
}

void free_screen(PWS* p) {
  ScreenState* st = state_of(p);
  PWS* cur = nullptr;
  scrn_get_pws(&cur);
  if (cur == p) scrn_select_pws(nullptr);
  if (st) {
    {
      std::lock_guard lock(st->lock);
      release_drawing_locked(st);
    }
    if (st->window_ready) win::CloseHandle(st->window_ready);
    delete st;
  }
  if (p->run_event[0]) win::CloseHandle(p->run_event[0]);
  forget_screen(p);
  win::HeapDestroy(p->heap);  // the KEY_STATE block goes with it
  delete p;
}

void end_screen(PWS* p, ScreenState* st) {
  {
    std::lock_guard lock(st->lock);
    st->closing = true;
  }
  {
    // Nothing is carried out any more: requests still queued are dropped, so
    // a thread waiting for scrn_pending to reach 0 (perhaps holding the PWS
    // through use_count, which unlist waits for) goes on.
    std::lock_guard lock(st->request_lock);
    st->ended = true;
    st->requests = 0;
    st->waiting = 0;
    st->in_progress = 0;
  }
  GBL* g = globals::gbl_get();
  if (g->base_screen2)
    win::SendMessageA(g->base_screen2, win::WM_COMMAND, APPCMD_DESTROY_WINDOW, reinterpret_cast<win::LPARAM>(p));
  unlist(p);
}

win::DWORD screen_thread(void* param) {
  auto* p = static_cast<PWS*>(param);
  ScreenState* st = state_of(p);
  {
    TraceRegistration trace;
    st->thread_id = win::GetCurrentThreadId();
    scrn_select_pws(p);
    if (request_window(p, st)) {
      make_screen_record(p, st);
      make_data_record(p, st);
      if (st->def.on_open) st->def.on_open(p);
      begin_editing(p, st);
      {
        std::lock_guard lock(st->lock);
        draw_locked(p, st, 7);
      }
      mark_standing(p);
      run_loop(p, st);
      unmark_standing(p);
    }
    end_screen(p, st);
    free_screen_record(p);
    free_data_record(p, st);
    free_screen(p);
  }
  running.fetch_sub(1);
  return 0;
}

// Waits for a thread to end, handling the messages sent to the caller.
void wait_thread(win::HANDLE h) {
  for (;;) {
    win::DWORD r = win::MsgWaitForMultipleObjects(1, &h, win::FALSE, win::INFINITE, win::QS_ALLINPUT);
    if (r != win::WAIT_OBJECT_0 + 1) return;
    win::DispatchThreadMessages();
  }
}

}  // namespace

PWS* current_pws() {
  PWS* p = nullptr;
  scrn_get_pws(&p);
  return p;
}

RecordCalls record_calls_now() {
  std::lock_guard lock(record_calls_lock());
  return record_calls();
}

void define_screen(const char* name, const ScreenDefinition& def) {
  if (!name || !*name) return;
  std::lock_guard lock(definitions_lock());
  definitions()[upper(name)] = Defined{name, def};
}

void set_entry_resolver(EntryResolver resolver) { entry_resolver = resolver; }

void set_record_calls(const RecordCalls& calls) {
  std::lock_guard lock(record_calls_lock());
  record_calls() = calls;
}

int running_screens() { return running.load(); }

std::vector<OpenedScreen> opened_screens() {
  std::lock_guard lock(opened_lock());
  return opened_log();
}

void clear_opened_screens() {
  std::lock_guard lock(opened_lock());
  opened_log().clear();
}

void serve_requests(PWS* p) {
  ScreenState* st = state_of(p);
  if (!own_thread(st)) return;
  uint32_t taken;
  {
    std::lock_guard lock(st->request_lock);
    taken = st->requests;
    st->requests = 0;
    st->in_progress = st->waiting;
    st->waiting = 0;
  }
  if (taken) {
    std::lock_guard lock(st->lock);
    if (taken & kRequestRelayout) layout_locked(p, st);
    draw_locked(p, st, 7);
  }
  std::lock_guard lock(st->request_lock);
  st->in_progress = 0;
}

void scrn_open(uint32_t flags, uint16_t child, uint16_t, const char* name) {
  Defined found;
  {
    std::lock_guard lock(definitions_lock());
    auto it = definitions().find(upper(name));
    if (it != definitions().end()) found = it->second;
  }
  GBL* g = globals::gbl_get();
  PWS* opener = current_pws();
  log_open(name, opener, g, !found.name.empty());
  if (found.name.empty()) {
    win::SetLastError(win::ERROR_FILE_NOT_FOUND);
    return;
  }

  auto* p = new PWS{};
  p->heap = win::HeapCreate(0, 0, 0);
  std::strncpy(p->screen_name, found.name.c_str(), sizeof p->screen_name - 1);
  std::strncpy(p->title, found.name.c_str(), sizeof p->title - 1);
  if (child == 1 && opener) {
    p->parent = opener;
    p->relation = opener->relation;  // the record the opener hands over
  }
  if (opener) {
    p->database = opener->database;
    p->module_name = opener->module_name;
  }
  p->scale_x = p->scale_y = 100;
  p->page = 1;
  p->paint_state = -1;
  p->idle_proc = found.def.on_idle;
  p->key_state = static_cast<KEY_STATE*>(win::HeapAlloc(p->heap, win::HEAP_ZERO_MEMORY, sizeof(KEY_STATE)));
  p->run_event[0] = win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr);

  auto* st = new ScreenState;
  st->def = found.def;
  st->window_ready = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
  p->screen_state = st;

  {
    zan::SpinGuard lock(g->screen_lock, g);
    p->next = g->pws_list;
    g->pws_list = p;
  }
  running.fetch_add(1);
  win::HANDLE h = win::CreateThread(nullptr, 0, screen_thread, p, 0, nullptr);
  if (!h) {
    running.fetch_sub(1);
    unlist(p);
    free_screen(p);
    return;
  }
  // Waiting on the GUI thread would hold up the window the screen needs.
  if ((flags & kFlagOpenWait) && win::GetCurrentThreadId() != g->gui_thread2) wait_thread(h);
  win::CloseHandle(h);
}

char* scrn_name(PWS* p) {
  static char none[1] = "";
  if (!p) p = current_pws();
  return p ? p->screen_name : none;
}

uint16_t scrn_find_label(const char* label) {
  ScreenState* st = state_of(current_pws());
  if (!st || !label || !*label) return 0;
  const auto& prompts = st->def.prompts;  // fixed for the life of the screen
  for (size_t i = 0; i < prompts.size(); ++i)
    if (prompts[i].label == label) return static_cast<uint16_t>(i + 1);
  return 0;
}

uint32_t scrn_prompt_flags(uint16_t prompt) {
  PWS* p = current_pws();
  ScreenState* st = state_of(p);
  if (!st || prompt < 1 || prompt > st->def.prompts.size()) return 0;
  // The prompt's own word once the screen is built (other libraries change
  // it), its definition's before.
  if (PROMPT** list = std::atomic_ref<PROMPT**>(p->prompts).load()) {
    for (uint16_t i = 0; i < prompt; ++i)
      if (!list[i]) return 0;
    return std::atomic_ref<uint32_t>(list[prompt - 1]->flags).load();
  }
  return st->def.prompts[prompt - 1].flags;
}

bool set_prompt_choices(PWS* p, uint16_t prompt, std::vector<std::string> choices) {
  ScreenState* st = state_of(p);
  if (!st || prompt < 1 || prompt > st->def.prompts.size()) return false;
  std::lock_guard lock(st->lock);
  for (auto& [n, list] : st->choices)
    if (n == prompt) {
      list = std::move(choices);
      return true;
    }
  st->choices.emplace_back(prompt, std::move(choices));
  return true;
}

std::vector<std::string> prompt_choices(PWS* p, uint16_t prompt) {
  ScreenState* st = state_of(p);
  if (!st) return {};
  std::lock_guard lock(st->lock);
  for (const auto& [n, list] : st->choices)
    if (n == prompt) return list;
  return {};
}

uint16_t scrn_label_prompt(const char* labels, const char* label) {
  if (!labels || !label || !*label) return 0;
  const std::string_view want(label);
  uint16_t n = 1;
  for (const char* p = labels; *p; ++n) {
    const char* end = std::strchr(p, '\xFF');
    const size_t len = end ? size_t(end - p) : std::strlen(p);
    if (std::string_view(p, len) == want) return n;
    if (!end || n == 0xFFFF) break;
    p = end + 1;
  }
  return 0;
}

void scrn_build(MMD*) {
  PWS* p = current_pws();
  ScreenState* st = state_of(p);
  if (!st) return;
  {
    std::lock_guard lock(st->lock);
    if (st->prompt_list.empty()) {
      for (const PromptDef& d : st->def.prompts) {
        auto rec = std::make_unique<PromptRec>();
        rec->def = d;
        rec->number = static_cast<uint16_t>(st->prompts.size() + 1);
        rec->guard.flags = d.flags;
        st->prompts.push_back(std::move(rec));
      }
      for (auto& r : st->prompts) st->prompt_list.push_back(&r->guard);
      st->prompt_list.push_back(nullptr);
      std::atomic_ref<PROMPT**>(p->prompts).store(st->prompt_list.data());
    }
    layout_locked(p, st);
    st->built = true;
  }
  win::SetEvent(st->window_ready);
}

void scrn_page(uint16_t n) {
  PWS* p = current_pws();
  ScreenState* st = state_of(p);
  if (!st) return;
  std::lock_guard lock(st->lock);
  p->page = static_cast<uint8_t>(n);
  draw_locked(p, st, 7);
}

static void request(PWS* p, uint32_t kind) {
  ScreenState* st = state_of(p);
  if (!st) return;
  if (own_thread(st)) {
    std::lock_guard lock(st->lock);
    if (kind & kRequestRelayout) layout_locked(p, st);
    draw_locked(p, st, 7);
    return;
  }
  {
    std::lock_guard lock(st->request_lock);
    if (st->ended) return;  // nobody would carry it out
    st->requests |= kind;
    ++st->waiting;
  }
  release_input(p);
}

void scrn_redraw(PWS* p) { request(p ? p : current_pws(), kRequestRedraw); }

void scrn_relayout() { request(current_pws(), kRequestRelayout); }

void scrn_run_idle() {
  PWS* p = current_pws();
  if (p && p->idle_proc) p->idle_proc(p);
}

int32_t scrn_pending(PWS* p) {
  ScreenState* st = state_of(p);
  if (!st) return 0;
  serve_requests(p);  // the owner asking carries its requests out
  std::lock_guard lock(st->request_lock);
  if (st->ended) return 0;
  return st->waiting + st->in_progress;
}

void scrn_close() {
  PWS* p = current_pws();
  ScreenState* st = state_of(p);
  if (!st) return;
  st->close_requested = true;
  if (!own_thread(st)) release_input(p);
}

void scrn_open_entry(uint64_t value, uint16_t flags, uint16_t child) {
  EntryResolver resolve = entry_resolver.load();
  if (!resolve) return;
  const char* name = resolve(value);
  if (!name || !*name) return;
  std::string copy = name;
  scrn_open(flags, child, 0, copy.c_str());
}

}  // namespace screen
