// hvmodule-sim's server: the far end of the socket backend. It plays the
// module behind the USB I/O chip, serving one session after another, with
// faults that tests and demonstrations can switch on.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "sim/line_output.h"
#include "sim/module.h"
#include "sim/socket_file.h"

namespace hv::sim {

// A session that sends no request for this long is ended, so that a client
// that connects and then says nothing can't hold the module for ever. The
// panel's sessions send their requests back to back, each answered or
// given up within 100 ms.
inline constexpr int kIdleTimeoutMs = 10000;

struct ServerOptions {
  std::string socket_path;
  std::string control_path;  // optional: a stream socket taking fault commands
  std::string trace_path;    // optional: one JSON object per line
  uint32_t serial = 0;
  Variant variant = Variant::kNPulse;
  bool quiet = false;
  int idle_timeout_ms = kIdleTimeoutMs;  // 0: a session may be idle for ever
};

// Control commands, one per line; each is answered with one line ("ok", a
// result, or "error: ..."):
//   unplug | plug          take the module away / bring it back
//   unplug-after K         serve K more packets, then unplug
//   fail K                 refuse the K-th packet from now (1 = the next)
//   short N                answer with N reply bytes (0..8) from now on
//   delay MS               wait MS milliseconds before each answer
//   serial N               answer the serial-number read with N
//   codes                  the four channels' codes: "c0 c1 c2 c3"
//   count                  packets received so far
//   ping                   "ok"
// SIGUSR1 unplugs, SIGUSR2 plugs back in; SIGTERM, SIGINT, SIGHUP end it.
//
// Nothing holds the server up: a controller or a module client that doesn't
// read its answers is dropped once its socket buffer is full, a session that
// sends nothing is ended after the idle timeout, an answer told to wait
// (delay) waits without stopping anything else, output that nobody reads
// is dropped beyond a bound (and counted at the end), and when descriptors
// run out it tries again every 100 ms instead of spinning.
class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  // Serves until a terminating signal; returns the exit status.
  int Run();
  // Handles one command line and returns the answer (no line end).
  std::string Command(const std::string& line);
  // Handles one request message of the socket and returns the reply message:
  // a status byte (0 success, 1 refused) and 0 to 8 reply bytes.
  std::vector<uint8_t> Respond(std::span<const uint8_t> request);
  // Takes bytes a controller sent, after the part of a line it sent before
  // (pending), and appends the answer to each whole line to answers. False
  // when a line grows beyond what a command can be.
  bool TakeControlInput(std::string& pending, std::string_view input, std::string& answers);

 private:
  // A connection to the control socket, with the part of a line it has sent.
  struct Controller {
    UniqueFd fd;
    std::string pending;
  };

  bool Start();
  bool Listen();
  void Unplug();
  void Plug();
  void Accept();
  void EndSession();
  void ServeClient();
  // Sends the answer that waits for the client.
  void SendReply();
  // Handles a signal; false when the server must end.
  bool HandleSignal();
  void AcceptController();
  // Reads what a controller sent and answers each whole line; false when
  // the controller is gone or must be dropped.
  bool ServeController(Controller& c);
  // After accept failed: out of descriptors (or memory), waits a while.
  void PauseAccepting(int error);
  // The poll timeout until the next thing due (-1: none).
  int Timeout(int64_t now_us) const;
  // Does what is due at now_us: a delayed answer, the idle timeout.
  void DoWhatIsDue(int64_t now_us);
  // What is left at the end: the session's close, the sockets, what waits
  // to be written, and a line on what was dropped.
  void Finish();
  void Trace(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void Show(const Latch& l);
  void Say(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  int64_t NowUs() const;

  ServerOptions opt_;
  Module module_;
  LineOutput trace_, out_, err_;
  SocketFile listen_, control_;
  UniqueFd client_fd_, signal_fd_;
  std::vector<Controller> controllers_;
  bool plugged_ = true;
  std::string listen_error_;  // why the module socket could not be made
  uint64_t packets_ = 0;
  uint64_t fail_in_ = 0, unplug_in_ = 0;
  int short_len_ = 8;
  int delay_ms_ = 0;
  bool tty_ = false;
  std::vector<uint8_t> reply_;  // an answer that waits for its time
  bool reply_waits_ = false;
  int64_t reply_due_us_ = 0;
  int64_t last_heard_us_ = 0;           // of the client: accepted, asked or answered
  int64_t accept_paused_until_us_ = 0;  // 0: accepting
  bool descriptors_changed_ = false;    // in this round of the loop
  bool pause_told_ = false;             // the pause in accepting is told once
  bool finished_ = false;
};

}  // namespace hv::sim
