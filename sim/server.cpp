#include "sim/server.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

namespace hv::sim {
namespace {

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// Removes a socket left at path by an earlier run; anything else stays.
bool ClearStaleSocket(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISSOCK(st.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

int BindListen(const std::string& path, int type) {
  sockaddr_un addr;
  if (!MakeAddress(path, addr) || !ClearStaleSocket(path)) return -1;
  int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  mode_t old = ::umask(0177);  // the socket file is the owner's alone (0600)
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool ParseNumber(const std::string& s, uint64_t max, uint64_t& out) {
  if (s.empty() || s.size() > 20) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > max) return false;
  }
  out = v;
  return true;
}

}  // namespace

Server::Server(ServerOptions options)
    : opt_(std::move(options)), module_(opt_.serial, opt_.variant) {
  tty_ = !opt_.quiet && ::isatty(STDOUT_FILENO);
}

Server::~Server() {
  EndSession();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(opt_.socket_path.c_str());
  }
  if (control_fd_ >= 0) {
    ::close(control_fd_);
    ::unlink(opt_.control_path.c_str());
  }
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (trace_) std::fclose(trace_);
}

int64_t Server::NowUs() const {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void Server::Trace(const char* fmt, ...) {
  if (!trace_) return;
  std::fprintf(trace_, "{\"t_us\":%lld,", static_cast<long long>(NowUs()));
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(trace_, fmt, ap);
  va_end(ap);
  std::fputs("}\n", trace_);
  std::fflush(trace_);
}

void Server::Show(const Latch& l) {
  if (opt_.quiet) return;
  if (tty_) {
    std::printf("\r\033[K");
    for (int c = 0; c < 4; ++c)
      std::printf("%s%s %d (%s)", c ? " | " : "", module_.ChannelName(c).c_str(), module_.code(c),
                  module_.ChannelValue(c).c_str());
  } else {
    std::printf("ch%d %s: code %d = %s\n", l.channel, module_.ChannelName(l.channel).c_str(),
                l.code, module_.ChannelValue(l.channel).c_str());
  }
  std::fflush(stdout);
}

bool Server::Listen() {
  listen_fd_ = BindListen(opt_.socket_path, SOCK_SEQPACKET);
  return listen_fd_ >= 0;
}

void Server::EndSession() {
  if (client_fd_ < 0) return;
  ::close(client_fd_);
  client_fd_ = -1;
  Trace("\"close\":true");
}

void Server::Unplug() {
  // The socket goes first, so that a client that sees its session end can't
  // open a new one any more.
  if (listen_fd_ >= 0) {
    ::unlink(opt_.socket_path.c_str());
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  EndSession();
  plugged_ = false;
  unplug_in_ = 0;
}

void Server::Plug() {
  if (plugged_) return;
  plugged_ = Listen();
}

void Server::Accept() {
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  client_fd_ = fd;
  Trace("\"open\":true");
}

void Server::ServeClient() {
  uint8_t buf[64];
  ssize_t n = ::recv(client_fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    EndSession();
    return;
  }
  ++packets_;
  PacketBytes p{};
  std::memcpy(p.data(), buf, std::min<size_t>(static_cast<size_t>(n), p.size()));
  if (trace_) {
    std::string list;
    for (ssize_t i = 0; i < n && i < 8; ++i) list += (i ? "," : "") + std::to_string(buf[i]);
    Trace("\"packet\":[%s]", list.c_str());
  }
  uint8_t out[9] = {0};
  size_t out_len = 1;
  bool refuse = n != 8;
  if (fail_in_ > 0 && --fail_in_ == 0) refuse = true;
  if (!refuse) {
    Answer a = module_.Handle(p);
    if (a.latch) {
      Trace("\"latch\":{\"channel\":%d,\"code\":%d}", a.latch->channel, a.latch->code);
      Show(*a.latch);
    }
    if (a.ok) {
      std::memcpy(out + 1, a.reply.data(), static_cast<size_t>(short_len_));
      out_len += static_cast<size_t>(short_len_);
    } else {
      refuse = true;
    }
  }
  out[0] = refuse ? 1 : 0;
  if (delay_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
  ::send(client_fd_, out, out_len, MSG_NOSIGNAL);
  if (unplug_in_ > 0 && --unplug_in_ == 0) Unplug();
}

std::string Server::Command(const std::string& line) {
  std::istringstream in(line);
  std::string cmd, arg;
  in >> cmd >> arg;
  uint64_t v = 0;
  if (cmd == "ping") return "ok";
  if (cmd == "unplug") {
    Unplug();
    return "ok";
  }
  if (cmd == "plug") {
    Plug();
    return plugged_ ? "ok" : "error: cannot listen";
  }
  if (cmd == "unplug-after" && ParseNumber(arg, 1u << 30, v)) {
    if (v == 0)
      Unplug();
    else
      unplug_in_ = v;
    return "ok";
  }
  if (cmd == "fail" && ParseNumber(arg, 1u << 30, v) && v > 0) {
    fail_in_ = v;
    return "ok";
  }
  if (cmd == "short" && ParseNumber(arg, 8, v)) {
    short_len_ = static_cast<int>(v);
    return "ok";
  }
  if (cmd == "delay" && ParseNumber(arg, 60000, v)) {
    delay_ms_ = static_cast<int>(v);
    return "ok";
  }
  if (cmd == "serial" && ParseNumber(arg, 0xFFFFFFFFu, v)) {
    module_.set_serial(static_cast<uint32_t>(v));
    return "ok";
  }
  if (cmd == "codes") {
    return std::to_string(module_.code(0)) + " " + std::to_string(module_.code(1)) + " " +
           std::to_string(module_.code(2)) + " " + std::to_string(module_.code(3));
  }
  if (cmd == "count") return std::to_string(packets_);
  return "error: unknown command '" + line + "'";
}

int Server::Run() {
  if (!opt_.trace_path.empty()) {
    trace_ = std::fopen(opt_.trace_path.c_str(), "a");
    if (!trace_) {
      std::fprintf(stderr, "hvmodule-sim: cannot open trace %s: %s\n", opt_.trace_path.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  sigset_t mask;
  sigemptyset(&mask);
  for (int s : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, s);
  ::sigprocmask(SIG_BLOCK, &mask, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  signal_fd_ = ::signalfd(-1, &mask, SFD_CLOEXEC);
  if (signal_fd_ < 0 || !Listen()) {
    std::fprintf(stderr, "hvmodule-sim: cannot listen on %s: %s\n", opt_.socket_path.c_str(),
                 std::strerror(errno));
    return 1;
  }
  if (!opt_.control_path.empty()) {
    control_fd_ = BindListen(opt_.control_path, SOCK_STREAM);
    if (control_fd_ < 0) {
      std::fprintf(stderr, "hvmodule-sim: cannot listen on %s\n", opt_.control_path.c_str());
      return 1;
    }
  }
  if (!opt_.quiet)
    std::printf("hvmodule-sim: %s module, serial %u, on %s\n",
                opt_.variant == Variant::kNPulse ? "n-pulse" : "piezo", module_.serial(),
                opt_.socket_path.c_str());
  std::fflush(stdout);

  std::vector<int> controllers;
  std::vector<std::string> pending;
  while (true) {
    std::vector<pollfd> fds;
    fds.push_back({signal_fd_, POLLIN, 0});
    if (client_fd_ >= 0)
      fds.push_back({client_fd_, POLLIN, 0});
    else if (listen_fd_ >= 0)
      fds.push_back({listen_fd_, POLLIN, 0});
    if (control_fd_ >= 0) fds.push_back({control_fd_, POLLIN, 0});
    for (int c : controllers) fds.push_back({c, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    for (const pollfd& f : fds) {
      if (!f.revents) continue;
      if (f.fd == signal_fd_) {
        signalfd_siginfo si;
        if (::read(signal_fd_, &si, sizeof si) != sizeof si) continue;
        if (si.ssi_signo == SIGUSR1)
          Unplug();
        else if (si.ssi_signo == SIGUSR2)
          Plug();
        else
          return 0;
      } else if (f.fd == client_fd_) {
        ServeClient();
      } else if (f.fd == listen_fd_) {
        Accept();
      } else if (f.fd == control_fd_) {
        int c = ::accept4(control_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          controllers.push_back(c);
          pending.emplace_back();
        }
      } else {
        for (size_t i = 0; i < controllers.size(); ++i) {
          if (controllers[i] != f.fd) continue;
          char buf[512];
          ssize_t n = ::read(f.fd, buf, sizeof buf);
          if (n <= 0 || pending[i].size() > 4096) {
            ::close(f.fd);
            controllers.erase(controllers.begin() + static_cast<long>(i));
            pending.erase(pending.begin() + static_cast<long>(i));
            break;
          }
          pending[i].append(buf, static_cast<size_t>(n));
          size_t nl;
          while ((nl = pending[i].find('\n')) != std::string::npos) {
            std::string answer = Command(pending[i].substr(0, nl)) + "\n";
            pending[i].erase(0, nl + 1);
            ::send(f.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
          }
          break;
        }
      }
    }
  }
}

}  // namespace hv::sim
