#include "sim/server.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

namespace hv::sim {
namespace {

// A decimal number of digits only, at most max.
bool ParseNumber(const std::string& s, uint64_t max, uint64_t& out) {
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v > max) return false;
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
  listen_.Close();
  control_.Close();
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
  listen_ = SocketFile::Listen(opt_.socket_path, SOCK_SEQPACKET, listen_error_);
  return listen_.valid();
}

void Server::EndSession() {
  if (!client_fd_) return;
  client_fd_.Reset();
  Trace("\"close\":true");
}

void Server::Unplug() {
  // The socket file goes first, so that a client that sees its session end
  // can't open a new one any more.
  listen_.Close();
  EndSession();
  plugged_ = false;
  unplug_in_ = 0;
}

void Server::Plug() {
  if (plugged_) return;
  plugged_ = Listen();
}

void Server::Accept() {
  UniqueFd fd(::accept4(listen_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!fd) return;
  client_fd_ = std::move(fd);
  Trace("\"open\":true");
}

void Server::ServeClient() {
  uint8_t buf[64];
  ssize_t n = ::recv(client_fd_.get(), buf, sizeof buf, 0);
  if (n <= 0) {
    EndSession();
    return;
  }
  const std::vector<uint8_t> out = Respond(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
  if (delay_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
  ::send(client_fd_.get(), out.data(), out.size(), MSG_NOSIGNAL);
  if (unplug_in_ > 0 && --unplug_in_ == 0) Unplug();
}

std::vector<uint8_t> Server::Respond(std::span<const uint8_t> request) {
  ++packets_;
  PacketBytes p{};
  std::copy_n(request.begin(), std::min(request.size(), p.size()), p.begin());
  if (trace_) {
    std::string list;
    for (size_t i = 0; i < request.size() && i < 8; ++i) {
      if (i) list += ',';
      list += std::to_string(request[i]);
    }
    Trace("\"packet\":[%s]", list.c_str());
  }
  std::vector<uint8_t> out(1, 0);
  bool refuse = request.size() != 8;
  if (fail_in_ > 0 && --fail_in_ == 0) refuse = true;
  if (!refuse) {
    Answer a = module_.Handle(p);
    if (a.latch) {
      Trace("\"latch\":{\"channel\":%d,\"code\":%d}", a.latch->channel, a.latch->code);
      Show(*a.latch);
    }
    if (a.ok)
      out.insert(out.end(), a.reply.begin(), a.reply.begin() + short_len_);
    else
      refuse = true;
  }
  if (refuse) out.assign(1, 1);
  return out;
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
    return plugged_ ? "ok" : "error: cannot listen: " + listen_error_;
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

bool Server::Start() {
  if (!opt_.trace_path.empty()) {
    trace_ = std::fopen(opt_.trace_path.c_str(), "a");
    if (!trace_) {
      std::fprintf(stderr, "hvmodule-sim: cannot open trace %s: %s\n", opt_.trace_path.c_str(),
                   std::strerror(errno));
      return false;
    }
  }
  sigset_t mask;
  sigemptyset(&mask);
  for (int s : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, s);
  ::sigprocmask(SIG_BLOCK, &mask, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  signal_fd_.Reset(::signalfd(-1, &mask, SFD_CLOEXEC));
  if (!signal_fd_) {
    std::fprintf(stderr, "hvmodule-sim: signalfd: %s\n", std::strerror(errno));
    return false;
  }
  if (!Listen()) {
    std::fprintf(stderr, "hvmodule-sim: cannot listen on %s: %s\n", opt_.socket_path.c_str(),
                 listen_error_.c_str());
    return false;
  }
  if (!opt_.control_path.empty()) {
    std::string why;
    control_ = SocketFile::Listen(opt_.control_path, SOCK_STREAM, why);
    if (!control_) {
      std::fprintf(stderr, "hvmodule-sim: cannot listen on %s: %s\n", opt_.control_path.c_str(),
                   why.c_str());
      return false;
    }
  }
  if (!opt_.quiet)
    std::printf("hvmodule-sim: %s module, serial %u, on %s\n",
                opt_.variant == Variant::kNPulse ? "n-pulse" : "piezo", module_.serial(),
                opt_.socket_path.c_str());
  std::fflush(stdout);
  return true;
}

bool Server::HandleSignal() {
  signalfd_siginfo si;
  if (::read(signal_fd_.get(), &si, sizeof si) != sizeof si) return true;
  if (si.ssi_signo == SIGUSR1) {
    Unplug();
  } else if (si.ssi_signo == SIGUSR2) {
    Plug();
    if (!plugged_)
      std::fprintf(stderr, "hvmodule-sim: cannot listen on %s: %s\n", opt_.socket_path.c_str(),
                   listen_error_.c_str());
  } else {
    return false;
  }
  return true;
}

void Server::AcceptController() {
  // Non-blocking: an answer that doesn't fit the controller's buffer drops
  // the controller instead of stopping the module.
  UniqueFd fd(::accept4(control_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (fd) controllers_.push_back({std::move(fd), {}});
}

bool Server::ServeController(Controller& c) {
  char buf[512];
  ssize_t n = ::read(c.fd.get(), buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) return false;
  std::string answers;
  const bool keep =
      TakeControlInput(c.pending, std::string_view(buf, static_cast<size_t>(n)), answers);
  if (!answers.empty()) {
    ssize_t sent = ::send(c.fd.get(), answers.data(), answers.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent != static_cast<ssize_t>(answers.size())) return false;
  }
  return keep;
}

bool Server::TakeControlInput(std::string& pending, std::string_view input, std::string& answers) {
  pending.append(input);
  size_t nl;
  while ((nl = pending.find('\n')) != std::string::npos) {
    answers += Command(pending.substr(0, nl)) + "\n";
    pending.erase(0, nl + 1);
  }
  return pending.size() <= 4096;  // a line that never ends
}

int Server::Run() {
  if (!Start()) return 1;
  while (true) {
    std::vector<pollfd> fds;
    fds.push_back({signal_fd_.get(), POLLIN, 0});
    if (client_fd_)
      fds.push_back({client_fd_.get(), POLLIN, 0});
    else if (listen_)
      fds.push_back({listen_.fd(), POLLIN, 0});
    if (control_) fds.push_back({control_.fd(), POLLIN, 0});
    for (const Controller& c : controllers_) fds.push_back({c.fd.get(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    for (const pollfd& f : fds) {
      if (!f.revents) continue;
      if (f.fd == signal_fd_.get()) {
        if (!HandleSignal()) return 0;
      } else if (f.fd == client_fd_.get()) {
        ServeClient();
      } else if (f.fd == listen_.fd()) {
        Accept();
      } else if (f.fd == control_.fd()) {
        AcceptController();
      } else {
        std::erase_if(controllers_,
                      [&](Controller& c) { return c.fd.get() == f.fd && !ServeController(c); });
      }
    }
  }
}

}  // namespace hv::sim
