// The data-entry exerciser: runs of keys and texts from a seeded generator,
// typed into a screen's type-ahead queue as if a person typed them. The
// menu's commands queue runs (autoentry_exports.h); these are the pieces
// beneath them, for the library's tests and for repeating a run by hand.
//
// A run's keys are those of a Typist made with the run's seed: the same seed
// gives the same keys on every machine (std::mt19937 is fixed by the
// standard, and every draw is a plain remainder, never a library
// distribution). Each run's seed is logged (`message`, MSG_INFO) when it is
// queued; while ZAN_AUTOENTRY_SEED holds a decimal number, every run the menu
// starts takes that seed, so a logged run can be typed again.
//
// What a run keeps to:
// 1. It types into the screen that was GBL.current_screen when it was
//    queued, and only while that PWS is in GBL.pws_list: each look at the
//    queue and each push holds a use of the PWS (PWS.use_count, taken under
//    GBL.screen_lock), so scrn_free_pws waits for it instead of freeing the
//    PWS under the push. A screen that is gone ends its run.
// 2. A key is pushed only into an empty queue, at most one every kStepMs,
//    and a key the queue refuses is offered again: the screen reads every key
//    of the sequence, in order.
// 3. Esc (held, or pressed since the run last looked), auto_exercise_stop and
//    the program's exit end the run and drop the runs queued behind it.
// 4. Runs type one after another, on one worker thread of the library's own.
#pragma once
#include <cstdint>
#include <random>
#include <vector>
#include <zan/exports.h>
#include <zan/keys.h>
#include <zan/records.h>

namespace autoentry {

// The keys the exerciser types besides the printable characters. Esc is never
// typed: it is the person's key to end a run.
using zan::kBackspace, zan::kTab, zan::kEnter;
using zan::kLeft, zan::kRight, zan::kUp, zan::kDown;

// The pause between two keys of a run, in ms.
constexpr uint32_t kStepMs = 25;
// Entries of a document run (the invoice commands); a random run goes on
// until it is ended.
constexpr uint32_t kDocumentEntries = 40;
// The kind logged for a random run (document runs log PWS.exercise_kind).
constexpr uint8_t kRandomKind = 0;

// The seeded generator of a run's keys, one entry at a time. An entry is a
// text (a word or a number, 1 to 12 characters) and the Enter or Tab that
// ends it, or one key that moves or edits: Backspace, an arrow, Enter alone.
class ZAN_API Typist {
 public:
  explicit Typist(uint32_t seed) : draws_(seed) {}
  std::vector<uint16_t> entry();

 private:
  uint32_t draw(uint32_t n) { return static_cast<uint32_t>(draws_() % n); }
  void word(std::vector<uint16_t>& keys);
  void number(std::vector<uint16_t>& keys);

  std::mt19937 draws_;
};

// Queues a run of `entries` entries (0: until it is ended) for `target` and
// logs its seed and kind. False, and nothing queued or logged, without a
// target.
ZAN_API bool start_run(PWS* target, uint8_t kind, uint32_t seed, uint32_t entries);

// True while a run types or waits to.
ZAN_API bool exercising();

// The seed of the next run the menu starts: ZAN_AUTOENTRY_SEED when it holds
// a decimal number, else a fresh random one.
ZAN_API uint32_t next_seed();

}  // namespace autoentry
