// hvmodule-sim among others that may confuse or hang it: a second simulator
// on its path, things at the path that are not sockets, clients that never
// read or never send, output that nobody reads, descriptors running out, a
// careless umask. Each runs the real binary; each wait has a bound after
// which the test fails instead of hanging.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "base/unique_fd.h"
#include "device/backend_socket.h"
#include "device/protocol/register_protocol.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"
#include "xdesk/sim_process.h"

namespace hv {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using xdesk::SimProcess;
using namespace std::chrono_literals;

const std::string kSim = HVMODULE_SIM_PATH;
constexpr auto kBound = 20s;  // for anything that ends in milliseconds when all is well
const PacketBytes kSerialRead = {8, 18, 11, 10, 0, 0, 0, 0};

UniqueFd Connect(const std::string& path, int type) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fd.Reset();
  return fd;
}

// A socket of this test's own bound at path: listening, or left dead (closed
// after binding, as a killed program leaves its socket).
UniqueFd BindAt(const std::string& path, int type, bool listen) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
  if (listen && ::listen(fd.get(), 4) != 0) return UniqueFd();
  return fd;
}

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The serial number read from the module at path, with a generous timeout; 0
// when none came.
uint32_t SerialAt(const std::string& path) {
  OpenResult r = OpenSocketDevice(path, 10s);
  if (!r.connection) return 0;
  Reply reply{};
  size_t n = 0;
  if (!r.connection->Transfer(kSerialRead, std::span<uint8_t, 8>(reply), n).ok()) return 0;
  return SerialFromReply(reply);
}

// Latches codes 0, 1, 2, … on channel 1, count of them, one session; false
// at the first request that fails (a simulator that stopped answering).
bool LatchMany(const std::string& path, int count) {
  OpenResult r = OpenSocketDevice(path, 10s);
  if (!r.connection) return false;
  Reply reply{};
  size_t n = 0;
  for (int i = 0; i < count; ++i) {
    const auto code = static_cast<uint16_t>(i % 4096);
    const auto lsb = static_cast<uint8_t>(code & 0xFF);
    const auto msb = static_cast<uint8_t>(0x10 | (code >> 8));  // channel 1
    for (uint8_t m : {msb, static_cast<uint8_t>(msb | 0x80)}) {
      const PacketBytes write = {8, 18, 10, 10, lsb, m, 0, 0};
      if (!r.connection->Transfer(write, std::span<uint8_t, 8>(reply), n).ok()) return false;
    }
  }
  return true;
}

std::string Describe(const std::optional<int>& status) {
  if (!status) return "still running";
  return xdesk::DescribeStatus(*status);
}

bool EndedWithZero(const std::optional<int>& status) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// The figures of a probe go into the test's properties (in the report of
// --gtest_output=json:FILE), for docs/reliability.md.
void Figure(const std::string& name, int64_t value) {
  ::testing::Test::RecordProperty(name, std::to_string(value));
}

int64_t MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               t0)
      .count();
}

// SIGTERM ends the simulator at once, with 0; the time it took is the figure
// `name`.
void EndsPromptly(SimProcess& sim, const std::string& name) {
  const auto t0 = std::chrono::steady_clock::now();
  const auto status = sim.Terminate(kBound);
  Figure(name, MsSince(t0));
  EXPECT_TRUE(EndedWithZero(status)) << Describe(status);
}

// --- Its socket among others ----------------------------------------------

TEST(SimSocketFile, ASecondSimulatorLeavesALiveOneAlone) {
  SimProcess first(kSim, {263, "npulse"});
  ASSERT_TRUE(first.ok());
  const ino_t inode = InodeOf(first.socket_path());
  const auto t0 = std::chrono::steady_clock::now();
  const test::RunResult second =
      test::Run({kSim, "--socket", first.socket_path(), "--serial", "5", "--quiet"}, {}, kBound);
  Figure("second_refused_in_ms", MsSince(t0));
  EXPECT_TRUE(second.ExitedWith(1)) << xdesk::DescribeStatus(second.status);
  EXPECT_THAT(second.err, HasSubstr("another program serves it"));
  // The first's socket is where it was, and it is the first that answers.
  EXPECT_EQ(InodeOf(first.socket_path()), inode);
  EXPECT_EQ(SerialAt(first.socket_path()), 263u);
  EXPECT_EQ(first.Control("ping"), "ok");
}

TEST(SimSocketFile, OfSeveralStartedAtOnceOnOnePathOneServes) {
  test::TempDir dir;
  const std::string path = dir.path() + "/s";
  // A stale socket at the path as well, for all of them to find.
  ASSERT_TRUE(BindAt(path, SOCK_SEQPACKET, false).valid());
  std::vector<std::unique_ptr<test::ChildProcess>> sims;
  for (int i = 0; i < 4; ++i)
    sims.push_back(std::make_unique<test::ChildProcess>(std::vector<std::string>{
        kSim, "--socket", path, "--serial", std::to_string(100 + i), "--quiet"}));
  auto running = [&] {
    int n = 0;
    for (auto& s : sims) n += s->Running();
    return n;
  };
  ASSERT_TRUE(xdesk::WaitUntil([&] { return running() <= 1; }, kBound))
      << running() << " simulators run on one path";
  int serving = -1;
  for (size_t i = 0; i < sims.size(); ++i) {
    if (sims[i]->Running()) {
      serving = static_cast<int>(i);
    } else {
      EXPECT_TRUE(sims[i]->ExitedWith(1)) << sims[i]->Outcome() << ": " << sims[i]->Stderr();
      EXPECT_THAT(sims[i]->Stderr(), HasSubstr("another program serves it"));
    }
  }
  ASSERT_GE(serving, 0) << sims[0]->Stderr();
  EXPECT_EQ(SerialAt(path), static_cast<uint32_t>(100 + serving));
  sims[static_cast<size_t>(serving)]->Signal(SIGTERM);
  ASSERT_TRUE(sims[static_cast<size_t>(serving)]->Wait(kBound));
  EXPECT_EQ(InodeOf(path), 0u);  // its own socket, removed
}

// At its end, and when unplugged, it removes its socket, but not one that
// has taken that path since.
TEST(SimSocketFile, ItRemovesOnlyTheSocketItMade) {
  for (const bool unplug : {false, true}) {
    SCOPED_TRACE(unplug ? "unplugged" : "ended");
    SimProcess sim(kSim, {263, "npulse"});
    ASSERT_TRUE(sim.ok());
    ASSERT_EQ(::unlink(sim.socket_path().c_str()), 0);
    UniqueFd other = BindAt(sim.socket_path(), SOCK_SEQPACKET, true);
    ASSERT_TRUE(other.valid());
    const ino_t inode = InodeOf(sim.socket_path());
    if (unplug) {
      EXPECT_EQ(sim.Control("unplug"), "ok");
      // Plugged back, it finds the path taken and leaves it to the other.
      EXPECT_THAT(sim.Control("plug"),
                  StartsWith("error: cannot listen: another program serves it"));
      EXPECT_EQ(sim.Control("ping"), "ok");
    } else {
      EndsPromptly(sim, "sigterm_to_exit_ms");  // with nothing in its way, for reference
    }
    EXPECT_EQ(InodeOf(sim.socket_path()), inode);
  }
}

TEST(SimSocketFile, AStaleSocketIsReplacedAndRemovedAtTheEnd) {
  test::TempDir dir;
  const std::string path = dir.path() + "/s";
  ASSERT_TRUE(BindAt(path, SOCK_SEQPACKET, false).valid());  // bound, then closed
  test::ChildProcess sim({kSim, "--socket", path, "--serial", "31", "--quiet"});
  EXPECT_TRUE(xdesk::WaitUntil([&] { return SerialAt(path) == 31 || !sim.Running(); }, kBound));
  EXPECT_TRUE(sim.Running()) << sim.Outcome() << ": " << sim.Stderr();
  sim.Signal(SIGTERM);
  ASSERT_TRUE(sim.Wait(kBound));
  EXPECT_TRUE(sim.ExitedWith(0)) << sim.Outcome();
  EXPECT_EQ(InodeOf(path), 0u);
}

// What stands at the path, or how the paths are given, and what it says:
// each refused with its real cause, and nothing at the path changed.
TEST(SimSocketFile, RefusesWhatItMustNotReplaceAndSaysWhy) {
  test::TempDir dir;
  const std::string d = dir.path();
  test::WriteFile(d + "/file", "keep me");
  ASSERT_EQ(::mkdir((d + "/folder").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("file", (d + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (d + "/dangling").c_str()), 0);
  UniqueFd stream = BindAt(d + "/stream", SOCK_STREAM, true);  // alive, of another kind
  UniqueFd bound = BindAt(d + "/bound", SOCK_DGRAM, false);    // alive, not listening
  ASSERT_TRUE(stream.valid() && bound.valid());
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;
  };
  const std::string s = d + "/s";
  const Case cases[] = {
      {{"--socket", d + "/file"}, 1, "a regular file is in the way (not a socket)"},
      {{"--socket", d + "/folder"}, 1, "a folder is in the way (not a socket)"},
      {{"--socket", d + "/fifo"}, 1, "a FIFO is in the way (not a socket)"},
      {{"--socket", d + "/link"}, 1, "a symbolic link is in the way (not a socket)"},
      {{"--socket", d + "/dangling"}, 1, "a symbolic link is in the way (not a socket)"},
      {{"--socket", d + "/stream"}, 1, "another program serves it"},
      {{"--socket", d + "/bound"}, 1, "another program serves it"},
      {{"--socket", d + "/none/s"}, 1, "No such file or directory"},
      {{"--socket", d + "/" + std::string(120, 'x')}, 1, "a socket path has at most 107 bytes"},
      {{"--socket", s, "--control", d + "/file"}, 1, "a regular file is in the way"},
      {{"--socket", s, "--control", s}, 2, "--socket and --control name the same file"},
      {{"--socket", s, "--control", d + "/folder/../s"},
       2,
       "--socket and --control name the same file"},
      {{"--socket", s, "--trace", d + "/./s"}, 2, "--socket and --trace name the same file"},
      {{"--socket", s, "--control", d + "/c", "--trace", d + "/c"},
       2,
       "--control and --trace name the same file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kSim, "--serial", "1", "--quiet"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const std::string what = c.args[1] + (c.args.size() > 2 ? " " + c.args[3] : "");
    const test::RunResult r = test::Run(argv, {}, kBound);
    EXPECT_TRUE(r.ExitedWith(c.code)) << what << ": " << xdesk::DescribeStatus(r.status);
    EXPECT_THAT(r.err, HasSubstr(c.says)) << what;
    EXPECT_THAT(r.err, Not(HasSubstr("Success"))) << what;
  }
  // Nothing at a path it refused was changed, and nothing was left behind.
  EXPECT_EQ(test::ReadFile(d + "/file"), "keep me");
  char target[16] = {};
  EXPECT_EQ(::readlink((d + "/link").c_str(), target, sizeof target - 1), 4);
  EXPECT_EQ(InodeOf(d + "/s"), 0u);
  EXPECT_EQ(InodeOf(d + "/c"), 0u);
  EXPECT_TRUE(Connect(d + "/stream", SOCK_STREAM).valid());
  struct stat st;
  EXPECT_TRUE(::lstat((d + "/fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_TRUE(::lstat((d + "/folder").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// --- Peers and output that would hold it up ---------------------------------

TEST(SimPeers, AModuleClientThatNeverReadsIsDropped) {
  SimProcess sim(kSim, {263, "npulse"});
  ASSERT_TRUE(sim.ok());
  UniqueFd greedy = Connect(sim.socket_path(), SOCK_SEQPACKET);
  ASSERT_TRUE(greedy.valid());
  // Requests, and never a read of their replies, until the simulator drops
  // this client rather than wait for it.
  bool dropped = false;
  int64_t sent = 0;
  const auto end = std::chrono::steady_clock::now() + kBound;
  while (!dropped && std::chrono::steady_clock::now() < end) {
    const ssize_t n =
        ::send(greedy.get(), kSerialRead.data(), kSerialRead.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    sent += n > 0;
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) dropped = true;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{greedy.get(), POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
  }
  EXPECT_TRUE(dropped);
  Figure("requests_sent_before_dropped", sent);
  EXPECT_EQ(sim.Control("ping"), "ok");
  EXPECT_EQ(SerialAt(sim.socket_path()), 263u);
  EndsPromptly(sim, "sigterm_to_exit_ms");
}

TEST(SimPeers, ASessionThatSendsNothingIsEnded) {
  SimProcess::Surroundings idle;
  idle.more_args = {"--idle", "200"};
  SimProcess sim(kSim, {263, "npulse"}, idle);
  ASSERT_TRUE(sim.ok());
  const auto t0 = std::chrono::steady_clock::now();
  UniqueFd silent = Connect(sim.socket_path(), SOCK_SEQPACKET);
  ASSERT_TRUE(silent.valid());
  // The simulator ends the session: the socket reads its end.
  pollfd p{silent.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())), 1);
  Figure("ended_after_ms", MsSince(t0));
  char byte;
  EXPECT_EQ(::recv(silent.get(), &byte, 1, MSG_DONTWAIT), 0);
  // And serves the next one.
  EXPECT_EQ(SerialAt(sim.socket_path()), 263u);
  auto trace = sim.Trace();
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[0].kind, sim::TraceEvent::kOpen);
  EXPECT_EQ(trace[1].kind, sim::TraceEvent::kClose);
}

TEST(SimPeers, ADelayedAnswerHoldsNothingUp) {
  SimProcess sim(kSim, {263, "npulse"});
  ASSERT_TRUE(sim.ok());
  EXPECT_EQ(sim.Control("delay 60000"), "ok");
  UniqueFd waiting = Connect(sim.socket_path(), SOCK_SEQPACKET);
  ASSERT_EQ(::send(waiting.get(), kSerialRead.data(), kSerialRead.size(), MSG_NOSIGNAL), 8);
  ASSERT_TRUE(xdesk::WaitUntil([&] { return sim.Control("count") == "1"; }, kBound));
  EXPECT_EQ(sim.Control("ping"), "ok");
  EndsPromptly(sim, "sigterm_to_exit_ms");
}

// Rereads /proc/PID/stat: the process's user and system time in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;
  long user = 0, system = 0;
  fields >> user >> system;
  return user + system;
}

// Whether every descriptor number below limit is in use in process pid.
bool AllTaken(pid_t pid, int limit) {
  std::vector<bool> taken(static_cast<size_t>(limit));
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    const int fd = std::atoi(e.path().filename().c_str());
    if (fd < limit) taken[static_cast<size_t>(fd)] = true;
  }
  return std::find(taken.begin(), taken.end(), false) == taken.end();
}

TEST(SimPeers, OutOfDescriptorsItWaitsInsteadOfSpinning) {
  SimProcess sim(kSim, {263, "npulse"});
  ASSERT_TRUE(sim.ok());
  ASSERT_EQ(sim.Control("ping"), "ok");  // the controller is in before the descriptors run out
  rlimit was{};
  ASSERT_EQ(::prlimit(sim.pid(), RLIMIT_NOFILE, nullptr, &was), 0);
  const rlimit few{32, was.rlim_max};
  ASSERT_EQ(::prlimit(sim.pid(), RLIMIT_NOFILE, &few, nullptr), 0);
  // Controllers that take every descriptor it may have.
  std::vector<UniqueFd> hogs;
  ASSERT_TRUE(xdesk::WaitUntil(
      [&] {
        if (UniqueFd fd = Connect(sim.control_path(), SOCK_STREAM | SOCK_NONBLOCK))
          hogs.push_back(std::move(fd));
        return AllTaken(sim.pid(), 32);
      },
      kBound));
  UniqueFd waiting = Connect(sim.socket_path(), SOCK_SEQPACKET);
  ASSERT_TRUE(waiting.valid());
  EXPECT_EQ(sim.Control("ping"), "ok");
  // Its processor time while it cannot accept what waits: a loop around a
  // failing accept takes all it gets (dozens of ticks of the 150 in this
  // window, even on a busy machine); one that waits, next to none.
  const long before = CpuTicks(sim.pid());
  const long hz = ::sysconf(_SC_CLK_TCK);
  std::this_thread::sleep_for(1500ms);  // the window measured, not a wait for an event
  const long used = CpuTicks(sim.pid()) - before;
  Figure("cpu_ticks_in_1500_ms", used);
  Figure("ticks_per_s", hz);
  EXPECT_LT(used, hz * 15 / 100) << used << " ticks of processor time in 1.5 s";
  EXPECT_EQ(sim.Control("ping"), "ok");
  // With descriptors free again, the waiting connection is served.
  hogs.clear();
  ASSERT_EQ(::send(waiting.get(), kSerialRead.data(), kSerialRead.size(), MSG_NOSIGNAL), 8);
  pollfd p{waiting.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())), 1);
  uint8_t msg[9] = {};
  ASSERT_EQ(::recv(waiting.get(), msg, sizeof msg, 0), 9);
  Reply reply;
  std::copy(msg + 1, msg + 9, reply.begin());
  EXPECT_EQ(SerialFromReply(reply), 263u);
  ASSERT_EQ(::prlimit(sim.pid(), RLIMIT_NOFILE, &was, nullptr), 0);
  EndsPromptly(sim, "sigterm_to_exit_ms");
}

// 3000 codes latched in one session while its output goes nowhere: each is
// taken, SIGTERM ends it at once, and its last words count what it dropped.
// The figures are named after `figures`.
void ServesAndCountsWhatItDropped(SimProcess& sim, const std::string& err, const std::string& what,
                                  const std::string& figures) {
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(LatchMany(sim.socket_path(), 3000));
  Figure(figures + "_3000_latches_ms", MsSince(t0));
  EXPECT_EQ(sim.Control("codes"), "0 2999 0 0");
  EndsPromptly(sim, figures + "_sigterm_to_exit_ms");
  const std::string said = test::ReadFile(err);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(said, m, std::regex("hvmodule-sim: ([0-9]+) " + what + " dropped")))
      << said;
  Figure(figures + "_dropped", std::stoll(m[1]));
}

// Standard output that nobody reads: a pipe whose reader never reads, and a
// terminal stopped as Ctrl-S stops it. The module is served all the same,
// and at its end it says how many lines it could not show.
TEST(SimPeers, OutputNobodyReadsIsDroppedNotWaitedFor) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "a stopped terminal" : "a pipe nobody reads");
    test::TempDir dir;
    std::string out;
    UniqueFd reader, master, slave;
    if (terminal) {
      master.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
      ASSERT_TRUE(master.valid());
      ASSERT_EQ(::grantpt(master.get()), 0);
      ASSERT_EQ(::unlockpt(master.get()), 0);
      out = ::ptsname(master.get());
      slave.Reset(::open(out.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
      ASSERT_TRUE(slave.valid());
      ASSERT_EQ(::tcflow(slave.get(), TCOOFF), 0);
    } else {
      out = dir.path() + "/out";
      ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
      reader.Reset(::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      ASSERT_TRUE(reader.valid());
      ASSERT_GT(::fcntl(reader.get(), F_SETPIPE_SZ, 4096), 0);
    }
    SimProcess::Surroundings output;
    output.out = out;
    output.err = dir.path() + "/err";
    SimProcess sim(kSim, {263, "npulse"}, output);
    ASSERT_TRUE(sim.ok());
    ASSERT_NO_FATAL_FAILURE(ServesAndCountsWhatItDropped(sim, output.err, "lines of output",
                                                         terminal ? "terminal" : "pipe"));
    if (!terminal) {
      // What came through: the first lines, whole and in order.
      std::string got(4096, '\0');
      const ssize_t n = ::read(reader.get(), got.data(), got.size());
      ASSERT_GT(n, 0);
      got.resize(static_cast<size_t>(n));
      std::istringstream lines(got);
      std::string line;
      std::getline(lines, line);
      EXPECT_EQ(line, "hvmodule-sim: n-pulse module, serial 263, on " + sim.socket_path());
      for (int code = 0; std::getline(lines, line); ++code)
        EXPECT_THAT(line, StartsWith("ch1 driver supply: code " + std::to_string(code) + " = "));
      EXPECT_EQ(got.back(), '\n') << "a line cut short";
    }
  }
}

TEST(SimPeers, ATraceFifoHoldsNothingUp) {
  test::TempDir dir;
  const std::string fifo = dir.path() + "/trace";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nobody reads the FIFO yet: the simulator starts all the same.
  SimProcess::Surroundings traced;
  traced.trace = fifo;
  traced.err = dir.path() + "/err";
  SimProcess sim(kSim, {263, "npulse"}, traced);
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(LatchMany(sim.socket_path(), 1));
  // A reader that comes later finds the trace so far.
  UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.valid());
  std::string got;
  ASSERT_TRUE(xdesk::WaitUntil(
      [&] {
        char buf[4096];
        const ssize_t n = ::read(reader.get(), buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        return got.find("\"latch\":{\"channel\":1,\"code\":0}}\n") != std::string::npos;
      },
      kBound))
      << got;
  EXPECT_THAT(got, StartsWith("{\"t_us\":"));
  // Then it stops reading; the module is served on.
  ServesAndCountsWhatItDropped(sim, traced.err, "trace lines", "fifo");
}

// --- Files it makes, and descriptors it is given --------------------------

TEST(SimFiles, TheTraceIsTheOwnersWhateverTheUmask) {
  struct Case {
    const char* umask;
    mode_t existing;  // 0: no trace file before
    mode_t want;
  };
  const Case cases[] = {{"000", 0, 0600}, {"022", 0, 0600}, {"000", 0640, 0640}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("umask ") + c.umask);
    test::TempDir dir;
    const std::string trace = dir.path() + "/trace", sock = dir.path() + "/s";
    if (c.existing) {
      test::WriteFile(trace, "{}\n");
      ASSERT_EQ(::chmod(trace.c_str(), c.existing), 0);
    }
    test::ChildProcess sim({"/bin/sh", "-c", std::string("umask ") + c.umask + "; exec \"$@\"",
                            "sh", kSim, "--socket", sock, "--serial", "1", "--trace", trace,
                            "--quiet"});
    ASSERT_TRUE(xdesk::WaitUntil([&] { return InodeOf(sock) != 0 || !sim.Running(); }, kBound));
    struct stat st;
    ASSERT_EQ(::stat(trace.c_str(), &st), 0) << sim.Stderr();
    EXPECT_EQ(st.st_mode & 07777, c.want);
    if (c.existing) {
      EXPECT_EQ(test::ReadFile(trace), "{}\n");  // appended to, not emptied
    }
    sim.Signal(SIGTERM);
    EXPECT_TRUE(sim.Wait(kBound));
  }
}

// Started with standard output closed, its first file would become
// descriptor 1 and take what it shows: the trace stays the trace.
TEST(SimFiles, ClosedStandardDescriptorsTakeNothingOfItsOwn) {
  test::TempDir dir;
  const std::string trace = dir.path() + "/trace", sock = dir.path() + "/s";
  for (const char* closing : {">&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closing);
    ::unlink(trace.c_str());
    test::ChildProcess sim({"/bin/sh", "-c", std::string("exec \"$@\" ") + closing, "sh", kSim,
                            "--socket", sock, "--serial", "1", "--trace", trace});
    ASSERT_TRUE(xdesk::WaitUntil([&] { return SerialAt(sock) == 1 || !sim.Running(); }, kBound));
    ASSERT_TRUE(LatchMany(sock, 2)) << sim.Stderr();
    sim.Signal(SIGTERM);
    ASSERT_TRUE(sim.Wait(kBound));
    EXPECT_TRUE(sim.ExitedWith(0)) << sim.Outcome();
    std::istringstream lines(test::ReadFile(trace));
    int latches = 0;
    for (std::string line; std::getline(lines, line);) {
      EXPECT_THAT(line, StartsWith("{\"t_us\":"));
      latches += sim::ParseTraceLine(line).kind == sim::TraceEvent::kLatch;
    }
    EXPECT_EQ(latches, 2);
  }
}

}  // namespace
}  // namespace hv
