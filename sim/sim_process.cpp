#include "sim/sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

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
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    ::execl(binary.c_str(), binary.c_str(), "--socket", socket_.c_str(), "--serial", serial.c_str(),
            "--variant", options.variant.c_str(), "--trace", trace_.c_str(), "--control",
            control_.c_str(), "--quiet", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) return;
  pid_ = pid;
  // Wait for both sockets, then connect to the control socket.
  for (int i = 0; i < 500; ++i) {
    struct stat st;
    if (::stat(socket_.c_str(), &st) == 0 && ::stat(control_.c_str(), &st) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, control_.c_str(), sizeof addr.sun_path - 1);
  control_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(control_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Stop();
}

SimProcess::~SimProcess() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string SimProcess::Control(const std::string& command) {
  if (control_fd_ < 0) return "error: not running";
  std::string line = command + "\n";
  if (::send(control_fd_, line.data(), line.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(line.size()))
    return "error: send";
  std::string answer;
  char c;
  while (::read(control_fd_, &c, 1) == 1 && c != '\n') answer.push_back(c);
  return answer;
}

void SimProcess::ClearTrace() const {
  ::truncate(trace_.c_str(), 0);
}

void SimProcess::Stop() {
  if (control_fd_ >= 0) {
    ::close(control_fd_);
    control_fd_ = -1;
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

}  // namespace hv::sim
