// xdesk-run: the scripts' way to a private X server and to a socket that is
// ready, with xdesk's free-display logic and waits on conditions.
//   xdesk-run [--wm] -- COMMAND [ARG...]
//       runs COMMAND with DISPLAY set to an Xvfb of its own (and openbox
//       with --wm), both ready before COMMAND starts; ends them after it and
//       exits with its status (128 + the signal when a signal ended it).
//   xdesk-run --wait-socket PATH [SECONDS]
//       waits until PATH is a Unix socket that accepts a connection (at most
//       SECONDS, default 10); exits 0, or 1 with a message.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "xdesk/child.h"
#include "xdesk/x_desktop.h"

extern char** environ;

namespace {

using hv::xdesk::milliseconds;

constexpr const char kUsage[] =
    "usage: xdesk-run [--wm] -- COMMAND [ARG...]\n"
    "       xdesk-run --wait-socket PATH [SECONDS]\n";

bool Accepts(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  for (int type : {SOCK_SEQPACKET, SOCK_STREAM}) {
    hv::UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    if (errno != EPROTOTYPE) return false;  // a socket of the other type: try that
  }
  return false;
}

int WaitSocket(const std::string& path, int seconds) {
  if (hv::xdesk::WaitUntil([&] { return Accepts(path); }, milliseconds(seconds * 1000),
                           milliseconds(10)))
    return 0;
  std::fprintf(stderr, "xdesk-run: %s accepts no connection after %d s\n", path.c_str(), seconds);
  return 1;
}

int Run(const std::vector<std::string>& command, bool window_manager) {
  const std::string logs = hv::xdesk::MakeTempDir("xdesk-run");
  if (logs.empty()) {
    std::fprintf(stderr, "xdesk-run: cannot make a folder for the server's log\n");
    return 1;
  }
  hv::xdesk::XServer server(logs);
  if (!server.ok()) {
    std::fprintf(stderr, "xdesk-run: no X server started (see %s/xvfb.log)\n", logs.c_str());
    return 1;
  }
  std::unique_ptr<hv::xdesk::WindowManager> wm;
  if (window_manager) {
    wm = std::make_unique<hv::xdesk::WindowManager>(server.display(), logs);
    if (!wm->ok()) {
      std::fprintf(stderr, "xdesk-run: openbox did not start (see %s/openbox.log)\n", logs.c_str());
      return 1;
    }
  }
  // The command gets this process's whole environment, with DISPLAY set.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  env.push_back("DISPLAY=" + server.display());
  // Its output goes where this process's goes: the files behind our own
  // descriptors 1 and 2, opened again by the child.
  const std::string fds = "/proc/" + std::to_string(::getpid()) + "/fd/";
  hv::xdesk::Child child(command, env, hv::xdesk::Child::Files{fds + "1", fds + "2", ""});
  while (child.started() && !child.WaitExit(milliseconds(60'000))) {
  }
  const int status = child.status();
  if (wm) wm->Stop();
  server.process().Stop();
  std::error_code ignored;
  std::filesystem::remove_all(logs, ignored);
  if (status == -1) {
    std::fprintf(stderr, "xdesk-run: cannot start %s\n", command[0].c_str());
    return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args.size() <= 3 && args[0] == "--wait-socket") {
    const int seconds = args.size() == 3 ? std::atoi(args[2].c_str()) : 10;
    return WaitSocket(args[1], seconds > 0 ? seconds : 10);
  }
  bool window_manager = false;
  size_t i = 0;
  if (i < args.size() && args[i] == "--wm") {
    window_manager = true;
    ++i;
  }
  if (i + 1 >= args.size() || args[i] != "--") {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return Run({args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()}, window_manager);
}
