// The engine's writes, syncs and size changes of database and journal files,
// counted and open to the fault plan of tests (store/faults.h).
#pragma once
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace store::fio {

// Whole writes; false when not every byte went.
bool write(int fd, uint64_t pos, const void* data, size_t n);
bool writev(int fd, uint64_t pos, iovec* io, int count);
bool sync(int fd);
// The directory's entries made durable (not counted; nothing under a plan).
void sync_dir(const std::string& dir);
bool truncate(int fd, uint64_t size);
// Space from `from` to `to` made part of the file (its bytes zero where new).
bool allocate(int fd, uint64_t from, uint64_t to);

}  // namespace store::fio
