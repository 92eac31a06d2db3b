// A stand-in pipe.so for the seed tests: pipe_call answers a worldwide
// directory request with the rows of two other companies and the company's
// own rows the test named, and a record request with those companies' owner
// records; it can also fail, stay silent until the time-out or send a damaged
// record. Every call is logged as the late imports' fallbacks log theirs.
#include <atomic>
#include <cctype>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <store/buffer.h>
#include <win/kernel.h>
#include <zan/exchange.h>
#include <zan/exports.h>
#include "field_exports.h"
#include "record_exports.h"
#include "world_standin.h"

namespace standin {
namespace {
using namespace world_standin;
using zan::exchange::Request;

struct Here {
  uint64_t id;
  std::string number, variety;
};
std::mutex lock;
std::vector<Here> here_rows;
std::atomic<int32_t> mode{ANSWER};
thread_local std::vector<uint8_t> reply;  // the reply data, kept until the next call

constexpr uint64_t kTimeoutMs = 10000;

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void put_row(MMD* r, uint16_t n, const char* location, const std::string& number, const char* species,
             const std::string& variety, const char* available, uint64_t id, uint64_t owner) {
  field::fld_put(r, 1, n, location);
  field::fld_put(r, 2, n, number.c_str());
  field::fld_put(r, 3, n, species);
  field::fld_put(r, 4, n, variety.c_str());
  field::fld_put(r, 5, n, available);
  // The ids go doubled.
  field::fld_put_rel(r, 1, n, uint32_t(id * 2), uint32_t((id * 2) >> 32));
  field::fld_put_rel(r, 4, n, uint32_t(owner * 2), uint32_t((owner * 2) >> 32));
}

// The rows whose item number begins with the text before its first "*".
MMD* directory(const std::string& text) {
  const std::string prefix = upper(text.substr(0, text.find('*')));
  MMD* r = record::rec_new_buffer();
  if (!r) return nullptr;
  uint16_t n = 0;
  for (const Offer& o : kOffers)
    if (upper(o.number).rfind(prefix, 0) == 0)
      put_row(r, ++n, o.location, o.number, o.species, o.variety, o.available, o.id, o.owner);
  std::lock_guard g(lock);
  for (const Here& h : here_rows)
    if (upper(h.number).rfind(prefix, 0) == 0)
      put_row(r, ++n, "(HERE) Main", h.number, "Corn", h.variety, "5", h.id, kHome);
  return r;
}

MMD* owner_record(uint64_t id) {
  for (const Owner& o : kOwners)
    if (o.id == id) {
      MMD* r = record::rec_new_buffer();
      for (int k = 0; r && k < 4; ++k) field::fld_put(r, int16_t(k + 1), 1, o.fields[k]);
      return r;
    }
  return nullptr;
}

int32_t pipe_call(Request* q) {
  if (!q) return 1;
  std::string what;
  if (q->kind == zan::exchange::KIND_WORLD_DIR && q->data && q->length)
    what = std::string(static_cast<const char*>(q->data), q->length);
  else if (q->kind == zan::exchange::KIND_RECORD && q->data && q->length == 8) {
    uint64_t id = 0;
    std::memcpy(&id, q->data, 8);
    what = std::to_string(id);
  }
  late::record_call(late::Call{"pipe", 201, "pipe_call", {std::to_string(q->kind), what, std::to_string(q->seq)}});
  const int32_t m = mode.load();
  if (m == FAIL) return 1;
  if (m == SILENT) {
    const uint64_t start = win::GetTickCount64();
    while (win::GetTickCount64() - start < kTimeoutMs) nucleus::pause_ms(1);
    return 1;
  }
  MMD* r = nullptr;
  if (q->kind == zan::exchange::KIND_WORLD_DIR) {
    // The text must come with its NUL.
    if (what.empty() || what.back() != '\0') return 1;
    what.pop_back();
    r = directory(what);
  } else if (q->kind == zan::exchange::KIND_RECORD && q->length == 8) {
    r = owner_record(std::stoull(what));
  }
  if (!r) return 1;
  const uint32_t used = store::header(r)->used;
  reply.assign(store::image(r), store::image(r) + used);
  nucleus::fremod(r);
  if (m == DAMAGED && reply.size() >= store::align8(store::format::kRecordHeader) + sizeof(store::EntryHead)) {
    // The first entry claims more bytes than the reply holds.
    const uint32_t fixed = reinterpret_cast<const store::format::RecordHeader*>(reply.data())->fixed_len;
    auto* e = reinterpret_cast<store::EntryHead*>(reply.data() + store::align8(store::format::kRecordHeader + fixed));
    e->length = used * 4;
  }
  q->data = reply.data();
  q->length = uint32_t(reply.size());
  return 0;
}

void set_mode(int32_t m) { mode.store(m); }
void add_here(uint64_t id, const char* number, const char* variety) {
  std::lock_guard g(lock);
  here_rows.push_back({id, number ? number : "", variety ? variety : ""});
}
void reset() {
  std::lock_guard g(lock);
  here_rows.clear();
  mode.store(ANSWER);
}
}  // namespace
}  // namespace standin

namespace {
const zan::ExportEntry entries[] = {
    zan::make_entry<world_standin::SetMode>(world_standin::kSetMode, "set_mode", &standin::set_mode),
    zan::make_entry<int32_t(zan::exchange::Request*)>(201, "pipe_call", &standin::pipe_call),
    zan::make_entry<world_standin::AddHere>(world_standin::kAddHere, "add_here", &standin::add_here),
    zan::make_entry<world_standin::Reset>(world_standin::kReset, "reset", &standin::reset),
};
}  // namespace

extern "C" ZAN_API const zan::ExportTable pipe_exports = {"pipe", uint32_t(std::size(entries)), entries};
