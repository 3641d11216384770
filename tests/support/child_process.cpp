#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace hv::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env,
                           const std::string& workdir) {
  const std::string out = dir_.path() + "/stdout", err = dir_.path() + "/stderr";
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The child's environment is made here: between fork and exec of a
  // process with threads only async-signal-safe calls are sound.
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    const std::string name = var.substr(0, var.find('='));
    bool changed = false;
    for (const auto& change : env) changed = changed || change.first == name;
    if (!changed) vars.push_back(var);
  }
  for (size_t i = 0; i < env.size(); ++i) {
    const auto& [name, value] = env[i];
    bool later = false;  // a later change of the same variable wins
    for (size_t j = i + 1; j < env.size(); ++j) later = later || env[j].first == name;
    if (value && !later) vars.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ != 0) return;
  const int in_fd = ::open("/dev/null", O_RDONLY);
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(126);
  ::dup2(in_fd, STDIN_FILENO);
  ::dup2(out_fd, STDOUT_FILENO);
  ::dup2(err_fd, STDERR_FILENO);
  // A child of its own process group, so that a kill reaches what it starts.
  ::setpgid(0, 0);
  if (!workdir.empty() && ::chdir(workdir.c_str()) != 0) ::_exit(126);
  ::execvpe(args[0], args.data(), envp.data());
  ::_exit(127);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !ended_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
}

bool ChildProcess::Running() {
  if (pid_ <= 0 || ended_) return false;
  if (::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
  return !ended_;
}

void ChildProcess::Signal(int sig) {
  if (pid_ > 0 && !ended_) ::kill(pid_, sig);
}

bool ChildProcess::Wait(std::chrono::milliseconds limit) {
  return WaitFor([this] { return !Running(); }, limit);
}

std::string ChildProcess::Outcome() const {
  if (!ended_) return "running";
  if (WIFEXITED(status_)) return "exit " + std::to_string(WEXITSTATUS(status_));
  return "signal " + std::to_string(WTERMSIG(status_));
}

bool ChildProcess::ExitedWith(int code) const {
  return ended_ && WIFEXITED(status_) && WEXITSTATUS(status_) == code;
}

std::string ChildProcess::Stdout() const {
  return ReadFile(dir_.path() + "/stdout");
}
std::string ChildProcess::Stderr() const {
  return ReadFile(dir_.path() + "/stderr");
}

bool RunResult::ExitedWith(int code) const {
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

RunResult Run(const std::vector<std::string>& argv, const EnvChanges& env,
              std::chrono::milliseconds limit, const std::string& workdir) {
  ChildProcess child(argv, env, workdir);
  RunResult r;
  r.ended = child.Wait(limit);
  r.status = child.status();
  r.out = child.Stdout();
  r.err = child.Stderr();
  return r;
}

}  // namespace hv::test
