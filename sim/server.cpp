/*
 * Runs the simulated module as a single-threaded poll loop. Run calls Start, then each round does
 * timed work that is due, builds the poll set afresh from the current state and dispatches the
 * descriptors that are ready. The device socket serves one client at a time; each packet is
 * answered through Respond and Module, at once or after a delay, and the client is not read while
 * its answer waits. Control connections send newline-ended commands that unplug, plug, inject
 * refusals, shorten or delay answers, and SIGUSR1 and SIGUSR2 unplug and plug too. All output goes
 * through LineOutput, so a stalled reader never stops the loop, and Finish reports what was
 * dropped.
 */
#include "sim/server.h"

#include <fcntl.h>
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
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

namespace hv::sim {
namespace {

// How long accepting rests when descriptors (or memory) have run out.
constexpr int64_t kAcceptPauseUs = 100000;

// A decimal number of digits only, at most max.
bool ParseNumber(const std::string& s, uint64_t max, uint64_t& out) {
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // "5x" fails on end, "60001" for delay fails on max, and from_chars refuses a sign for this
  // unsigned type.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v > max) return false;
  out = v;
  return true;
}

std::string VFormat(const char* fmt, va_list ap) {
  va_list again;
  va_copy(again, ap);
  // A va_list can be walked only once, so a copy measures the length; the second pass writes n
  // bytes plus the NUL into the string's terminator slot, and n <= 0 gives an empty string.
  const int n = std::vsnprintf(nullptr, 0, fmt, again);
  va_end(again);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  std::vsnprintf(s.data(), s.size() + 1, fmt, ap);
  return s;
}

__attribute__((format(printf, 1, 2))) std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = VFormat(fmt, ap);
  va_end(ap);
  return s;
}

// Opens the trace to append to, created 0600 whatever the umask, without
// waiting for anything: a FIFO is opened for reading as well, so that the
// open needn't wait for a reader and what nobody reads yet waits in it.
UniqueFd OpenTrace(const std::string& path, std::string& why) {
  const int flags = O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // Opening a FIFO read-write makes this process a reader, so the non-blocking open can't fail
  // with ENXIO for want of one.
  if (exists && S_ISFIFO(st.st_mode)) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | flags, 0600));
    if (fd) return fd;
  }
  UniqueFd fd(::open(path.c_str(), O_WRONLY | flags, 0600));
  if (!fd) {
    const int error = errno;
    // ENXIO comes from a non-blocking write-only open of a FIFO nobody reads, or of a socket file.
    if (error == ENXIO && exists && S_ISFIFO(st.st_mode))
      why = "no program reads this FIFO";
    else if (error == ENXIO && exists && S_ISSOCK(st.st_mode))
      why = "a socket is in the way (not a file)";
    else
      why = std::strerror(error);
  }
  return fd;
}

// "standard output was not being read", "the trace: Broken pipe", …
std::string WhyDropped(const LineOutput& out, const std::string& name) {
  if (out.error()) return name + ": " + std::strerror(out.error());
  return name + " was not being read";
}

}  // namespace

Server::Server(ServerOptions options)
    : opt_(std::move(options)), module_(opt_.serial, opt_.variant) {
  // tty_ chooses Show's form: one status line redrawn in place, or one line per latch.
  tty_ = !opt_.quiet && ::isatty(STDOUT_FILENO);
}

Server::~Server() {
  Finish();
}

int64_t Server::NowUs() const {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // The monotonic clock keeps the reply delay, idle and pause deadlines apart from changes to the
  // wall clock.
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void Server::Trace(const char* fmt, ...) {
  if (!trace_.active()) return;
  // Formatted in place, as a trace line is written for every packet; one
  // that doesn't fit is formatted again at its length.
  const long long now = NowUs();
  char line[256];
  const int head = std::snprintf(line, sizeof line, "{\"t_us\":%lld,", now);
  va_list ap;
  va_start(ap, fmt);
  const int body = std::vsnprintf(line + head, sizeof line - static_cast<size_t>(head), fmt, ap);
  va_end(ap);
  size_t size = static_cast<size_t>(head) + static_cast<size_t>(std::max(body, 0));
  // vsnprintf returns the full length even when cut off, so an overlong body lands here as too
  // large: a 20-byte head and a 240-byte body give 260 and take the path below.
  if (size + 2 < sizeof line) {
    line[size++] = '}';
    line[size++] = '\n';
    trace_.Put(std::string_view(line, size));
    return;
  }
  va_start(ap, fmt);
  const std::string what = VFormat(fmt, ap);
  va_end(ap);
  trace_.Put(std::string(line, static_cast<size_t>(head)) + what + "}\n");
}

void Server::Say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  err_.Put(VFormat(fmt, ap));
  va_end(ap);
}

void Server::Show(const Latch& l) {
  if (opt_.quiet) return;
  std::string shown;
  if (tty_) {
    // Carriage return, then erase to the end of the line: the four channels are redrawn on the
    // same terminal line, with no newline.
    shown = "\r\033[K";
    for (int c = 0; c < 4; ++c)
      shown += Format("%s%s %d (%s)", c ? " | " : "", module_.ChannelName(c).c_str(),
                      module_.code(c), module_.ChannelValue(c).c_str());
  } else {
    shown = Format("ch%d %s: code %d = %s\n", l.channel, module_.ChannelName(l.channel).c_str(),
                   l.code, module_.ChannelValue(l.channel).c_str());
  }
  out_.Put(std::move(shown));
}

bool Server::Listen() {
  // The listening descriptor may now have another number, so the current poll pass must stop.
  listen_ = SocketFile::Listen(opt_.socket_path, SOCK_SEQPACKET, listen_error_);
  descriptors_changed_ = true;
  return listen_.valid();
}

void Server::EndSession() {
  // Without a client nothing happens, so "close" is traced only for a real session.
  if (!client_fd_) return;
  client_fd_.Reset();
  reply_waits_ = false;
  descriptors_changed_ = true;
  Trace("\"close\":true");
}

void Server::Unplug() {
  // The socket file goes first, so that a client that sees its session end
  // can't open a new one any more.
  listen_.Close();
  EndSession();
  plugged_ = false;
  // A countdown set by unplug-after does not survive into the next plug.
  unplug_in_ = 0;
  descriptors_changed_ = true;
}

void Server::Plug() {
  if (plugged_) return;
  // Plugging while plugged does nothing; listen_error_ keeps the reason for the control answer and
  // the SIGUSR2 message.
  plugged_ = Listen();
}

void Server::PauseAccepting(int error) {
  // Anything else (a connection that gave up before it was taken) leaves
  // nothing to wait for.
  if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM) return;
  // Run polls neither the device socket nor the control socket until this time passes; pause_told_
  // keeps the message to one until an accept succeeds again.
  accept_paused_until_us_ = NowUs() + kAcceptPauseUs;
  if (!pause_told_)
    Say("hvmodule-sim: cannot accept a connection: %s; trying again every %d ms\n",
        std::strerror(error), static_cast<int>(kAcceptPauseUs / 1000));
  pause_told_ = true;
}

void Server::Accept() {
  // Called only while no client is connected, since Run polls the listening socket only then.
  UniqueFd fd(::accept4(listen_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd) {
    PauseAccepting(errno);
    return;
  }
  pause_told_ = false;
  client_fd_ = std::move(fd);
  last_heard_us_ = NowUs();
  descriptors_changed_ = true;
  Trace("\"open\":true");
}

void Server::ServeClient() {
  uint8_t buf[64];
  // A packet longer than 64 bytes is cut short here; Respond refuses any size other than 8.
  const ssize_t n = ::recv(client_fd_.get(), buf, sizeof buf, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // 0 means the client closed; any other error also ends the session.
  if (n <= 0) {
    EndSession();
    return;
  }
  last_heard_us_ = NowUs();
  // The answer waits in reply_; meanwhile Run polls the client with no events, so no new request
  // is read.
  reply_ = Respond(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
  reply_waits_ = true;
  // With delay 250 and a request at 1000000 us, the answer is due at 1250000 us.
  reply_due_us_ = last_heard_us_ + int64_t{delay_ms_} * 1000;
  if (delay_ms_ == 0) SendReply();
}

void Server::SendReply() {
  reply_waits_ = false;
  const ssize_t sent =
      ::send(client_fd_.get(), reply_.data(), reply_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // The idle clock restarts from the answer, so the delay is not counted as idleness.
  last_heard_us_ = NowUs();
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    // Its socket is full of answers it hasn't read: it is not waiting for them.
    Say("hvmodule-sim: session ended: the client does not read its answers\n");
    EndSession();
  }
  // unplug_in_ counts answers: "unplug-after 3" unplugs right after the third answer from then on.
  if (unplug_in_ > 0 && --unplug_in_ == 0) Unplug();
}

std::vector<uint8_t> Server::Respond(std::span<const uint8_t> request) {
  ++packets_;
  PacketBytes p{};
  // A shorter request is padded with zeros; the trace shows up to 8 of the bytes as received.
  std::copy_n(request.begin(), std::min(request.size(), p.size()), p.begin());
  if (trace_.active()) {
    std::string list;
    for (size_t i = 0; i < request.size() && i < 8; ++i) {
      if (i) list += ',';
      list += std::to_string(request[i]);
    }
    Trace("\"packet\":[%s]", list.c_str());
  }
  // A status byte comes first: 0 for answered, 1 for refused.
  std::vector<uint8_t> out(1, 0);
  bool refuse = request.size() != 8;
  // "fail 3" refuses the third packet from now, once; Module never sees it, so no code latches and
  // the strobe state stays.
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
  // A known command with a bad argument ends here too.
  return "error: unknown command '" + line + "'";
}

bool Server::Start() {
  ::signal(SIGPIPE, SIG_IGN);
  // Standard error comes first, so Say works for every failure below.
  err_ = LineOutput::Shared(STDERR_FILENO);
  if (!opt_.quiet) out_ = LineOutput::Shared(STDOUT_FILENO);
  if (!opt_.trace_path.empty()) {
    std::string why;
    UniqueFd fd = OpenTrace(opt_.trace_path, why);
    if (!fd) {
      Say("hvmodule-sim: cannot open trace %s: %s\n", opt_.trace_path.c_str(), why.c_str());
      return false;
    }
    trace_ = LineOutput::Owned(std::move(fd));
  }
  sigset_t mask;
  sigemptyset(&mask);
  // Blocked signals are read from signalfd as poll events; SIGTERM, SIGINT and SIGHUP end the loop
  // through HandleSignal.
  for (int s : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, s);
  ::sigprocmask(SIG_BLOCK, &mask, nullptr);
  signal_fd_.Reset(::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signal_fd_) {
    Say("hvmodule-sim: signalfd: %s\n", std::strerror(errno));
    return false;
  }
  // The device socket must come up at start; a failed later Plug is only reported.
  if (!Listen()) {
    Say("hvmodule-sim: cannot listen on %s: %s\n", opt_.socket_path.c_str(), listen_error_.c_str());
    return false;
  }
  if (!opt_.control_path.empty()) {
    std::string why;
    control_ = SocketFile::Listen(opt_.control_path, SOCK_STREAM, why);
    if (!control_) {
      Say("hvmodule-sim: cannot listen on %s: %s\n", opt_.control_path.c_str(), why.c_str());
      return false;
    }
  }
  if (!opt_.quiet)
    out_.Put(Format("hvmodule-sim: %s module, serial %u, on %s\n",
                    opt_.variant == Variant::kNPulse ? "n-pulse" : "piezo", module_.serial(),
                    opt_.socket_path.c_str()));
  return true;
}

bool Server::HandleSignal() {
  signalfd_siginfo si;
  // A short read counts as nothing to do, and the loop goes on.
  if (::read(signal_fd_.get(), &si, sizeof si) != sizeof si) return true;
  if (si.ssi_signo == SIGUSR1) {
    Unplug();
  } else if (si.ssi_signo == SIGUSR2) {
    Plug();
    if (!plugged_)
      Say("hvmodule-sim: cannot listen on %s: %s\n", opt_.socket_path.c_str(),
          listen_error_.c_str());
  } else {
    // The remaining signals of the mask (TERM, INT, HUP) stop Run.
    return false;
  }
  return true;
}

void Server::AcceptController() {
  // Non-blocking: an answer that doesn't fit the controller's buffer drops
  // the controller instead of stopping the module.
  UniqueFd fd(::accept4(control_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd) {
    PauseAccepting(errno);
    return;
  }
  pause_told_ = false;
  controllers_.push_back({std::move(fd), {}});
  descriptors_changed_ = true;
}

bool Server::ServeController(Controller& c) {
  char buf[512];
  ssize_t n = ::read(c.fd.get(), buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  // End of file or an error: the caller removes the controller.
  if (n <= 0) return false;
  std::string answers;
  const bool keep =
      TakeControlInput(c.pending, std::string_view(buf, static_cast<size_t>(n)), answers);
  if (!answers.empty()) {
    ssize_t sent = ::send(c.fd.get(), answers.data(), answers.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A partial or failed send drops the controller instead of leaving half an answer.
    if (sent != static_cast<ssize_t>(answers.size())) return false;
  }
  return keep;
}

bool Server::TakeControlInput(std::string& pending, std::string_view input, std::string& answers) {
  pending.append(input);
  size_t nl;
  while ((nl = pending.find('\n')) != std::string::npos) {
    // Complete lines are answered in order, and all answers go out in one send.
    answers += Command(pending.substr(0, nl)) + "\n";
    pending.erase(0, nl + 1);
  }
  // For example 5000 bytes without a newline drop the controller.
  return pending.size() <= 4096;  // a line that never ends
}

void Server::DoWhatIsDue(int64_t now_us) {
  if (client_fd_ && reply_waits_ && now_us >= reply_due_us_) SendReply();
  const int64_t idle_us = int64_t{opt_.idle_timeout_ms} * 1000;
  // Idleness counts only while no answer waits; an idle timeout of 0 turns it off.
  if (client_fd_ && !reply_waits_ && idle_us > 0 && now_us - last_heard_us_ >= idle_us) {
    Say("hvmodule-sim: session ended: no request for %d ms\n", opt_.idle_timeout_ms);
    EndSession();
  }
  if (accept_paused_until_us_ && now_us >= accept_paused_until_us_) accept_paused_until_us_ = 0;
}

int Server::Timeout(int64_t now_us) const {
  int64_t due = -1;
  auto consider = [&due](int64_t t) { due = due < 0 ? t : std::min(due, t); };
  // Only one deadline of the session counts: the idle check waits while an answer waits.
  if (client_fd_ && reply_waits_)
    consider(reply_due_us_);
  else if (client_fd_ && opt_.idle_timeout_ms > 0)
    consider(last_heard_us_ + int64_t{opt_.idle_timeout_ms} * 1000);
  if (accept_paused_until_us_) consider(accept_paused_until_us_);
  if (due < 0) return -1;
  // Rounded up: woken early, the loop would only go round again.
  return static_cast<int>(std::clamp<int64_t>((due - now_us + 999) / 1000, 0, INT_MAX));
}

void Server::Finish() {
  // Finish runs at the end of Run and again from the destructor; the second call does nothing.
  if (finished_) return;
  finished_ = true;
  EndSession();
  listen_.Close();
  control_.Close();
  controllers_.clear();
  // Abandoned before counting, so lines still waiting count as dropped; err_ is only flushed, so
  // the reports below can still go out.
  trace_.Abandon();
  out_.Abandon();
  if (out_.dropped())
    Say("hvmodule-sim: %llu lines of output dropped (%s)\n",
        static_cast<unsigned long long>(out_.dropped()),
        WhyDropped(out_, "standard output").c_str());
  if (trace_.dropped())
    Say("hvmodule-sim: %llu trace lines dropped (%s)\n",
        static_cast<unsigned long long>(trace_.dropped()),
        WhyDropped(trace_, opt_.trace_path).c_str());
  err_.Flush();
}

int Server::Run() {
  if (!Start()) {
    err_.Flush();
    return 1;
  }
  int status = 0;
  for (bool running = true; running;) {
    DoWhatIsDue(NowUs());
    std::vector<pollfd> fds;
    fds.push_back({signal_fd_.get(), POLLIN, 0});
    // One pause holds back both the device and the control sockets.
    const bool accepting = accept_paused_until_us_ == 0;
    // A client whose answer waits is watched only for its end.
    if (client_fd_)
      fds.push_back({client_fd_.get(), static_cast<short>(reply_waits_ ? 0 : POLLIN), 0});
    else if (listen_ && accepting)
      fds.push_back({listen_.fd(), POLLIN, 0});
    if (control_ && accepting) fds.push_back({control_.fd(), POLLIN, 0});
    for (const Controller& c : controllers_) fds.push_back({c.fd.get(), POLLIN, 0});
    for (const LineOutput* o : {&out_, &err_, &trace_})
      if (o->waiting_fd() >= 0) fds.push_back({o->waiting_fd(), POLLOUT, 0});
    if (::poll(fds.data(), fds.size(), Timeout(NowUs())) < 0) {
      if (errno == EINTR) continue;
      Say("hvmodule-sim: poll: %s\n", std::strerror(errno));
      status = 1;
      break;
    }
    // Any handler that opens or closes a descriptor sets this again.
    descriptors_changed_ = false;
    for (const pollfd& f : fds) {
      // Once a descriptor was opened or closed, a number further on may
      // stand for another one: the rest waits for the next poll.
      if (descriptors_changed_) break;
      if (!f.revents) continue;
      if (f.fd == signal_fd_.get()) {
        running = HandleSignal();
        if (!running) break;
      } else if (f.events == POLLOUT) {
        out_.Flush();
        err_.Flush();
        trace_.Flush();
      } else if (f.fd == client_fd_.get()) {
        if (reply_waits_)
          SendReply();  // the client is gone: its answer goes nowhere now
        else
          ServeClient();
      } else if (f.fd == listen_.fd()) {
        Accept();
      } else if (f.fd == control_.fd()) {
        AcceptController();
      } else {
        const size_t before = controllers_.size();
        // ServeController runs only for the matching controller, which is removed when it closes
        // or fails.
        std::erase_if(controllers_,
                      [&](Controller& c) { return c.fd.get() == f.fd && !ServeController(c); });
        descriptors_changed_ = controllers_.size() != before;
      }
    }
  }
  // Closes every descriptor and reports what was dropped, the same for a signal and for a poll
  // failure.
  Finish();
  return status;
}

}  // namespace hv::sim
