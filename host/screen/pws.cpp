// PWS life: the calling thread's current PWS, working contexts made for a
// parent, and the list of all PWS under GBL.screen_lock.
#include <cstring>
#include <win/kernel.h>
#include <zan/spin.h>
#include <screen/keys.h>
#include <screen/pws.h>
#include "globals_exports.h"
#include "screen_exports.h"

namespace screen {
constinit thread_local PWS* thread_pws = nullptr;

bool pws_listed(const GBL* g, const PWS* p) {
  for (const PWS* q = g->pws_list; q; q = q->next)
    if (q == p) return true;
  return false;
}

void scrn_get_pws(PWS** out) {
  if (out) *out = thread_pws;
}

void scrn_select_pws(PWS* pws) { thread_pws = pws; }

PWS* scrn_new_pws(PWS* parent) {
  GBL* g = globals::gbl_get();
  auto* p = new PWS{};
  p->heap = win::HeapCreate(0, 0, 0);
  p->parent = parent;
  p->working = 1;
  if (parent) {
    std::memcpy(p->screen_name, parent->screen_name, sizeof p->screen_name);
    p->database = parent->database;
    p->module_name = parent->module_name;
  }
  zan::SpinGuard lock(g->screen_lock, g);
  p->next = g->pws_list;
  g->pws_list = p;
  return p;
}

void scrn_free_pws(PWS* pws, int32_t) {
  if (!pws) return;
  GBL* g = globals::gbl_get();
  // Another thread still using it holds it through use_count: wait until it
  // lets go. The list is searched again after every wait.
  for (;;) {
    zan::spin_take(g->screen_lock, g);
    if (!pws_listed(g, pws) || !pws->working) {
      zan::spin_release(g->screen_lock);
      return;
    }
    if (pws->use_count <= 0) break;
    zan::spin_release(g->screen_lock);
    zan::spin_wait_pass(g);
  }
  PWS** link = &g->pws_list;
  while (*link != pws) link = &(*link)->next;
  *link = pws->next;
  zan::spin_release(g->screen_lock);

  if (thread_pws == pws) thread_pws = nullptr;
  if (auto* box = static_cast<MSGBOX_STATE*>(pws->msgbox); box && box->release) box->release(box);
  pws->msgbox = nullptr;
  forget_screen(pws);
  win::HeapDestroy(pws->heap);
  delete pws;
}
}  // namespace screen
