// The serving loops of the data exchange: psrv_run and psrv_run_alt both
// take connections to this company's socket, one at a time each, until the
// pipe library closes it. A frame is checked before its data is used: kind 3
// or 8, reserved half-word 0, length at most 1,000,000 (kind 8: exactly 8),
// the data whole within the time-out; a kind-3 text of at most 99
// characters with its NUL. A bad frame ends the connection unanswered.
//
// Kind 3 runs the lot directory of the seed inventory (seedstock's
// make_seed_dir_record, reached by ordinal) on a working context of the
// company's database and answers one element per row: field 1 "EXCHANGE
// NAME", fields 2 to 4 the item number, species and variety cells, field 5
// the available quantity of the row's data text, relation 1 the row's id and
// relation 4 "EXCHANGE ID", both doubled. Kind 8 answers only the company's
// own "EXCHANGE ID" with its owner record (field 1 the name, fields 2 to 4
// "EXCHANGE ADDRESS 1" to "3"); any other id gets a refusal (status 1).
#include <unistd.h>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>
#include <exchpipe/wire.h>
#include <nucleus/late.h>
#include <screen/list.h>
#include <store/buffer.h>
#include "field_exports.h"
#include "nucleus_exports.h"
#include "pipe_exports.h"
#include "pipehost_exports.h"
#include "record_exports.h"
#include "screen_exports.h"
#include "storehub_exports.h"

namespace pipehost {
namespace {

using zan::exchange::FrameHeader;

constexpr uint32_t kAcceptStepMs = 50;
constexpr uint32_t kDoneWaitMs = 30000;
constexpr uint32_t kRefused = 1;

PWS* seed_directory(uint32_t kind, const char* text, uint16_t mode) {
  static late::Import<PWS*(uint32_t, const char*, uint16_t)> imp("seedstock", 29, "make_seed_dir_record");
  if (auto* f = imp.target()) return f(kind, text, mode);
  imp.record({std::to_string(kind), late::logged_text(text), std::to_string(mode)});
  return nullptr;
}

// The available quantity of a row's data text "package|available|committed"
// (split at its last two "|").
std::string available_of(const std::string& data) {
  const size_t last = data.rfind('|');
  if (last == std::string::npos || last == 0) return "";
  const size_t before = data.rfind('|', last - 1);
  if (before == std::string::npos) return "";
  return data.substr(before + 1, last - before - 1);
}

void put_rel(MMD* m, int16_t rel, uint16_t element, uint64_t v) {
  field::fld_put_rel(m, rel, element, uint32_t(v), uint32_t(v >> 32));
}

// The rows of the directory for `text`, built on the loop's working context.
void directory_rows(PWS* work, const char* text, MMD* out) {
  screen::scrn_select_pws(work);
  std::atomic_ref<uint32_t>(work->list_flags).fetch_and(~screen::LF_BUILT);
  PWS* p = seed_directory(zan::exchange::KIND_WORLD_DIR, text, 1);
  if (!p || !storehub::storehub_list_wait(&p->list_flags, kDoneWaitMs)) return;
  if (!(std::atomic_ref<uint32_t>(p->list_flags).load() & screen::LF_BUILT)) return;
  screen::ListView v;
  if (!screen::list_kept(p, &v)) return;
  const std::string name = exchpipe::setting("EXCHANGE NAME");
  const uint64_t owner = exchpipe::company_id();
  uint16_t n = 0;
  for (size_t i = 0; i < v.rows.size() && i < v.ids.size() && n < 0xFFFF; ++i) {
    const std::vector<std::string>& cells = v.rows[i];
    auto cell = [&](size_t c) { return c < cells.size() ? cells[c] : std::string(); };
    ++n;
    field::fld_put(out, 1, n, name.c_str());
    for (int16_t f = 2; f <= 4; ++f) field::fld_put(out, f, n, cell(size_t(f - 2)).c_str());
    field::fld_put(out, 5, n, available_of(cells.empty() ? "" : cells.back()).c_str());
    put_rel(out, 1, n, v.ids[i] << 1);
    put_rel(out, 4, n, owner << 1);
  }
}

void owner_fields(MMD* out) {
  field::fld_put(out, 1, 1, exchpipe::setting("EXCHANGE NAME").c_str());
  const char* keys[] = {"EXCHANGE ADDRESS 1", "EXCHANGE ADDRESS 2", "EXCHANGE ADDRESS 3"};
  for (int16_t f = 2; f <= 4; ++f) field::fld_put(out, f, 1, exchpipe::setting(keys[f - 2]).c_str());
}

void answer(int fd, const FrameHeader& asked, MMD* m, uint64_t deadline) {
  FrameHeader h{asked.kind, 0, 0, asked.seq, kRefused};
  const uint32_t used = m ? store::header(m)->used : 0;
  if (m && used <= zan::exchange::MAX_FRAME_DATA) {
    h.length = used;
    h.status = 0;
  }
  exchpipe::send_frame(fd, h, h.length ? store::image(m) : nullptr, deadline);
}

// One connection: one request, checked, and its answer.
void serve(int fd, PWS*& work) {
  const uint64_t deadline = exchpipe::deadline_from_now();
  FrameHeader h{};
  if (!exchpipe::read_full(fd, &h, sizeof h, deadline)) return;
  const bool world = h.kind == zan::exchange::KIND_WORLD_DIR, owner = h.kind == zan::exchange::KIND_RECORD;
  if ((!world && !owner) || h.reserved != 0 || h.length > zan::exchange::MAX_FRAME_DATA) return;
  if (owner && h.length != sizeof(uint64_t)) return;
  if (world && (h.length == 0 || h.length > exchpipe::kTextMax + 1)) return;
  std::vector<char> data(h.length);
  if (!exchpipe::read_full(fd, data.data(), data.size(), deadline)) return;
  MMD* out = nullptr;
  if (world) {
    if (strnlen(data.data(), data.size()) != data.size() - 1) return;  // not a text with its NUL
    if (!work) {
      work = screen::scrn_new_pws(nullptr);
      if (work) work->work_context = 1;
    }
    out = record::rec_new_buffer();
    if (out && work) directory_rows(work, data.data(), out);
  } else {
    uint64_t id = 0;
    std::memcpy(&id, data.data(), sizeof id);
    const uint64_t own = exchpipe::company_id();
    if (own != 0 && id == own) {
      out = record::rec_new_buffer();
      if (out) owner_fields(out);
    }
  }
  answer(fd, h, out, deadline);
  if (out) nucleus::fremod(out);
}

void serve_loop() {
  PWS* work = nullptr;
  for (;;) {
    const int32_t fd = exchpipe::pipe_accept(kAcceptStepMs);
    if (fd == -2) break;
    if (fd < 0) continue;
    serve(fd, work);
    ::close(fd);
  }
  if (work) {
    screen::scrn_select_pws(nullptr);
    screen::scrn_free_pws(work, 0);
  }
}

}  // namespace

void psrv_run(void*) { serve_loop(); }
void psrv_run_alt(void*) { serve_loop(); }

}  // namespace pipehost
