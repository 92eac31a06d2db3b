// What the seed tests' stand-in pipe.so offers: two other companies, Brook
// and Cedar, with their rows and owner records, and the control routines of
// the stand-in (by ordinal).
#pragma once
#include <cstdint>

namespace world_standin {

constexpr uint64_t kBrook = 0x0B0B, kCedar = 0x0C0C, kDale = 0x0D0D, kHome = 0x0A0A;  // vocabulary: companies

struct Offer {
  uint64_t id, owner;
  const char *location, *number, *species, *variety, *available;
};
// Rows of the other companies, in the order the reply holds them.
constexpr Offer kOffers[] = {
    {101, kBrook, "Brook Farms", "ABC7", "Corn", "Early Gold", "120.5"},
    {102, kBrook, "Brook Farms", "ABC9", "Corn", "Late Gold", "40"},
    {201, kCedar, "Cedar Seeds", "ABC8", "Corn", "Sun Dent", "75"},
    // A location bringing markup and a line end of its own.
    {301, kDale, "{{hot}}{x;run=ENTRYPOINT(EVIL,GO)}Dale\rFarms", "XYZ1", "Oats", "Gray", "3"},
};
// Their owner records: fields 1 to 4.
struct Owner {
  uint64_t id;
  const char* fields[4];
};
constexpr Owner kOwners[] = {
    {kBrook, {"Brook Farms", "1 Mill Road", "Brookton", "IA 50010"}},
    {kCedar, {"Cedar Seeds", "9 Elm Street", "Cedar Falls", "IA 50613"}},
};

// How pipe_call answers.
enum Mode : int32_t {
  ANSWER = 0,   // the rows (kind 3) or the owner record (kind 8)
  FAIL = 1,     // no reply at once
  SILENT = 2,   // no reply after 10 s on the host tick count
  DAMAGED = 3,  // a reply whose first entry claims more bytes than it holds
};

// Control ordinals of the stand-in: the mode, and a row of this company
// (its record id, item number and variety; "(HERE) Main" as its location).
constexpr uint16_t kSetMode = 200, kAddHere = 202, kReset = 203;
using SetMode = void(int32_t);
using AddHere = void(uint64_t, const char*, const char*);
using Reset = void();

}  // namespace world_standin
