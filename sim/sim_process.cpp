#include "sim/sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace hv::sim {

SimProcess::SimProcess(const std::string& binary, Options options) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/hvsim-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return;
  dir_ = tmpl;
  socket_ = dir_ + "/module.sock";
  control_ = dir_ + "/control.sock";
  trace_ = dir_ + "/trace.jsonl";
  std::string serial = std::to_string(options.serial);
  std::vector<std::string> args = {binary, "--socket",  socket_,         "--serial",
                                   serial, "--variant", options.variant, "--trace",
                                   trace_, "--control", control_,        "--quiet"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  pid_ = pid;
  // Ready once the control socket takes a connection. Its file appears when
  // it is bound, a moment before the simulator listens on it, so the file
  // alone is not enough; the module's socket listens before the control
  // socket is bound.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, control_.c_str(), sizeof addr.sun_path - 1);
  for (int i = 0; i < 1000; ++i) {
    control_fd_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(control_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return;
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;  // it ended: nothing to stop
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Stop();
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
  while (::read(control_fd_.get(), &c, 1) == 1 && c != '\n') answer.push_back(c);
  return answer;
}

void SimProcess::ClearTrace() const {
  // A trace that can't be emptied is read with what it holds.
  [[maybe_unused]] const int rc = ::truncate(trace_.c_str(), 0);
}

void SimProcess::Stop() {
  control_fd_.Reset();
  if (pid_ <= 0) return;
  // A simulator that does not end within two seconds is killed.
  ::kill(pid_, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  pid_ = -1;
}

}  // namespace hv::sim
