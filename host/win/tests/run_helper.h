// Runs the helper program as a second process and collects what it prints.
#pragma once
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace wintest {

struct RunResult {
  int exit_code = -1;
  std::string output;
};

// The helper's path and arguments, and this process's environment with `env`
// ("NAME=value") put first, as posix_spawn takes them.
class HelperCommand {
 public:
  HelperCommand(const std::vector<std::string>& args, const std::vector<std::string>& env)
      : args_{WIN_TEST_HELPER}, env_(env) {
    args_.insert(args_.end(), args.begin(), args.end());
    for (char** e = environ; *e; ++e) env_.emplace_back(*e);
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (auto& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }
  HelperCommand(const HelperCommand&) = delete;
  HelperCommand& operator=(const HelperCommand&) = delete;

  const char* path() const { return argv_[0]; }
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// `env` entries ("NAME=value") are added to this process's environment.
inline RunResult run_helper(const std::vector<std::string>& args,
                            const std::vector<std::string>& env = {}) {
  const HelperCommand command(args, env);

  int fds[2];
  RunResult r;
  if (pipe(fds) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, command.path(), &actions, nullptr, command.argv(), command.envp());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return r;
  }
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.output.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Starts the helper without waiting; wait_helper collects its exit code.
inline pid_t start_helper(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  const HelperCommand command(args, env);
  pid_t pid = 0;
  return posix_spawn(&pid, command.path(), nullptr, nullptr, command.argv(), command.envp()) == 0 ? pid : -1;
}

inline int wait_helper(pid_t pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace wintest
