#include "xdesk/sim_process.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

extern char** environ;

namespace hv::xdesk {

SimProcess::SimProcess(const std::string& binary, Options options,
                       const Surroundings& surroundings) {
  dir_ = MakeTempDir("hvsim");
  if (dir_.empty()) return;
  socket_ = dir_ + "/module.sock";
  control_ = dir_ + "/control.sock";
  trace_ = surroundings.trace.empty() ? dir_ + "/trace.jsonl" : surroundings.trace;
  std::vector<std::string> args = {
      binary,      "--socket",      socket_,   "--serial", std::to_string(options.serial),
      "--variant", options.variant, "--trace", trace_,     "--control",
      control_};
  if (surroundings.out.empty()) args.push_back("--quiet");
  args.insert(args.end(), surroundings.more_args.begin(), surroundings.more_args.end());
  std::vector<std::string> env;
  for (char** var = environ; *var; ++var) env.emplace_back(*var);
  Child::Files files{surroundings.out, surroundings.err, ""};
  files.err_inherited = surroundings.err.empty();
  child_ = Child(args, env, files);
  if (!child_.started()) return;
  // Connects to the control socket once it listens: it is made after the
  // module's socket, so then both are ready. A file at its path is not
  // enough, since the socket is bound before it listens.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, control_.c_str(), sizeof addr.sun_path - 1);
  const bool listening = WaitUntil(
      [&] {
        control_fd_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(control_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
          return true;
        control_fd_.Reset();
        return !child_.Running();
      },
      std::chrono::seconds(10), std::chrono::milliseconds(10));
  if (!listening || !control_fd_) {
    Stop();
    return;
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
  if (::send(control_fd_.get(), line.data(), line.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(line.size()))
    return "error: send";
  std::string answer;
  char c;
  ssize_t n;
  while ((n = ::read(control_fd_.get(), &c, 1)) == 1 && c != '\n') answer.push_back(c);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return "error: no answer";
  return answer;
}

void SimProcess::ClearTrace() const {
  // A trace that can't be emptied is read with what it holds.
  [[maybe_unused]] const int rc = ::truncate(trace_.c_str(), 0);
}

std::optional<int> SimProcess::Terminate(std::chrono::milliseconds limit) {
  if (!child_.Running()) {
    control_fd_.Reset();
    return child_.status() == -1 ? std::nullopt : std::optional<int>(child_.status());
  }
  child_.Signal(SIGTERM);
  if (!child_.WaitExit(limit)) return std::nullopt;
  control_fd_.Reset();
  return child_.status();
}

void SimProcess::Stop() {
  control_fd_.Reset();
  // A simulator that does not end within two seconds is killed.
  child_.Stop(std::chrono::seconds(2));
}

}  // namespace hv::xdesk
