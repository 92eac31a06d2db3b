// The data exchange between companies: the socket's rules, the frames a
// serving company refuses, the replies a requesting company drops, the
// owner records of kind 8, and companies in other processes answering.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <store/buffer.h>
#include <testkit/spawn.h>
#include <testkit/wait.h>
#include <zan/exchange.h>
#include "exchange_company.h"
#include "field_exports.h"
#include "nucleus_exports.h"
#include "pipe_exports.h"
#include "record_exports.h"

namespace {

using zan::exchange::FrameHeader;
using zan::exchange::Request;

// The count takes in ".", ".." and the descriptor that opendir itself holds, so it is too high by
// the same amount at each call. Compare it only with another call's result. It is 0 when the
// directory can't be opened.
int open_descriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// The structure starts zeroed and at most one byte less than sun_path is copied, so the path stays
// terminated. A longer path is cut without notice, so use it for short names only.
sockaddr_un address(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  return a;
}

// Returns a connected descriptor that the caller closes, or -1 when nothing accepts connections at
// the path. Tests also use it as a probe, connecting and closing without sending anything.
int dial(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a = address(path);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The bind creates the socket file, and closing the descriptor does not remove it. A caller that
// wants the path again must unlink it first, or the next bind fails.
int listen_at(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a = address(path);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The length goes into the header as given and is not taken from the data. That lets a case
// announce more or fewer bytes than it sends, such as a length of 10 with the four bytes "ABCD".
std::string frame(uint16_t kind, uint16_t reserved, uint32_t length, uint32_t seq, const std::string& data,
                  uint32_t status = 0) {
  FrameHeader h{kind, reserved, length, seq, status};
  return std::string(reinterpret_cast<const char*>(&h), sizeof h) + data;
}

// MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that would
// end the test program. The ASSERT leaves only this helper: the calling test goes on with the
// failure recorded.
void send_all(int fd, const std::string& bytes) {
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

// What came back before the other end closed (real time, at most 5 s).
struct Answer {
  bool closed = false;
  std::string bytes;
};
// Collects bytes until the other end closes, recv fails, or the limit runs out. Only in the last
// case does closed stay false, and the bytes read so far are kept. The steady clock is used
// because the fixture's own clock moves only when a test advances it.
Answer read_answer(int fd, int limit_ms = 5000) {
  Answer a;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // Polling in slices of 10 ms brings the loop back to its deadline check even when nothing
    // arrives.
    if (poll(&p, 1, 10) <= 0) continue;
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      a.closed = true;
      break;
    }
    a.bytes.append(buf, size_t(n));
  }
  return a;
}

// The record of an answer's data, when it holds a sound one.
MMD* answer_record(const Answer& a) {
  // An answer of just a header passes this check and hands on a data length of 0. A record that is
  // returned belongs to the caller, who releases it with fremod.
  if (a.bytes.size() < sizeof(FrameHeader)) return nullptr;
  return record::rec_buffer_from_image(a.bytes.data() + sizeof(FrameHeader),
                                       uint32_t(a.bytes.size() - sizeof(FrameHeader)));
}

// An answer shorter than a header gives all zeros, so a status of 0 does not prove that anything
// came back. Check the bytes or the record as well.
FrameHeader answer_header(const Answer& a) {
  FrameHeader h{};
  if (a.bytes.size() >= sizeof h) std::memcpy(&h, a.bytes.data(), sizeof h);
  return h;
}

// The text ends at the first 0xFF byte or at the NUL, whichever comes first. A field without a
// value reads as an empty string.
std::string text(MMD* m, int16_t f, uint16_t e) {
  const char* t = field::fld_get(m, f, e);
  return t ? std::string(t, std::strcspn(t, "\xFF")) : std::string();
}

// The rows of a kind-3 reply: "location|item|species|variety|available".
std::vector<std::string> rows_of(MMD* m) {
  // Field 1 sets the number of rows, and the other fields are read at the same entry number. A
  // missing one leaves its place empty, as in "Bravo Farms|B1|||12.5000".
  std::vector<std::string> out;
  for (uint16_t e = 1; e <= field::fld_count(m, 1); ++e)
    out.push_back(text(m, 1, e) + "|" + text(m, 2, e) + "|" + text(m, 3, e) + "|" + text(m, 4, e) + "|" +
                  text(m, 5, e));
  return out;
}

// A request through pipe_call; the reply as a record (null when none came).
struct Reply {
  int32_t rc = -1;
  MMD* m = nullptr;
  // The reply owns its record. Pass it by pointer, as the helpers do, because a copy would release
  // the same record twice.
  ~Reply() {
    if (m) nucleus::fremod(m);
  }
};
// The request needs data it may write to, hence the copy. After a call that returned 0 the reply
// is read from r.data and r.length, which then describe the answer and no longer the question. A
// Reply that already holds a record must not be passed again, since m is overwritten without a
// release.
void call(Reply* out, uint16_t kind, const void* data, uint32_t length, uint32_t seq = 41) {
  std::string copy(static_cast<const char*>(data), length);
  Request r{kind, 0, copy.data(), length, seq};
  out->rc = exchpipe::pipe_call(&r);
  if (out->rc == 0) out->m = record::rec_buffer_from_image(r.data, r.length);
}
// The length counts the closing NUL, which a serving company insists on: "ABC" goes out as 4
// bytes.
void world(Reply* out, const char* typed) { call(out, 3, typed, uint32_t(std::strlen(typed) + 1)); }
// The id travels as its 8 raw bytes in the machine's own order.
void owner(Reply* out, uint64_t id) { call(out, 8, &id, sizeof id); }

class Exchange : public exchtest::Company {
 protected:
  // XYZ is there to be left out: the tests ask for "ABC", so a search that ignored its text would
  // show a third row. The ids of the other two are kept to compare with the relations in a reply.
  void SetUp() override {
    Company::SetUp();
    a.socket = "a.sock";
    a.name = "Alpha Seeds";
    a.id = "101";
    a.address[0] = "1 Main Street";
    a.address[1] = "Ames";
    a.address[2] = "Iowa";
    configure(a);
    abc1 = item("ABC1");
    abc2 = item("ABC2");
    item("XYZ");
  }
  // Moves the fake clock on in steps until `done`, past the exchange's
  // time-out.
  void run_past_timeout(const std::function<void()>& work) {
    // The work blocks until the fixture's clock passes the time-out, so it runs in a thread of its
    // own while this one moves the clock. Both use locals by reference, which holds because the
    // thread is joined before the return.
    std::atomic<bool> done{false};
    std::thread t([&] {
      work();
      done = true;
    });
    // At most 400 steps of 500 move the clock on by 200000 in about 8 real seconds. The real sleep
    // gives the worker time to reach its next wait between steps.
    for (int i = 0; i < 400 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      env.clock().advance(500);
    }
    t.join();
  }
  // The settings last written. configure builds the whole text anew, so a test changes one member
  // here and passes the full set again, or the other lines would be lost.
  exchtest::CompanySettings a;
  uint64_t abc1 = 0, abc2 = 0;
};

TEST_F(Exchange, TheSocketIsTheCompanysAloneAndGoesWithTheDisconnect) {
  ASSERT_EQ(serve(), 1);
  struct stat st{};
  ASSERT_EQ(lstat(file("a.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  exchpipe::pipe_keepalive();
  EXPECT_EQ(env.gbl()->pipe_state, 1);

  // Its file replaced under it: the keep-alive tells, a new connect serves again.
  unlink(file("a.sock").c_str());
  exchpipe::pipe_keepalive();
  EXPECT_EQ(env.gbl()->pipe_state, 2);
  // Needed before serving again: serve starts the loops only when the list of threads is empty,
  // and stop_serving is what joins and clears them.
  stop_serving();
  ASSERT_EQ(serve(), 1);
  stop_serving();
  EXPECT_NE(lstat(file("a.sock").c_str(), &st), 0) << "the socket file goes with the disconnect";
}

TEST_F(Exchange, ALeftoverSocketIsReplacedOnlyWhenNothingAnswers) {
  // A socket file nobody listens on any more.
  int old = listen_at(file("a.sock"));
  ASSERT_GE(old, 0);
  // Closing the listener leaves its file behind, which is just the leftover wanted here: the name
  // exists, but a connection to it is refused.
  close(old);
  EXPECT_EQ(serve(), 1);
  const int c = dial(file("a.sock"));
  EXPECT_GE(c, 0) << "served again";
  if (c >= 0) close(c);
  stop_serving();

  // Someone else serves it: left alone, tried again later.
  const int other = listen_at(file("a.sock"));
  ASSERT_GE(other, 0);
  // State 2 starts no serving loops, since serve does so for state 1 only.
  EXPECT_EQ(serve(), 2);
  struct stat st{};
  EXPECT_EQ(lstat(file("a.sock").c_str(), &st), 0);
  close(other);
  // The socket file outlives its listener and can't be opened as a plain file, so it must go
  // before the ledger file is written under the same name.
  unlink(file("a.sock").c_str());

  // A file that is not a socket: never removed.
  std::ofstream(file("a.sock")) << "ledger";
  EXPECT_EQ(serve(), 0);
  std::ifstream in(file("a.sock"));
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "ledger");
}

TEST_F(Exchange, ASocketNameTooLongIsRefusedNotCut) {
  // The name has 5 + 120 + 5 = 130 characters, more than the 107 and a NUL that a socket address
  // holds.
  a.socket = "/tmp/" + std::string(120, 'x') + ".sock";
  configure(a);
  // The messages are counted before and after, so that one already logged with the same text does
  // not matter.
  const size_t before = testkit::message_count("The exchange socket name is too long for a socket: " + a.socket);
  exchpipe::pipe_connect("");
  EXPECT_EQ(env.gbl()->pipe_state, 0);
  EXPECT_EQ(testkit::message_count("The exchange socket name is too long for a socket: " + a.socket), before + 1);
  struct stat st{};
  EXPECT_NE(lstat(a.socket.substr(0, 107).c_str(), &st), 0) << "no socket at a cut name";

  // configure leaves out the line of an empty value, so the settings then name no socket at all.
  a.socket.clear();
  configure(a);
  exchpipe::pipe_connect("");
  EXPECT_EQ(env.gbl()->pipe_state, 0) << "no socket named: nothing to serve";
}

// Descriptors are counted with the serving loops stopped: while they run
// each holds a passing duplicate of the socket.
TEST_F(Exchange, ServingAnswersTheDirectoryAndRefusesBadFrames) {
  // The baseline is taken before serving starts and compared after it has stopped, so a connection
  // left open by any of the cases below would show.
  const int fds = open_descriptors();
  ASSERT_EQ(serve(), 1);
  const std::string sock = file("a.sock");
  auto good = [&] {
    const int fd = dial(sock);
    // The explicit size of 4 takes in the literal's NUL. Without it the string would stop at 3
    // bytes and be refused like the case below.
    send_all(fd, frame(3, 0, 4, 77, std::string("ABC", 4)));
    Answer got = read_answer(fd);
    close(fd);
    return got;
  };
  {
    Answer got = good();
    EXPECT_TRUE(got.closed);
    const FrameHeader h = answer_header(got);
    EXPECT_EQ(h.kind, 3);
    EXPECT_EQ(h.seq, 77u);
    EXPECT_EQ(h.status, 0u);
    EXPECT_EQ(h.length, got.bytes.size() - sizeof h);
    MMD* m = answer_record(got);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(rows_of(m), (std::vector<std::string>{"Alpha Seeds|ABC1|Oats|Early|0.0000",
                                                    "Alpha Seeds|ABC2|Oats|Early|0.0000"}));
    // A relation is read as the id times two, so the company id 101 shows as 202 in field 4.
    EXPECT_EQ(field::fld_get_rel(m, 1, 1), abc1 * 2);
    EXPECT_EQ(field::fld_get_rel(m, 1, 2), abc2 * 2);
    EXPECT_EQ(field::fld_get_rel(m, 4, 2), 202u);
    nucleus::fremod(m);
  }

  struct Case {
    const char* what;
    std::string bytes;
    bool then_close, silent;
  };
  // With its NUL this text takes 101 bytes, one more than the longest that is served, 99
  // characters and a NUL.
  const std::string text100(100, 'A');
  const Case cases[] = {
      {"oversized length", frame(3, 0, 1000001, 1, "ABC"), false, false},
      {"kind 5", frame(5, 0, 4, 1, std::string("ABC", 4)), false, false},
      {"reserved bits set", frame(3, 0x10, 4, 1, std::string("ABC", 4)), false, false},
      {"kind 8 with 7 bytes", frame(8, 0, 7, 1, std::string(7, '\x65')), false, false},
      {"data cut short, then closed", frame(3, 0, 10, 1, "ABCD"), true, false},
      {"a header, then silence", frame(3, 0, 10, 1, ""), false, true},
      {"a text without its NUL", frame(3, 0, 3, 1, "ABC"), false, false},
      {"a NUL inside the text", frame(3, 0, 5, 1, std::string("AB\0C\0", 5)), false, false},
      {"a text of 100 characters", frame(3, 0, 101, 1, text100 + std::string(1, '\0')), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = dial(sock);
    ASSERT_GE(fd, 0);
    send_all(fd, c.bytes);
    // Only the sending side is shut: the server sees the end of the data, while this end can still
    // read and so prove that no answer came.
    if (c.then_close) shutdown(fd, SHUT_WR);
    if (c.silent) {
      // Real waiting alone does not bring on the time-out. The connection must still be open after
      // 300 ms, and the clock is then moved by 10001 to end it.
      EXPECT_FALSE(read_answer(fd, 300).closed) << "waits for the data until the time-out";
      env.clock().advance(10001);
    }
    const Answer got = read_answer(fd);
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(got.bytes, "") << "no answer";
    close(fd);
  }
  Answer again = good();
  MMD* m = answer_record(again);
  ASSERT_NE(m, nullptr) << "the next good request is answered";
  EXPECT_EQ(rows_of(m).size(), 2u);
  nucleus::fremod(m);
  stop_serving();
  EXPECT_EQ(open_descriptors(), fds);
}

TEST_F(Exchange, ATextOfNinetyNineCharactersIsServed) {
  ASSERT_EQ(serve(), 1);
  const int fd = dial(file("a.sock"));
  // 3 + 96 = 99 characters and the NUL make exactly the announced length of 100. No item starts
  // this way, so the answer is a sound record without rows, not a refusal.
  send_all(fd, frame(3, 0, 100, 9, "ABC" + std::string(96, 'Q') + std::string(1, '\0')));
  const Answer got = read_answer(fd);
  close(fd);
  EXPECT_EQ(answer_header(got).status, 0u);
  MMD* m = answer_record(got);
  ASSERT_NE(m, nullptr) << "answered, with no rows";
  EXPECT_TRUE(rows_of(m).empty());
  nucleus::fremod(m);
}

// A process of another user is closed unanswered, even when the socket's
// mode would let it in.
TEST_F(Exchange, AnotherUsersProcessIsNotServed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to start a process of another user";
  ASSERT_EQ(serve(), 1);
  const std::string sock = file("a.sock");
  // The modes of the socket and its directory are opened up so that file permissions do not stop
  // the child. What remains to turn it away is the server's own check of the user.
  ASSERT_EQ(chmod(sock.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // Built before the fork, because the serving threads are running and the child should not
  // allocate memory: another thread may have held the heap's lock at that moment.
  const std::string request = frame(3, 0, 4, 9, std::string("ABC", 4));
  const pid_t child = fork();
  // The group is changed first, since the process loses the right to do so once it has given up
  // root. The child leaves through _exit, so that no fixture or test code runs twice, and its exit
  // code tells which step went wrong.
  if (child == 0) {
    // Exit 0 only when the connection was made and closed unanswered.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = address(sock);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(4);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char b;
    _exit(recv(fd, &b, 1, 0) <= 0 ? 0 : 5);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Exchange, OwnerRecordsOnlyForTheCompanysOwnId) {
  ASSERT_EQ(serve(), 1);
  auto ask = [&](uint64_t id) {
    const int fd = dial(file("a.sock"));
    send_all(fd, frame(8, 0, 8, 5, std::string(reinterpret_cast<const char*>(&id), 8)));
    Answer got = read_answer(fd);
    close(fd);
    return got;
  };
  Answer own = ask(101);
  EXPECT_EQ(answer_header(own).status, 0u);
  MMD* m = answer_record(own);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(text(m, 1, 1), "Alpha Seeds");
  EXPECT_EQ(text(m, 2, 1), "1 Main Street");
  EXPECT_EQ(text(m, 3, 1), "Ames");
  EXPECT_EQ(text(m, 4, 1), "Iowa");
  nucleus::fremod(m);

  // Another company's id, zero and an item's id are all refused.
  for (uint64_t foreign : {uint64_t(102), uint64_t(0), abc1}) {
    Answer got = ask(foreign);
    const FrameHeader h = answer_header(got);
    // An id that is not the company's own gets a bare header with a status, whereas a malformed
    // frame is closed without a byte.
    EXPECT_EQ(got.bytes.size(), sizeof h) << foreign;
    EXPECT_NE(h.status, 0u) << foreign;
    EXPECT_EQ(h.length, 0u) << foreign;
  }
}

// A peer in this process that answers each request as the case says.
class FakePeer {
 public:
  using Answerer = std::function<std::string(const FrameHeader&)>;
  // The socket listens before the thread starts, so a client can connect as soon as the
  // constructor returns.
  FakePeer(const std::string& path, Answerer answer) : fd_(listen_at(path)), answer_(std::move(answer)) {
    thread_ = std::thread([this] { run(); });
  }
  // The thread is joined before the descriptor is closed, as it may still be polling it. The
  // socket file stays, so the tests unlink it before they bind the path again.
  ~FakePeer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int requests() const { return requests_; }

 private:
  // Takes one request per connection and closes after the answer. The poll of 10 ms bounds how
  // long the destructor waits for the thread.
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      const int c = accept(fd_, nullptr, nullptr);
      FrameHeader h{};
      if (recv(c, &h, sizeof h, MSG_WAITALL) == ssize_t(sizeof h)) {
        std::string data(h.length, '\0');
        recv(c, data.data(), data.size(), MSG_WAITALL);
        // Counted before the answer is sent, so a client that has its reply finds the request
        // already counted.
        ++requests_;
        const std::string out = answer_(h);
        send(c, out.data(), out.size(), MSG_NOSIGNAL);
      }
      close(c);
    }
  }
  int fd_;
  Answerer answer_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// The image of a record with one row of a peer company (owner id 7).
std::string peer_rows(const char* item, const char* location = "Bravo Farms") {
  // Fields 3 and 4 get no text, which is why this row prints with two empty places. Field 4
  // carries only the owner's relation, 7 * 2 = 14.
  MMD* m = record::rec_new_buffer();
  field::fld_put(m, 1, 1, location);
  field::fld_put(m, 2, 1, item);
  field::fld_put(m, 5, 1, "12.5000");
  field::fld_put_rel(m, 1, 1, 4096 * 2, 0);
  field::fld_put_rel(m, 4, 1, 7 * 2, 0);
  // The image lies in the record's own memory, so it is copied out before the record is released.
  std::string image(reinterpret_cast<const char*>(store::image(m)), store::header(m)->used);
  nucleus::fremod(m);
  return image;
}

TEST_F(Exchange, BadRepliesLeaveOnlyTheCompanysOwnRows) {
  a.peers = "b.sock";
  configure(a);
  const int fds = open_descriptors();
  ASSERT_EQ(serve(), 1);

  struct Case {
    const char* what;
    std::function<std::string(const FrameHeader&)> answer;
    bool peer_row;  // the peer's row is merged
  };
  // A length of 0 stands for the image's true size, and any other value is announced in its place.
  // A seq_shift of 1 answers a request that was never made.
  auto reply = [](const FrameHeader& h, const std::string& image, uint32_t seq_shift = 0, uint32_t length = 0) {
    return frame(3, 0, length ? length : uint32_t(image.size()), h.seq + seq_shift, image);
  };
  const std::string good = peer_rows("B1");
  std::string long_entry = good;  // the first entry claims more bytes than the reply holds
  {
    // The first entry starts at the aligned offset behind the record header. Its head is copied
    // out, changed and copied back, so that only the claimed length is wrong and the rest of the
    // image stays sound.
    store::EntryHead e;
    const size_t at = store::align8(store::format::kRecordHeader);
    std::memcpy(&e, long_entry.data() + at, sizeof e);
    e.length = 5000;
    std::memcpy(long_entry.data() + at, &e, sizeof e);
  }
  std::string long_fixed = good;  // a fixed area past the length
  {
    store::format::RecordHeader h;
    std::memcpy(&h, long_fixed.data(), sizeof h);
    h.fixed_len = 100000;
    std::memcpy(long_fixed.data(), &h, sizeof h);
  }
  const Case cases[] = {
      {"an entry longer than the reply", [&](const FrameHeader& h) { return reply(h, long_entry); }, false},
      {"a fixed area past the length", [&](const FrameHeader& h) { return reply(h, long_fixed); }, false},
      {"a sequence number not asked", [&](const FrameHeader& h) { return reply(h, good, 1); }, false},
      {"a length over the limit", [&](const FrameHeader& h) { return reply(h, good, 0, 1000001); }, false},
      {"cut short", [&](const FrameHeader& h) { return reply(h, good, 0, uint32_t(good.size() + 8)); }, false},
      {"refused", [&](const FrameHeader& h) { return frame(3, 0, 0, h.seq, "", 1); }, false},
      {"not a record", [&](const FrameHeader& h) { return reply(h, std::string(40, '\x7f')); }, false},
      {"two replies", [&](const FrameHeader& h) { return reply(h, good) + reply(h, peer_rows("B2")); }, true},
      {"a good reply", [&](const FrameHeader& h) { return reply(h, good); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> rows;
    {
      // The inner scope ends the peer's thread and closes its socket before the unlink, leaving
      // the path free for the next case.
      FakePeer peer(file("b.sock"), c.answer);
      Reply r;
      world(&r, "ABC");
      // The request succeeds whatever the peer sends, and a bad reply costs only the peer's rows.
      // The count of one request shows that it is not asked again.
      ASSERT_EQ(r.rc, 0);
      ASSERT_NE(r.m, nullptr);
      rows = rows_of(r.m);
      EXPECT_EQ(peer.requests(), 1);
    }
    unlink(file("b.sock").c_str());
    // The requesting company marks its own rows with "(HERE) ", which its directory answer over
    // the socket does not carry.
    std::vector<std::string> want{"(HERE) Alpha Seeds|ABC1|Oats|Early|0.0000",
                                  "(HERE) Alpha Seeds|ABC2|Oats|Early|0.0000"};
    // In the case of two replies only B1 is expected: the second frame, with B2, is not read as
    // more rows.
    if (c.peer_row) want.push_back("Bravo Farms|B1|||12.5000");
    EXPECT_EQ(rows, want);
  }
  stop_serving();
  EXPECT_EQ(open_descriptors(), fds);
}

TEST_F(Exchange, APeersRowsCannotPassForTheCompanysOwn) {
  a.peers = "b.sock";
  configure(a);
  ASSERT_EQ(serve(), 1);
  // The marker is taken off a peer's location in either case and also when repeated, so all three
  // arrive as "Bravo Farms".
  for (const char* location : {"(HERE) Bravo Farms", "(here) Bravo Farms", "(HERE) (Here) Bravo Farms"}) {
    SCOPED_TRACE(location);
    {
      FakePeer peer(file("b.sock"), [&](const FrameHeader& h) {
        const std::string rows = peer_rows("B1", location);
        return frame(3, 0, uint32_t(rows.size()), h.seq, rows);
      });
      Reply r;
      world(&r, "ABC");
      ASSERT_EQ(r.rc, 0);
      ASSERT_NE(r.m, nullptr);
      EXPECT_EQ(rows_of(r.m), (std::vector<std::string>{"(HERE) Alpha Seeds|ABC1|Oats|Early|0.0000",
                                                        "(HERE) Alpha Seeds|ABC2|Oats|Early|0.0000",
                                                        "Bravo Farms|B1|||12.5000"}));
    }
    unlink(file("b.sock").c_str());
  }
  stop_serving();
}

TEST_F(Exchange, KindEightGoesToThePeerWhoseRowsCarriedTheOwner) {
  a.peers = "b.sock";
  configure(a);
  ASSERT_EQ(serve(), 1);
  // Logs what this peer was asked, in order. The closing comparison with 3 and 8 shows that
  // neither the early request for owner 7 nor the one for owner 101 came here.
  std::vector<uint16_t> kinds;
  FakePeer peer(file("b.sock"), [&](const FrameHeader& h) {
    kinds.push_back(h.kind);
    if (h.kind == 3) return frame(3, 0, uint32_t(peer_rows("B1").size()), h.seq, peer_rows("B1"));
    MMD* m = record::rec_new_buffer();
    field::fld_put(m, 1, 1, "Bravo Farms");
    field::fld_put(m, 2, 1, "9 Mill Road");
    std::string image(reinterpret_cast<const char*>(store::image(m)), store::header(m)->used);
    nucleus::fremod(m);
    return frame(8, 0, uint32_t(image.size()), h.seq, image);
  });
  Reply none;
  owner(&none, 7);
  EXPECT_NE(none.rc, 0) << "no rows carried owner 7 yet";
  EXPECT_TRUE(kinds.empty());

  Reply rows;
  // This call comes before the owner requests because its rows teach the exchange which socket
  // belongs to which owner: 7 from the peer's row, 101 from the company's own.
  world(&rows, "ABC");
  ASSERT_EQ(rows.rc, 0);
  Reply bravo;
  owner(&bravo, 7);
  ASSERT_EQ(bravo.rc, 0);
  ASSERT_NE(bravo.m, nullptr);
  EXPECT_EQ(text(bravo.m, 1, 1), "Bravo Farms");
  EXPECT_EQ(text(bravo.m, 2, 1), "9 Mill Road");
  Reply alpha;
  owner(&alpha, 101);
  ASSERT_NE(alpha.m, nullptr);
  EXPECT_EQ(text(alpha.m, 1, 1), "Alpha Seeds") << "the company's own rows lead to its own socket";
  EXPECT_EQ(kinds, (std::vector<uint16_t>{3, 8}));

  Reply bad;
  call(&bad, 8, "1234567", 7);
  EXPECT_EQ(bad.rc, -1) << "a kind-8 request is an 8-byte id";
  // The same Reply can be used again because the refused call before it left no record in it.
  call(&bad, 5, "ABC", 4);
  EXPECT_EQ(bad.rc, -1);
}

TEST_F(Exchange, APeerThatNeverAnswersLeavesTheOwnRowsAfterTheTimeOut) {
  a.peers = "quiet.sock";
  configure(a);
  ASSERT_EQ(serve(), 1);
  // Nothing ever accepts here. The kernel completes the connection from the backlog and holds the
  // request, so the client connects and sends normally and then waits.
  const int quiet = listen_at(file("quiet.sock"));  // takes the request, never answers
  ASSERT_GE(quiet, 0);
  Reply r;
  run_past_timeout([&] { world(&r, "ABC"); });
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(rows_of(r.m), (std::vector<std::string>{"(HERE) Alpha Seeds|ABC1|Oats|Early|0.0000",
                                                    "(HERE) Alpha Seeds|ABC2|Oats|Early|0.0000"}));
  close(quiet);
}

// Companies B and C in processes of their own.
class Peers : public Exchange {
 protected:
  pid_t start(const std::string& sock, const char* name, const char* id, std::vector<std::string> items) {
    std::vector<std::string> args{PIPE_PEER, sock, name, id};
    args.insert(args.end(), items.begin(), items.end());
    const pid_t pid = testkit::spawn(args);
    EXPECT_NE(pid, 0);
    // An id of 0 must not get into the list: kill with 0 would signal the test's whole process
    // group.
    if (pid) pids.push_back(pid);
    // The peer sets up its database and items before it serves, so its socket is probed until it
    // takes a connection. Without this wait the first request could find no peer there.
    const bool up = testkit::wait_until([&] {
      const int fd = dial(sock);
      if (fd >= 0) close(fd);
      return fd >= 0;
    });
    EXPECT_TRUE(up) << name << " serves " << sock;
    return pid;
  }
  // SIGTERM is what pipe_peer waits for before it shuts down in order and exits 0. The peers end
  // before the base teardown because their sockets lie in this fixture's directory.
  void TearDown() override {
    for (pid_t p : pids) {
      kill(p, SIGTERM);
      EXPECT_TRUE(testkit::ended_well(p));
    }
    Exchange::TearDown();
  }
  std::vector<pid_t> pids;
};

TEST_F(Peers, AWorldwideRequestMergesTheRowsOfEveryCompany) {
  // Full paths, since the peer processes have databases of their own and both sides must mean the
  // same file.
  const std::string b = file("b.sock"), c = file("c.sock");
  // ABX must not turn up below, as it does not begin with "ABC".
  start(b, "Bravo Farms", "202", {"ABC7", "ABX"});
  start(c, "Charlie Co", "303", {"ABC9"});
  a.peers = b + "; " + c;
  configure(a);
  ASSERT_EQ(serve(), 1);

  Reply r;
  world(&r, "ABC");
  ASSERT_EQ(r.rc, 0);
  ASSERT_NE(r.m, nullptr);
  EXPECT_EQ(rows_of(r.m), (std::vector<std::string>{"(HERE) Alpha Seeds|ABC1|Oats|Early|0.0000",
                                                    "(HERE) Alpha Seeds|ABC2|Oats|Early|0.0000",
                                                    "Bravo Farms|ABC7|Oats|Early|0.0000",
                                                    "Charlie Co|ABC9|Oats|Early|0.0000"}));
  // Rows 3 and 4 are the peers'. Halving the relation in field 4 gives the company ids they were
  // started with.
  EXPECT_EQ(field::fld_get_rel(r.m, 4, 3) >> 1, 202u);
  EXPECT_EQ(field::fld_get_rel(r.m, 4, 4) >> 1, 303u);
  EXPECT_NE(field::fld_get_rel(r.m, 1, 3), 0u);

  Reply bravo;
  owner(&bravo, 202);
  ASSERT_NE(bravo.m, nullptr);
  EXPECT_EQ(text(bravo.m, 1, 1), "Bravo Farms");
  // pipe_peer makes its first address line from its name and " Street 1".
  EXPECT_EQ(text(bravo.m, 2, 1), "Bravo Farms Street 1");

  // B answers another company nothing of its own but its owner record.
  struct Refusal {
    const char* what;
    std::string bytes;
    bool answered;  // a refusal frame, else closed unanswered
  };
  const uint64_t foreign = 303;
  const Refusal refusals[] = {
      {"a kind-8 id not its own", frame(8, 0, 8, 3, std::string(reinterpret_cast<const char*>(&foreign), 8)), true},
      {"a text without its NUL", frame(3, 0, 3, 3, "ABC"), false},
      {"a frame over the limit", frame(3, 0, 1000001, 3, "ABC"), false},
  };
  for (const Refusal& x : refusals) {
    SCOPED_TRACE(x.what);
    // These frames go straight to B's socket, because pipe_call would itself refuse some malformed
    // requests before sending them.
    const int fd = dial(b);
    ASSERT_GE(fd, 0);
    send_all(fd, x.bytes);
    const Answer got = read_answer(fd);
    close(fd);
    EXPECT_TRUE(got.closed);
    if (x.answered) {
      EXPECT_EQ(got.bytes.size(), sizeof(FrameHeader));
      EXPECT_NE(answer_header(got).status, 0u);
    } else {
      EXPECT_EQ(got.bytes, "");
    }
  }
  Reply again;
  world(&again, "ABC7");
  ASSERT_NE(again.m, nullptr);
  EXPECT_EQ(rows_of(again.m), (std::vector<std::string>{"Bravo Farms|ABC7|Oats|Early|0.0000"}))
      << "B still answers; A's and C's text shortening finds nothing: they have no ABC7";
}

}  // namespace
