// The kernel's drawing helpers on the calling thread's screen: terminal
// output (outtrm, xtcrt), saved areas under pop-ups (pshpop), the pending
// repaint area (inval_rect), transparent bitmaps (TransBlt) and the file,
// save and folder dialog (browse_filename).
#pragma once
#include <cstdint>
#include <win/types.h>
#include <zan/records.h>

namespace nucleus {

// An area pshpop saved: in a memory module's data (the module then carries
// MMDF_SAVED_AREA in MMD.flags) or in a caller's area (carrying it in
// `flags`). The bitmap handle is a native pointer, so the record is wider
// than seven 32-bit words.
struct SAVED_AREA {
  win::HBITMAP bitmap;
  int32_t x, y, width, height;
  char tag[8];     // "bitmap", NUL-padded
  uint32_t flags;  // MMDF_SAVED_AREA while a caller's area holds a bitmap
};

// pshpop flags.
constexpr uint32_t POP_RESTORE_MODULE = 0x1;  // restore from a module, freed after
constexpr uint32_t POP_RESTORE_AREA = 0x2;    // restore from a caller's area
constexpr uint32_t POP_KEEP_WINDOW_CLIP = 0x8;
constexpr uint32_t POP_NO_COPY = 0x10;
constexpr uint32_t POP_KEEP = 0x40;  // the bitmap stays for another restore

// xtcrt's first argument when it is no column.
constexpr int32_t TRM_CONTROL = -1;     // b: 0 clear, 28 show the caret, 29 hide it
constexpr int32_t TRM_TEXT_COLOR = -3;
constexpr int32_t TRM_BACK_COLOR = -4;
constexpr int32_t TRM_NOTHING = -5;

// browse_filename flags.
constexpr uint16_t BROWSE_NAME_ONLY = 0x1;
constexpr uint16_t BROWSE_SAVE = 0x4;
constexpr uint16_t BROWSE_FOLDER = 0x8;
// Characters of the result (without its NUL).
constexpr int kBrowseResult = 128;

}  // namespace nucleus
