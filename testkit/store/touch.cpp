// The change counter's touch for programs that change database bytes
// outside the engine.
#include <testkit/store_check.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <store/engine.h>

namespace testkit {

bool store_touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(store::kOfdLockOffset);
  fl.l_len = 1;
  int r;
  do r = ::fcntl(fd, F_OFD_SETLKW, &fl);
  while (r != 0 && errno == EINTR);
  uint64_t counter = 0;
  bool ok = r == 0 && ::pread(fd, &counter, sizeof counter, kChangeCounter) == ssize_t(sizeof counter);
  ++counter;
  ok = ok && ::pwrite(fd, &counter, sizeof counter, kChangeCounter) == ssize_t(sizeof counter);
  ::close(fd);  // the lock goes with the descriptor
  return ok;
}

}  // namespace testkit
