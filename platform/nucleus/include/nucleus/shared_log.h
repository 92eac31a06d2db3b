// Appending to a text file that all stations share (the error log, the probe
// files, the information log): one route for every writer. Byte 0 of the
// file is locked (an open-file-description lock through LockFileEx, which
// keeps apart every handle in this process or another) while the text goes
// at the end, so two records never interleave.
#pragma once
#include <cstddef>
#include <win/types.h>
#include <zan/exports.h>

namespace nucleus {
// Waits for the lock, writes `text` (n bytes) at the end of the file and
// releases the lock; false when the lock or the write failed.
ZAN_API bool append_shared(win::HANDLE file, const char* text, size_t n);
}  // namespace nucleus
