// The data exchange between companies. Each company's program listens on a
// Unix-domain stream socket named by "EXCHANGE SOCKET" (mode 0600, only
// processes of the same user are served); the pipe host's two loops serve
// it. A request of kind 3 goes to every socket of "EXCHANGE PEERS" (";"
// between them) and to the company's own, and the rows of the replies are
// merged, the own company's locations beginning "(HERE) "; a request of kind
// 8 goes to the socket whose rows carried that owner id.
//
// GBL.pipe_state after pipe_connect: 1 listening, 0 nothing to do (no
// socket named, or a name that cannot be used), 2 not now (the socket is
// held by a program that answers on it, or it could not be made).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <exchpipe/wire.h>
#include <nucleus/late.h>
#include <store/buffer.h>
#include <zan/messages.h>
#include "field_exports.h"
#include "globals_exports.h"
#include "nucleus_exports.h"
#include "pipe_exports.h"
#include "record_exports.h"

namespace exchpipe {
namespace {

using zan::exchange::FrameHeader;
using zan::exchange::Request;

constexpr int kBacklog = 16;
constexpr int16_t kListening = 1, kNothingToDo = 0, kNotNow = 2;

// This company's socket. The serving loops wait on a duplicate of it, taken
// under the lock, so that pipe_disconnect never waits for them.
std::mutex listen_lock;
int listener = -1;
std::string listen_path;
ino_t listen_inode = 0;
std::atomic<uint32_t> disconnects{0};  // pipe_disconnect calls so far

// Which socket answered with the rows of each owner id.
std::mutex owners_lock;
std::map<uint64_t, std::string> owners;

// The reply of the thread's last pipe_call.
thread_local std::vector<uint8_t> reply;

void set_state(int16_t state) {
  if (GBL* g = globals::gbl_get()) std::atomic_ref<int16_t>(g->pipe_state).store(state);
}

void note(const std::string& text) { late::message(zan::MSG_INFO, text.c_str()); }

// False when the path does not fit a socket address (never cut).
bool make_address(const std::string& path, sockaddr_un* out) {
  std::memset(out, 0, sizeof *out);
  out->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof out->sun_path) return false;
  std::memcpy(out->sun_path, path.data(), path.size());
  return true;
}

// A non-blocking connection to the socket at `path`; -1 when nothing answers.
int connect_to(const std::string& path) {
  sockaddr_un addr;
  if (!make_address(path, &addr)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  // A full backlog: someone listens, but the request cannot be handed over.
  ::close(fd);
  return -1;
}

// Whether a program listens on the socket file at `path`.
bool answered(const sockaddr_un& addr) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // cannot tell: leave it alone
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int err = errno;
  ::close(fd);
  return rc == 0 || err == EAGAIN || err == EINPROGRESS;
}

std::vector<std::string> peer_paths() {
  std::vector<std::string> out;
  const std::string text = setting("EXCHANGE PEERS");
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(at, end - at);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    size_t lead = 0;
    while (lead < name.size() && (name[lead] == ' ' || name[lead] == '\t')) ++lead;
    if (lead < name.size()) out.push_back(socket_path(name.substr(lead)));
    at = end + 1;
  }
  return out;
}

// Sends the request to `path` and reads its one reply: kind and sequence
// number as asked, status 0, length within the limit. Anything else, or a
// reply not whole by the deadline, gives false; nothing after the reply is
// read.
bool ask(const std::string& path, const FrameHeader& request, const void* data, uint64_t deadline,
         std::vector<uint8_t>* out) {
  const int fd = connect_to(path);
  if (fd < 0) return false;
  bool ok = send_frame(fd, request, data, deadline);
  FrameHeader h{};
  if (ok) ok = read_full(fd, &h, sizeof h, deadline);
  if (ok)
    ok = h.kind == request.kind && h.reserved == 0 && h.seq == request.seq && h.status == 0 &&
         h.length <= zan::exchange::MAX_FRAME_DATA;
  if (ok) {
    out->resize(h.length);
    ok = read_full(fd, out->data(), h.length, deadline);
  }
  ::close(fd);
  return ok;
}

// A record buffer from reply bytes whose image the engine finds sound.
MMD* sound_record(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return nullptr;
  return record::rec_buffer_from_image(bytes.data(), uint32_t(bytes.size()));
}

void keep_reply(MMD* m, Request* r) {
  const uint32_t used = store::header(m)->used;
  reply.assign(store::image(m), store::image(m) + used);
  r->data = reply.data();
  r->length = used;
}

std::string text_of(MMD* m, int16_t field, uint16_t element) {
  const char* t = field::fld_get(m, field, element);
  return t ? std::string(t, std::strcspn(t, "\xFF")) : std::string();  // up to the next element
}

// Appends the rows of one reply to `merged`; notes which socket holds each
// owner id.
void merge_rows(MMD* merged, uint16_t* rows, MMD* m, const std::string& path, bool own) {
  uint16_t n = 0;
  for (int16_t f = 1; f <= 5; ++f) n = std::max(n, field::fld_count(m, f));
  n = std::max({n, field::fld_count_rels(m, 1), field::fld_count_rels(m, 4)});
  for (uint16_t e = 1; e <= n && *rows < 0xFFFF; ++e) {
    const uint16_t at = ++*rows;
    for (int16_t f = 1; f <= 5; ++f) {
      std::string t = text_of(m, f, e);
      if (f == 1) {
        // Only this company's rows carry the mark: a peer's cannot pass for them.
        while (zan::exchange::has_here_mark(t)) t.erase(0, zan::exchange::kHereMark.size());
        if (own) t.insert(0, zan::exchange::kHereMark);
      }
      field::fld_put(merged, f, at, t.c_str());
    }
    for (const int16_t rel : {int16_t(1), int16_t(4)}) {
      const uint64_t v = field::fld_get_rel(m, rel, e);
      field::fld_put_rel(merged, rel, at, uint32_t(v), uint32_t(v >> 32));
    }
    std::lock_guard hold(owners_lock);
    owners[field::fld_get_rel(m, 4, e) >> 1] = path;
  }
}

int32_t world_directory(Request* r, const FrameHeader& h, uint64_t deadline) {
  std::vector<std::string> paths;
  const std::string own = socket_path(setting("EXCHANGE SOCKET"));
  if (!own.empty()) paths.push_back(own);
  for (const std::string& p : peer_paths())
    if (p != own) paths.push_back(p);
  MMD* merged = record::rec_new_buffer();
  if (!merged) return 1;
  // Every company is asked at once, so that one that answers late costs
  // the others' rows nothing; the rows are merged in the order listed.
  std::vector<std::vector<uint8_t>> replies(paths.size());
  std::vector<char> asked(paths.size(), 0);
  {
    std::vector<std::thread> askers;
    askers.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
      askers.emplace_back([&, i] { asked[i] = ask(paths[i], h, r->data, deadline, &replies[i]); });
    for (std::thread& t : askers) t.join();
  }
  uint16_t rows = 0;
  bool answered_any = false;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!asked[i]) continue;
    MMD* m = sound_record(replies[i]);
    if (!m) continue;
    answered_any = true;
    merge_rows(merged, &rows, m, paths[i], paths[i] == own);
    nucleus::fremod(m);
  }
  if (answered_any) keep_reply(merged, r);
  nucleus::fremod(merged);
  return answered_any ? 0 : 1;
}

int32_t owner_record(Request* r, const FrameHeader& h, uint64_t deadline) {
  uint64_t id = 0;
  std::memcpy(&id, r->data, sizeof id);
  std::string path;
  {
    std::lock_guard hold(owners_lock);
    auto it = owners.find(id);
    if (it == owners.end()) return 1;
    path = it->second;
  }
  std::vector<uint8_t> bytes;
  if (!ask(path, h, r->data, deadline, &bytes)) return 1;
  MMD* m = sound_record(bytes);
  if (!m) return 1;
  keep_reply(m, r);
  nucleus::fremod(m);
  return 0;
}

}  // namespace

void pipe_connect(const char*) {
  std::lock_guard hold(listen_lock);
  if (listener >= 0) {
    set_state(kListening);
    return;
  }
  const std::string path = socket_path(setting("EXCHANGE SOCKET"));
  if (path.empty()) {
    set_state(kNothingToDo);
    return;
  }
  sockaddr_un addr;
  if (!make_address(path, &addr)) {
    note("The exchange socket name is too long for a socket: " + path);
    set_state(kNothingToDo);
    return;
  }
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      note("The exchange socket is a file that is not a socket; it is left alone: " + path);
      set_state(kNothingToDo);
      return;
    }
    if (answered(addr)) {
      note("Another program serves the exchange socket: " + path);
      set_state(kNotNow);
      return;
    }
    ::unlink(path.c_str());  // left over: nothing answers on it
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (ok) ok = ::chmod(path.c_str(), 0600) == 0 && ::listen(fd, kBacklog) == 0 && ::stat(path.c_str(), &st) == 0;
  if (!ok) {
    note("The exchange socket could not be made: " + path + ": " + std::strerror(errno));
    if (fd >= 0) {
      ::close(fd);
      ::unlink(path.c_str());
    }
    set_state(kNotNow);
    return;
  }
  listener = fd;
  listen_path = path;
  listen_inode = st.st_ino;
  set_state(kListening);
}

// The socket stays good while it is open and its file is still ours.
void pipe_keepalive() {
  std::lock_guard hold(listen_lock);
  struct stat st{};
  const bool good = listener >= 0 && ::lstat(listen_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
                    st.st_ino == listen_inode;
  set_state(good ? kListening : kNotNow);
}

// Closes the socket (its file removed while it is still ours); the serving
// loops end.
void pipe_disconnect() {
  std::lock_guard hold(listen_lock);
  if (listener >= 0) {
    ::close(listener);
    struct stat st{};
    if (::lstat(listen_path.c_str(), &st) == 0 && st.st_ino == listen_inode) ::unlink(listen_path.c_str());
  }
  listener = -1;
  listen_path.clear();
  disconnects.fetch_add(1);
}

// 0 when a reply came: r->data and r->length then give it, a record image
// the engine found sound. Kind 3: the merged rows of every socket that
// answered; kind 8: the owner record of the socket whose rows carried the id.
int32_t pipe_call(Request* r) {
  if (!r || !r->data) return -1;
  if (r->kind == zan::exchange::KIND_WORLD_DIR) {
    if (r->length == 0 || r->length > kTextMax + 1) return -1;
  } else if (r->kind == zan::exchange::KIND_RECORD) {
    if (r->length != sizeof(uint64_t)) return -1;
  } else {
    return -1;
  }
  const FrameHeader h{r->kind, 0, r->length, r->seq, 0};
  const uint64_t deadline = deadline_from_now();
  return r->kind == zan::exchange::KIND_WORLD_DIR ? world_directory(r, h, deadline) : owner_record(r, h, deadline);
}

// The next connection to this company's socket from a process of the same
// user, waiting at most `ms`: -1 none yet, -2 the socket was closed (the
// serving loops end; before the first connect they wait for it).
int32_t pipe_accept(uint32_t ms) {
  int own = -1;
  uint32_t round = 0;
  {
    std::lock_guard hold(listen_lock);
    if (listener < 0 && disconnects.load() > 0) return -2;
    if (listener >= 0) own = ::fcntl(listener, F_DUPFD_CLOEXEC, 0);
    round = disconnects.load();
  }
  if (own < 0) {
    ::poll(nullptr, 0, int(ms));
    return -1;
  }
  pollfd p{own, POLLIN, 0};
  int fd = ::poll(&p, 1, int(ms)) > 0 ? ::accept4(own, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC) : -1;
  ::close(own);
  if (fd < 0) return -1;  // nothing came, or the other loop took it
  if (disconnects.load() != round) {  // closed meanwhile
    ::close(fd);
    return -2;
  }
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace exchpipe
