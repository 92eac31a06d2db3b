// The MDI client's children: each enumeration collects into the caller's own
// list and then copies it whole into the one shared list; readers that do not
// enumerate copy the shared list. child_list_lock is held for the copies only.
#include <algorithm>
#include <cstring>
#include <win/window.h>
#include <zan/spin.h>
#include "state.h"

namespace zantor {
namespace {
uint32_t child_list_lock = 0;
ChildList shared_list{};

// The enumeration callback: appends while the list holds at most 498
// handles, keeps a 0 behind the last, and stops once 499 are held.
win::BOOL collect_child_windows(win::HWND h, win::LPARAM param) {
  auto* list = reinterpret_cast<ChildList*>(param);
  if (list->count >= kChildMax) return win::FALSE;
  list->windows[list->count++] = h;
  list->windows[list->count] = nullptr;
  return list->count < kChildMax ? win::TRUE : win::FALSE;
}
}  // namespace

void enumerate_children(ChildList& out, win::HWND parent) {
  out.count = 0;
  out.windows[0] = nullptr;
  if (parent) win::EnumChildWindows(parent, collect_child_windows, reinterpret_cast<win::LPARAM>(&out));
  zan::SpinGuard lock(child_list_lock, gbl());
  std::memcpy(&shared_list, &out, sizeof shared_list);
}

void enumerate_children(ChildList& out) { enumerate_children(out, gbl()->mdi_client); }

void latest_children(ChildList& out) {
  zan::SpinGuard lock(child_list_lock, gbl());
  std::memcpy(&out, &shared_list, sizeof out);
}

uint16_t latest_child_count() {
  zan::SpinGuard lock(child_list_lock, gbl());
  return shared_list.count;
}

bool fixed_window(const GBL* g, win::HWND h) {
  if (!h) return true;
  if (h == g->mdi_client || h == g->base_screen || h == g->frame_wnd) return true;
  // The panes are made on the GUI thread while other threads look.
  GBL* shared = const_cast<GBL*>(g);
  for (int i = 0; i < int(std::size(g->panes)); ++i)
    if (pane(shared, i) == h) return true;
  return false;
}

}  // namespace zantor
