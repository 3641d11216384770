/*
 * Starts the simulator binary as a child process with posix_spawn, with its module socket, control
 * socket and trace file in a fresh temporary directory, then waits until the control socket
 * accepts a connection. Control sends one command line over that connection and reads the answer
 * up to the line end, with send and receive bounded to ten seconds. Terminate and Stop end the
 * child with SIGTERM, polling for its exit, and Stop falls back to SIGKILL. The destructor stops
 * the child and removes the directory. pid_ is -1 whenever the spawn or the first connection
 * failed, which ok() reports.
 */
#include "sim/sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace hv::sim {

SimProcess::SimProcess(const std::string& binary, Options options,
                       const Surroundings& surroundings) {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the six X's in place; an empty TMPDIR counts as unset.
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/hvsim-XXXXXX";
  // On failure dir_ stays empty, so the destructor removes nothing, and pid_ stays -1.
  if (!::mkdtemp(tmpl.data())) return;
  dir_ = tmpl;
  socket_ = dir_ + "/module.sock";
  control_ = dir_ + "/control.sock";
  trace_ = surroundings.trace.empty() ? dir_ + "/trace.jsonl" : surroundings.trace;
  std::string serial = std::to_string(options.serial);
  std::vector<std::string> args = {binary, "--socket",  socket_,         "--serial",
                                   serial, "--variant", options.variant, "--trace",
                                   trace_, "--control", control_};
  // Without an output file the child is told to be quiet, and its stdout goes to /dev/null.
  if (surroundings.out.empty()) args.push_back("--quiet");
  args.insert(args.end(), surroundings.more_args.begin(), surroundings.more_args.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must live until posix_spawn returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  const std::string& out = surroundings.out.empty() ? "/dev/null" : surroundings.out;
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_APPEND, 0);
  // Without an error file, the child writes to the stderr it inherits.
  if (!surroundings.err.empty())
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, surroundings.err.c_str(),
                                       O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno; any nonzero result leaves pid_
  // at -1.
  const int rc = ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  pid_ = pid;
  // Connects to the control socket once it listens: it is made after the
  // module's socket, so then both are ready. A file at its path is not
  // enough, since the socket is bound before it listens.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // At most sizeof sun_path - 1 bytes are copied, and the zeroed addr supplies the terminator.
  std::strncpy(addr.sun_path, control_.c_str(), sizeof addr.sun_path - 1);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    // Each attempt uses a new socket; Reset closes the one whose connect failed.
    control_fd_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(control_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    siginfo_t ended{};  // WNOWAIT: left for Stop() to reap
    ::waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT);
    // Gives up when the child has already exited or ten seconds have passed, whichever comes
    // first.
    if (ended.si_pid == pid_ || std::chrono::steady_clock::now() > end) {
      Stop();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A simulator that hangs fails the command instead of the caller.
  const timeval bound{10, 0};
  ::setsockopt(control_fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  ::setsockopt(control_fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
}

SimProcess::~SimProcess() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string SimProcess::Control(const std::string& command) {
  if (!control_fd_) return "error: not running";
  std::string line = command + "\n";
  // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE.
  if (::send(control_fd_.get(), line.data(), line.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(line.size()))
    return "error: send";
  std::string answer;
  char c;
  ssize_t n;
  while ((n = ::read(control_fd_.get(), &c, 1)) == 1 && c != '\n') answer.push_back(c);
  // EAGAIN here is the ten-second SO_RCVTIMEO running out; end of file returns what was read so
  // far.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return "error: no answer";
  return answer;
}

void SimProcess::ClearTrace() const {
  // A trace that can't be emptied is read with what it holds.
  [[maybe_unused]] const int rc = ::truncate(trace_.c_str(), 0);
}

std::optional<int> SimProcess::Terminate(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  ::kill(pid_, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  pid_t reaped;
  // waitpid returns 0 while the child runs and -1 when it was already reaped elsewhere.
  while ((reaped = ::waitpid(pid_, &status, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const bool ours = reaped == pid_;
  pid_ = -1;
  control_fd_.Reset();
  if (!ours) return std::nullopt;  // reaped elsewhere: how it ended is unknown
  return status;
}

void SimProcess::Stop() {
  // The control connection is closed first, even when no child runs.
  control_fd_.Reset();
  if (pid_ <= 0) return;
  // A simulator that does not end within two seconds is killed.
  if (!Terminate(std::chrono::seconds(2)) && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

}  // namespace hv::sim
