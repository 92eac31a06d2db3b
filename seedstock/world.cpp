// The worldwide lot directory: the request to other companies over the data
// exchange, their offers as list rows, and requests for quotes on "RFQ"
// screens, one per owner of the checked rows.
#include "world.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <screen/list.h>
#include <screen/pws.h>
#include <seedstock/records.h>
#include <win/kernel.h>
#include <zan/exchange.h>
#include <zan/rfq.h>
#include <zan/spin.h>
#include "field_exports.h"
#include "internal.h"
#include "invdir.h"
#include "keyin_exports.h"
#include "record_exports.h"
#include "screen_exports.h"
#include "seedstock_exports.h"
#include "storehub_exports.h"

namespace seedstock {
namespace {

constexpr char kWaitText[] = "Sablo is searching worldwide for your request.\rPlease wait a moment.";
constexpr uint32_t kWaitTextFlags = 0x800;
constexpr uint64_t kRowsNotBeforeMs = 500;
constexpr uint64_t kRfqWaitMs = 10000;
constexpr uint16_t kRfqSettleMs = 10;
constexpr uint32_t kQuestionFlags = 0x1000;
constexpr size_t kKeptText = 100;

// pipe_call of the data exchange: 0 when a reply came.
int32_t pipe_call(zan::exchange::Request* r) {
  static late::Import<int32_t(zan::exchange::Request*)> imp("pipe", 201, "pipe_call");
  if (auto* f = imp.target()) return f(r);
  imp.record({std::to_string(r->kind), std::to_string(r->length), std::to_string(r->seq)});
  return 1;
}

// entrypoint of the kernel (20): a plug-in's entry by name; 0 when called.
int32_t entrypoint(const char* library, const char* entry, const char* argument) {
  static late::Import<int32_t(const char*, const char*, const char*)> imp("nucleus", 20, "entrypoint");
  if (auto* f = imp.target()) return f(library, entry, argument);
  imp.record({library, entry, argument});
  return 1;
}

// One request; the reply as a record buffer of its own, null when the
// request failed or the reply is no sound record.
MMD* exchange(uint16_t kind, void* data, uint32_t length) {
  GBL* g = gbl();
  if (!g) return nullptr;
  zan::exchange::Request r{};
  r.kind = kind;
  r.data = data;
  r.length = length;
  r.seq = std::atomic_ref<uint32_t>(g->pipe_seq).fetch_add(1) + 1;
  if (pipe_call(&r) != 0 || !r.data || !r.length) return nullptr;
  return record::rec_buffer_from_image(r.data, r.length);
}

// Another company's text in a question: without markup braces and line
// ends, so that it cannot bring hot spots or lines of its own.
std::string plain(const std::string& t) {
  std::string out;
  for (char c : t)
    if (c != '{' && c != '}' && c != '\r' && c != '\n' && c != '\xFE' && c != '\xFF') out += c;
  return out;
}

struct Quote {
  uint64_t owner = 0;
  std::string text1, text2;  // the offered row's texts
};

void let_go(PWS* q) {
  GBL* g = gbl();
  zan::SpinGuard lock(g->screen_lock, g);
  --q->use_count;
}

// Opens "RFQ" from `p` and waits until it stands (named by p->linked, its
// size mode set), then a little more; held for the caller. Null after 10 s.
PWS* open_rfq(PWS* p) {
  PWS* const before = std::atomic_ref<PWS*>(p->linked).load();
  screen::scrn_open(1, 1, 0, zan::rfq::kScreen);
  const uint64_t start = win::GetTickCount64();
  PWS* q = nullptr;
  for (;;) {
    q = std::atomic_ref<PWS*>(p->linked).load();
    if (q && q != before) {
      GBL* g = gbl();
      zan::SpinGuard lock(g->screen_lock, g);
      if (screen::pws_listed(g, q) && std::atomic_ref<int16_t>(q->size_mode).load()) {
        ++q->use_count;
        break;
      }
    }
    if (win::GetTickCount64() - start >= kRfqWaitMs) return nullptr;
    nucleus::pause_ms(1);
  }
  nucleus::pause_ms(kRfqSettleMs);
  return q;
}

// The RFQ screen (current on this thread) readied by the purchase module and
// filled for one owner and its rows.
void fill_rfq(MMD* owner, const std::vector<const Quote*>& lines) {
  entrypoint(zan::rfq::kModule, zan::rfq::kReadyEntry, "");
  if (owner) {
    for (int k = 0; k < 4; ++k)
      field::fld_put_from(nullptr, zan::rfq::kVendorLines[k], 1, text(owner, int16_t(k + 1)).c_str());
    field::fld_put_from(nullptr, zan::rfq::kNote, 1, ("RFQ sent to " + text(owner, 1)).c_str());
  }
  field::fld_put_from(nullptr, zan::rfq::kKind, 1, "E");
  uint16_t line = 1;
  for (const Quote* q : lines) {
    // The calling row's texts stay empty: no screen names them yet.
    const std::string texts[zan::rfq::kLineTextCount] = {"", "", q->text1, q->text2};
    for (int k = 0; k < zan::rfq::kLineTextCount; ++k)
      field::fld_put_from(nullptr, zan::rfq::kLineTexts[k], line, texts[k].c_str());
    ++line;
  }
}

// One RFQ screen per owner, in the order the owners first come.
void request_quotes(PWS* p, const std::vector<Quote>& quotes) {
  std::vector<uint64_t> owners;
  for (const Quote& q : quotes)
    if (std::find(owners.begin(), owners.end(), q.owner) == owners.end()) owners.push_back(q.owner);
  std::vector<PWS*> filled;
  for (uint64_t owner : owners) {
    std::vector<const Quote*> lines;
    for (const Quote& q : quotes)
      if (q.owner == owner) lines.push_back(&q);
    PWS* rfq = open_rfq(p);
    if (!rfq) {
      show_box(0, "The request for quotes screen did not open in time.\rNo request for quotes was made for " +
                      std::to_string(lines.size()) + " item(s).");
      continue;
    }
    MMD* record = fetch_exchange_record(owner);
    screen::scrn_select_pws(rfq);
    fill_rfq(record, lines);
    screen::scrn_select_pws(p);
    if (record) nucleus::fremod(record);
    filled.push_back(rfq);
  }
  for (PWS* rfq : filled) {
    screen::scrn_redraw(rfq);
    let_go(rfq);
  }
  screen::scrn_select_pws(p);
}

}  // namespace

MMD* fetch_exchange_record(uint64_t id) {
  uint64_t data = id;
  return exchange(zan::exchange::KIND_RECORD, &data, sizeof data);
}

std::vector<WorldRow> world_offers(const std::string& typed) {
  const uint64_t shown = win::GetTickCount64();
  show_box(kWaitTextFlags, kWaitText);
  std::vector<char> data(typed.begin(), typed.end());
  data.push_back('\0');
  MMD* reply = exchange(zan::exchange::KIND_WORLD_DIR, data.data(), uint32_t(data.size()));
  while (win::GetTickCount64() - shown < kRowsNotBeforeMs) nucleus::pause_ms(1);
  keyin::inp_flush();
  std::vector<WorldRow> rows;
  if (!reply) return rows;
  const uint16_t n = std::max(field::fld_count(reply, 1), field::fld_count_rels(reply, 1));
  for (uint16_t i = 1; i <= n && i != 0; ++i) {
    WorldRow w;
    w.location = text(reply, 1, i);
    w.number = text(reply, 2, i);
    w.species = text(reply, 3, i);
    w.variety = text(reply, 4, i);
    w.available = text(reply, 5, i);
    // The ids come doubled.
    w.id = relation(reply, 1, i) >> 1;
    w.owner = relation(reply, 4, i) >> 1;
    rows.push_back(std::move(w));
  }
  nucleus::fremod(reply);
  return rows;
}

uint64_t world_answer(PWS* p, uint64_t picked, const std::string& location, const std::string& number,
                      const std::vector<WorldRow>& rows) {
  if (!picked) return 0;
  const bool here = zan::exchange::has_here_mark(location);
  if (std::atomic_ref<uint32_t>(p->list_flags).load() & screen::LF_CHECKED) {
    if (ask_no_yes(kQuestionFlags, "Would you like to request quotes from the\rowners of the items you checked")) {
      std::vector<Quote> quotes;
      for (uint32_t n = 0;; ++n) {
        Quote q;
        uint64_t id = 0;
        char t1[kKeptText] = {}, t2[kKeptText] = {};
        if (!storehub::storehub_list_checked(&p->list_flags, n, &id, &q.owner, t1, t2)) break;
        q.text1 = t1;
        q.text2 = t2;
        quotes.push_back(std::move(q));
      }
      request_quotes(p, quotes);
      return 0;
    }
  } else if (!here) {
    const std::string question = "That item is owned by " + plain(location) +
                                 " and is not\rlocated here. You must buy it first before you can sell it.\r"
                                 "Would you like to request a quote";
    if (ask_no_yes(kQuestionFlags, question)) {
      for (const WorldRow& w : rows)
        if (w.id == picked && w.location == location && w.number == number) {
          request_quotes(p, {Quote{w.owner, w.number, w.variety}});
          break;
        }
    }
    return 0;
  }
  // Another company's id never becomes this company's pick.
  return here ? picked : 0;
}

PWS* world_seed_inventory_dir() {
  PWS* p = current_pws();
  if (p) set_bits(p->flags[10], F10_WORLDWIDE);
  return p;
}

}  // namespace seedstock
