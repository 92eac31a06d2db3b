// Another station: the lock peer program (lock_peer.cpp), a process of its
// own driven through pipes, one command line in and one answer line out.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <string>
#include <gtest/gtest.h>
#include <testkit/wait.h>

extern char** environ;

namespace rectest {

class Peer {
 public:
  Peer() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string exe = program();
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Peer() { quit(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool running() const { return pid_ > 0; }
  void send(const std::string& command) {
    const std::string line = command + "\n";
    if (to_ >= 0 && ::write(to_, line.data(), line.size()) != ssize_t(line.size())) ADD_FAILURE() << "peer gone";
  }
  // The next answer line; "<timeout>" when none came within the wait limit.
  std::string reply() {
    const auto deadline = std::chrono::steady_clock::now() + testkit::kWaitLimit;
    for (;;) {
      const size_t nl = buffered_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{from_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return "<timeout>";
      if (!take()) return "<closed>";
    }
  }
  std::string ask(const std::string& command) {
    send(command);
    return reply();
  }
  // True when a whole answer line has come, without waiting for one.
  bool answered() {
    for (;;) {
      if (buffered_.find('\n') != std::string::npos) return true;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0 || !take()) return false;
    }
  }
  // Ends the peer (its locks go with the process) and waits for it.
  void quit() {
    if (pid_ <= 0) return;
    send("quit");
    end(0);
  }
  // Ends the peer at once, whatever it is doing, and waits for it.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    end(SIGKILL);
  }

 private:
  static std::string program() {
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir(self, n > 0 ? size_t(n) : 0);
    return dir.substr(0, dir.rfind('/') + 1) + "store_lock_peer";
  }
  // Reads what the peer has written; false when it has closed its end.
  bool take() {
    char chunk[4096];
    const ssize_t got = ::read(from_, chunk, sizeof chunk);
    if (got <= 0) return false;
    buffered_.append(chunk, size_t(got));
    return true;
  }
  void end(int signal) {
    ::close(to_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    if (signal) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "the peer ended by itself";
    }
    ::close(from_);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffered_;
};

}  // namespace rectest
