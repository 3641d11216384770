// Measures a program as a person starts it: the time from exec to ready,
// its peak memory, and its CPU use while idle.
//
//   startup_measure panel TRACE -- hvpanel...   ready = the end of the first
//                                               poll, read from the simulator's
//                                               trace (same monotonic clock)
//   startup_measure panel TRACE --bus-name NAME -- hvpanel --remote...
//                                               ready = the later of the end
//                                               of the first poll and NAME
//                                               owned on the session bus
//   startup_measure bare -- bare_window         ready = its "ready" line
//
// Prints one line: start_ms=… peak_kib=… idle_cpu_pct=…  (idle over
// HV_IDLE_SECONDS, default 60; 0 skips it), and with --bus-name also
// poll_ms=… and bus_ms=…, the two times ready takes the later of.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QTimer>

#include "sim/trace.h"
#include "xdesk/child.h"

namespace {

using hv::xdesk::NowUs;

long StatusKib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0)
      return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  return -1;
}

// CPU time of a process in seconds, to the nanosecond (the scheduler's own
// account, not the clock-tick counts of /proc/PID/stat).
double CpuSeconds(pid_t pid) {
  double total = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long ns = 0;
    if (in >> ns) total += static_cast<double>(ns) / 1e9;
  }
  return total;
}

// When a name is first owned on the session bus, as the bus tells it while
// the program waits in Wait().
class NameWatch {
 public:
  explicit NameWatch(const QString& name)
      : watcher_(name, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForRegistration) {
    QObject::connect(&watcher_, &QDBusServiceWatcher::serviceRegistered, &watcher_, [this] {
      if (owned_us_ < 0) owned_us_ = NowUs();
    });
  }
  bool connected() const { return QDBusConnection::sessionBus().isConnected(); }
  int64_t owned_us() const { return owned_us_; }
  // Waits for the bus's messages (QtDBus hands them over in this thread).
  static void Wait(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
  }

 private:
  QDBusServiceWatcher watcher_;
  int64_t owned_us_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  int app_argc = 1;  // the arguments are this program's, not Qt's
  QCoreApplication app(app_argc, argv);
  const std::string mode = argv[1];
  int first = 2;
  std::string trace;
  if (mode == "panel") trace = argv[first++];
  std::unique_ptr<NameWatch> name;
  if (first + 2 < argc && std::strcmp(argv[first], "--bus-name") == 0) {
    name = std::make_unique<NameWatch>(QString::fromLocal8Bit(argv[first + 1]));
    if (!name->connected()) {
      std::fprintf(stderr, "no session bus\n");
      return 1;
    }
    first += 2;
  }
  if (first >= argc || std::strcmp(argv[first], "--") != 0) return 2;
  char** cmd = argv + first + 1;
  int out[2];
  if (::pipe(out) != 0) return 1;
  const int64_t t0 = NowUs();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::execvp(cmd[0], cmd);
    ::_exit(127);
  }
  ::close(out[1]);
  int64_t ready = -1;
  if (mode == "bare") {
    char buf[64];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0) ready = NowUs();
  } else {
    // The first poll ends with the close of the session that read the serial.
    for (int i = 0; i < 3000 && (ready < 0 || (name && name->owned_us() < 0)); ++i) {
      bool read_serial = false;
      for (const auto& e : hv::sim::ReadTrace(trace)) {
        if (e.t_us < t0) continue;
        if (e.kind == hv::sim::TraceEvent::kPacket && e.packet.size() > 2 && e.packet[2] == 11)
          read_serial = true;
        if (e.kind == hv::sim::TraceEvent::kClose && read_serial) {
          ready = e.t_us;
          break;
        }
      }
      if (name && (ready < 0 || name->owned_us() < 0))
        NameWatch::Wait(std::chrono::milliseconds(2));
      else if (ready < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  const int64_t poll = ready;
  if (name) ready = name->owned_us() < 0 ? -1 : std::max(ready, name->owned_us());
  if (ready < 0) {
    ::kill(pid, SIGKILL);
    std::fprintf(stderr, "never ready\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int idle_s =
      std::getenv("HV_IDLE_SECONDS") ? std::atoi(std::getenv("HV_IDLE_SECONDS")) : 60;
  double idle_pct = -1;
  if (idle_s > 0) {
    const double c0 = CpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(idle_s));
    idle_pct = 100.0 * (CpuSeconds(pid) - c0) / idle_s;
  }
  const long peak = StatusKib(pid, "VmHWM:");
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::printf("start_ms=%.1f peak_kib=%ld idle_cpu_pct=%.3f",
              static_cast<double>(ready - t0) / 1000.0, peak, idle_pct);
  if (name)
    std::printf(" poll_ms=%.1f bus_ms=%.1f", static_cast<double>(poll - t0) / 1000.0,
                static_cast<double>(name->owned_us() - t0) / 1000.0);
  std::printf("\n");
  return 0;
}
