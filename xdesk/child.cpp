/*
 * Starts, watches and ends child processes, with helpers for polled waits, temporary folders and
 * the children's environment. The constructor turns argv and env into spawn arguments, optionally
 * behind setpriv, and routes descriptors through spawn file actions. The child leads a new process
 * group. Ended only peeks at an exit and leaves the zombie. Reap kills what is left of the group
 * and collects the status. Running, WaitExit, Stop and the destructor all go through these two, so
 * the id stays held until the group is gone.
 */
#include "xdesk/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <utility>

namespace hv::xdesk {

int64_t NowUs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Nanoseconds are truncated to whole microseconds: 3 s and 999999 ns give 3000999.
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool WaitUntil(const std::function<bool()>& done, milliseconds timeout, milliseconds step) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    // After the deadline, done() is asked once more, so a condition met during the last sleep
    // still counts; a zero timeout calls it twice.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(step);
  }
}

std::string MakeTempDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp fills in the six X's in place; an unset or empty TMPDIR falls back to /tmp.
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

std::vector<std::string> InheritedEnvironment() {
  std::vector<std::string> env;
  // Unset variables are left out, not passed as empty.
  for (const char* name : {"PATH", "HOME", "LANG", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  return env;
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const Files& files, int pass_fd) {
  std::vector<char*> args, vars;
  // setpriv sets the parent-death signal and then runs the program in the
  // same process: should this process die without its clean-up (a crash,
  // SIGKILL at a time-out), the child is killed with it.
  static const char* const kWatch[] = {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--"};
  // Without an executable setpriv, argv[0] runs directly and gets no parent-death signal.
  if (::access(kWatch[0], X_OK) == 0)
    for (const char* a : kWatch) args.push_back(const_cast<char*>(a));
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& v : env) vars.push_back(const_cast<char*>(v.c_str()));
  vars.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const char* out = files.out.empty() ? "/dev/null" : files.out.c_str();
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  if (files.err_inherited) {
    // Descriptor 2 stays this process's.
  } else if (files.err.empty()) {
    // This dup2 runs after the open of descriptor 1 above, so errors land in the same file as
    // output.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, files.err.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
  }
  // The closes run after the opens and the dup2, so closing 1 still leaves 2 on the output file.
  for (int fd : files.closed) posix_spawn_file_actions_addclose(&actions, fd);
  if (!files.workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions, files.workdir.c_str());
  int spare = -1;
  if (pass_fd >= 0) {
    // dup2 onto 3 clears close-on-exec; a descriptor that already is 3 is
    // moved out of the way first, since dup2 onto itself would keep it.
    if (pass_fd == 3) pass_fd = spare = ::fcntl(3, F_DUPFD_CLOEXEC, 10);
    posix_spawn_file_actions_adddup2(&actions, pass_fd, 3);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), vars.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (spare >= 0) ::close(spare);
  // On failure pid_ stays -1, so started() is false and Stop() does nothing.
  if (rc == 0) pid_ = pid;
}

Child::~Child() {
  Stop();
}

// The moved-from object gets -1 for both, so its destructor leaves the process alone.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Stop();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, -1);
  }
  return *this;
}

bool Child::Ended() {
  if (pid_ <= 0) return true;
  siginfo_t info{};
  // WNOWAIT: the process stays a zombie, so its id (and its group's) cannot
  // be taken by another process before Reap() has ended the group.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return true;
  // info was zeroed and WNOHANG leaves si_pid at 0 while nothing has exited.
  return info.si_pid == pid_;
}

void Child::Reap() {
  ::kill(-pid_, SIGKILL);  // whatever the process started and left behind
  int st = 0;
  // waitpid blocks, but the process has already exited or been sent SIGKILL; a failed wait records
  // 0.
  status_ = ::waitpid(pid_, &st, 0) == pid_ ? st : 0;
  pid_ = -1;
}

bool Child::Running() {
  if (pid_ <= 0) return false;
  if (!Ended()) return true;
  Reap();
  return false;
}

bool Child::WaitExit(milliseconds timeout) {
  return WaitUntil([this] { return !Running(); }, timeout, milliseconds(2));
}

void Child::Signal(int sig) const {
  // Only the process itself is signalled, not its group.
  if (pid_ > 0) ::kill(pid_, sig);
}

void Child::Stop(milliseconds grace) {
  if (pid_ <= 0) return;
  if (!Ended()) {
    ::kill(-pid_, SIGTERM);
    WaitUntil([this] { return Ended(); }, grace, milliseconds(2));
  }
  // Reached even when grace ran out: Reap's SIGKILL then ends the process before the blocking
  // wait.
  Reap();
}

std::string DescribeStatus(int status) {
  if (status == -1) return "still running";
  // With the usual Linux encoding, 256 reads as "exit 1" and 9 as "killed by signal 9".
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace hv::xdesk
