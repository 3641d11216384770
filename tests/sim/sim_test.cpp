// The simulated module, alone and as the far end of the socket backend.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/unique_fd.h"

#include "device/backend_socket.h"
#include "device/protocol/register_protocol.h"
#include "device/session.h"
#include "sim/module.h"
#include "tests/support/device_print.h"
#include "tests/support/file_access.h"
#include "tests/support/temp_env.h"
#include "xdesk/sim_process.h"

namespace hv {
namespace {

using sim::Module;
using sim::TraceEvent;
using sim::Variant;
using xdesk::SimProcess;

PacketBytes Write(uint8_t lsb, uint8_t msb) {
  return {8, 18, 10, 10, lsb, msb, 0, 0};
}

// The high byte of each write carries the strobe in bit 7, the channel in bits 4–5 and the code's
// top four bits in bits 0–3. So Write(188, 138) gives 0x8A: strobe, channel 0, code 0xA·256 + 188
// = 2748.
TEST(SimModule, TakesAWordOverWhenTheStrobeRises) {
  Module m(263, Variant::kNPulse);
  // The strobe is still low here, so the word is only staged and nothing is latched.
  EXPECT_FALSE(m.Handle(Write(188, 10)).latch);
  auto a = m.Handle(Write(188, 138));
  ASSERT_TRUE(a.latch);
  EXPECT_EQ(a.latch->channel, 0);
  EXPECT_EQ(a.latch->code, 2748);
  // The strobe held high takes nothing over again; a new rise does.
  EXPECT_FALSE(m.Handle(Write(0, 128 + 16)).latch);
  EXPECT_EQ(m.code(1), 0);
  EXPECT_FALSE(m.Handle(Write(43, 22)).latch);
  // 150 is 0x96: strobe, channel 1 (0x10), high nibble 6. So the code is 43 + 6·256 = 1579, taken
  // over because the previous write left the strobe low.
  EXPECT_EQ(m.Handle(Write(43, 150)).latch->code, 43 + 6 * 256);
  EXPECT_EQ(m.code(1), 1579);
  // A word with bit 14 set is not a valid word.
  m.Handle(Write(0, 0));
  EXPECT_FALSE(m.Handle(Write(5, 0x80 | 0x40 | 0x20)).latch);
  EXPECT_EQ(m.code(2), 0);
  EXPECT_EQ(m.ChannelValue(0), "1354.875 V");
  EXPECT_EQ(m.ChannelValue(1), "100.012 V");
}

TEST(SimModule, AnswersTheSerialReadAndRefusesForeignHeaders) {
  // The top bit of the serial is set, so the reply must carry all 32 bits unsigned.
  Module m(0x80000107, Variant::kPiezo);
  auto a = m.Handle({8, 18, 11, 10, 0, 0, 0, 0});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(SerialFromReply(a.reply), 0x80000107u);
  // A changed first header byte (65) or second header byte (66) is refused. So is a write whose
  // trailing bytes are not all zero (67), even with the strobe set.
  EXPECT_FALSE(m.Handle({7, 18, 11, 10, 0, 0, 0, 0}).ok);
  EXPECT_FALSE(m.Handle({8, 19, 11, 10, 0, 0, 0, 0}).ok);
  EXPECT_FALSE(m.Handle({8, 18, 10, 10, 0, 0x80, 1, 0}).ok);
  EXPECT_EQ(m.ChannelName(0), "fine piezo");
}

class SimSocket : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so every test gets its own simulator process with
  // serial 263 and the npulse variant.
  SimProcess sim_{HVMODULE_SIM_PATH, {263, "npulse"}};
  std::unique_ptr<DriverConnection> Open() {
    return OpenSocketDevice(sim_.socket_path()).connection;
  }
  // Opens a connection only to learn its cause; the connection itself is dropped at once.
  DeviceCause OpenCause() { return OpenSocketDevice(sim_.socket_path()).status.cause; }
  static bool Send(DriverConnection& c, const PacketBytes& p, Reply& reply, size_t& n) {
    // Zeroing the reply first leaves every byte a short reply does not write at 0, which the test
    // at 140 relies on.
    reply = {};
    return c.Transfer(p, std::span<uint8_t, 8>(reply), n).ok();
  }
  // Why a request failed (kOk: it did not).
  static DeviceCause Cause(DriverConnection& c, const PacketBytes& p) {
    Reply reply;
    size_t n = 0;
    return c.Transfer(p, std::span<uint8_t, 8>(reply), n).cause;
  }
};

TEST_F(SimSocket, ServesSessionsAndTracesThem) {
  ASSERT_TRUE(sim_.ok());
  struct stat st;
  ASSERT_EQ(::stat(sim_.socket_path().c_str(), &st), 0);
  // The module socket is created readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Two sessions do the same work. Each stages channel 0, raises the strobe once, lowers it, then
  // reads the serial: four packets and one latch per session.
  for (int session = 0; session < 2; ++session) {
    auto c = Open();
    ASSERT_TRUE(c);
    Reply r;
    size_t n = 0;
    for (uint8_t msb : {uint8_t{10}, uint8_t{138}, uint8_t{10}})
      ASSERT_TRUE(Send(*c, Write(188, msb), r, n));
    ASSERT_TRUE(Send(*c, {8, 18, 11, 10, 0, 0, 0, 0}, r, n));
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(SerialFromReply(r), 263u);
    c->Close();
  }
  // Both sessions latched 2748 on channel 0; the other three channels were never written.
  EXPECT_EQ(sim_.Control("codes"), "2748 0 0 0");
  // Packets are counted across sessions: 4 + 4.
  EXPECT_EQ(sim_.Control("count"), "8");
  auto trace = sim_.Trace();
  std::vector<TraceEvent::Kind> kinds;
  for (auto& e : trace) kinds.push_back(e.kind);
  // The second session's close may still be on its way; wait for it briefly.
  for (int i = 0; i < 100 && kinds.size() < 14; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    trace = sim_.Trace();
    kinds.clear();
    for (auto& e : trace) kinds.push_back(e.kind);
  }
  using K = TraceEvent::Kind;
  const std::vector<K> one = {K::kOpen,   K::kPacket, K::kPacket, K::kLatch,
                              K::kPacket, K::kPacket, K::kClose};
  std::vector<K> want = one;
  want.insert(want.end(), one.begin(), one.end());
  EXPECT_EQ(kinds, want);
  // Event 0 is the first open, so event 1 is the first packet, byte for byte.
  EXPECT_EQ(trace[1].packet, (std::vector<uint8_t>{8, 18, 10, 10, 188, 10, 0, 0}));
  EXPECT_EQ(trace[3].channel, 0);
  EXPECT_EQ(trace[3].code, 2748);
  // Trace timestamps never go backwards.
  for (size_t i = 1; i < trace.size(); ++i) EXPECT_LE(trace[i - 1].t_us, trace[i].t_us);
}

TEST_F(SimSocket, ShortFailedAndSlowReplies) {
  auto c = Open();
  ASSERT_TRUE(c);
  Reply r;
  size_t n = 0;
  const PacketBytes serial = {8, 18, 11, 10, 0, 0, 0, 0};
  // With "short 1", the reply is cut to a single byte. The rest stays as Send zeroed it.
  EXPECT_EQ(sim_.Control("short 1"), "ok");
  ASSERT_TRUE(Send(*c, serial, r, n));
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(r, (Reply{7, 0, 0, 0, 0, 0, 0, 0}));
  // "short 8" restores full replies; 9 is rejected at 156.
  EXPECT_EQ(sim_.Control("short 8"), "ok");
  // After "fail 2", the first request still succeeds, the second stalls, and the third succeeds
  // again.
  EXPECT_EQ(sim_.Control("fail 2"), "ok");
  EXPECT_TRUE(Send(*c, serial, r, n));
  EXPECT_EQ(Cause(*c, serial), DeviceCause::kStall);
  EXPECT_TRUE(Send(*c, serial, r, n));
  // Slower than the timeout: that request fails. The next one goes over a
  // new connection, so that the late answer (263) is not taken for its own.
  EXPECT_EQ(sim_.Control("delay 150"), "ok");
  EXPECT_EQ(Cause(*c, serial), DeviceCause::kTimeout);
  EXPECT_EQ(sim_.Control("delay 0"), "ok");
  // Changes the serial that later replies report.
  EXPECT_EQ(sim_.Control("serial 99"), "ok");
  EXPECT_TRUE(Send(*c, serial, r, n));
  EXPECT_EQ(SerialFromReply(r), 99u);
  c->Close();
  // Unknown commands are echoed whole in the error, arguments included.
  EXPECT_EQ(sim_.Control("bogus"), "error: unknown command 'bogus'");
  EXPECT_EQ(sim_.Control("short 9"), "error: unknown command 'short 9'");
}

TEST_F(SimSocket, UnplugAndReplug) {
  Reply r;
  size_t n = 0;
  const PacketBytes serial = {8, 18, 11, 10, 0, 0, 0, 0};
  auto c = Open();
  ASSERT_TRUE(c);
  // Lets two more requests through, then unplugs while this session is still open.
  EXPECT_EQ(sim_.Control("unplug-after 2"), "ok");
  EXPECT_TRUE(Send(*c, serial, r, n));
  EXPECT_TRUE(Send(*c, serial, r, n));
  EXPECT_EQ(Cause(*c, serial), DeviceCause::kGone);  // unplugged under the session
  // Once gone, the connection stays gone; it does not recover by itself.
  EXPECT_EQ(Cause(*c, serial), DeviceCause::kGone);
  c->Close();
  // While unplugged the socket file is absent, so opening finds no socket rather than being
  // refused.
  EXPECT_EQ(OpenCause(), DeviceCause::kNoSocket);
  EXPECT_EQ(sim_.Control("plug"), "ok");
  c = Open();
  ASSERT_TRUE(c);
  EXPECT_TRUE(Send(*c, serial, r, n));
  c->Close();
  EXPECT_EQ(sim_.Control("serial 99"), "ok");
  EXPECT_EQ(sim_.Control("unplug"), "ok");
  EXPECT_EQ(OpenCause(), DeviceCause::kNoSocket);
  EXPECT_EQ(sim_.Control("plug"), "ok");
  // The session is given a function that yields the path rather than the path itself. The serial
  // set at 177 survives the unplug and plug in between.
  DeviceSession session([this] { return sim_.socket_path(); });
  session.Open();
  EXPECT_EQ(ReadSerialNumber(session), 99u);
  session.Close();
}

TEST_F(SimSocket, AControllerThatNeverReadsIsDroppedAndHoldsNothingUp) {
  ASSERT_TRUE(sim_.ok());
  UniqueFd ctl(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The strncpy leaves the last byte of sun_path zero, so the copied path stays terminated even
  // when it is too long.
  std::strncpy(addr.sun_path, sim_.control_path().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(ctl.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Commands, and never a read of their answers: once the answers fill the
  // buffers, the simulator drops this controller rather than wait for it.
  std::string lines;
  // About 6000 bytes of commands per send, so the control socket's buffers fill quickly.
  for (int i = 0; i < 1000; ++i) lines += "codes\n";
  bool dropped = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!dropped && std::chrono::steady_clock::now() < end) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that would end the test.
    // MSG_DONTWAIT makes a full buffer return EAGAIN.
    ssize_t n = ::send(ctl.get(), lines.data(), lines.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) dropped = true;
    if (n < 0 && errno == EAGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(dropped);
  // The module and the other controllers are served as before.
  auto c = Open();
  ASSERT_TRUE(c);
  Reply r;
  size_t n = 0;
  EXPECT_TRUE(Send(*c, {8, 18, 11, 10, 0, 0, 0, 0}, r, n));
  EXPECT_EQ(SerialFromReply(r), 263u);
  // The ping goes over a fresh controller connection, showing the control listener still accepts.
  EXPECT_EQ(sim_.Control("ping"), "ok");
}

// Polls through the simulator's faults as they come and go, and its end:
// the observer hears of each change once, not of each poll.
TEST_F(SimSocket, EachChangeOfCauseIsToldOnce) {
  ASSERT_TRUE(sim_.ok());
  std::vector<DeviceCause> told;
  DeviceSession session([this] { return sim_.socket_path(); });
  session.SetObserver([&told](const DeviceReport& r) { told.push_back(r.status.cause); });
  struct Step {
    const char* before;  // a control command before the poll
    const char* during;  // and one between its open and its request
  };
  // Traced against the told list: steps 0–1 tell kOk once, and step 2 tells kNoSocket. Steps 4, 6,
  // 9 and 12 each return to kOk. Steps 5, 7 and 10 tell kStall, kTimeout and kGone. Steps 3, 8 and
  // 13 repeat the cause already told.
  const Step steps[] = {
      {"", ""},       {"", ""}, {"unplug", ""},    {"", ""}, {"plug", ""},
      {"fail 1", ""}, {"", ""}, {"delay 300", ""}, {"", ""}, {"delay 0", ""},
      {"", "unplug"}, {"", ""}, {"plug", ""},      {"", ""},
  };
  for (const Step& step : steps) {
    // An empty command is skipped, so most steps are plain polls.
    if (*step.before) {
      ASSERT_EQ(sim_.Control(step.before), "ok") << step.before;
    }
    session.Open();
    if (*step.during) {
      ASSERT_EQ(sim_.Control(step.during), "ok") << step.during;
    }
    ReadSerialNumber(session);
    session.Close();
  }
  // Killed, it leaves its socket behind with nobody to accept on it. (It
  // is left for the fixture to reap.)
  ::kill(sim_.pid(), SIGKILL);
  siginfo_t info;
  ::waitid(P_PID, static_cast<id_t>(sim_.pid()), &info, WEXITED | WNOWAIT);
  // Two polls against the abandoned socket, both refused, yet kRefused is told only once.
  for (int i = 0; i < 2; ++i) {
    session.Open();
    ReadSerialNumber(session);
    session.Close();
  }
  using C = DeviceCause;
  const std::vector<DeviceCause> want = {C::kOk,       C::kNoSocket, C::kOk,     C::kStall,
                                         C::kOk,       C::kTimeout,  C::kOk,     C::kGone,
                                         C::kNoSocket, C::kOk,       C::kRefused};
  EXPECT_EQ(told, want);
}

// Why a socket does not open, by what stands at its path.
TEST(SocketOpenCauses, SayWhy) {
  test::TempDir dir;
  const std::string d = dir.path();
  // Binds a socket of the given type at path, optionally listening, and returns it so it lives as
  // long as the test.
  auto listener = [](const std::string& path, int type, bool listening) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    if (listening) {
      EXPECT_EQ(::listen(fd.get(), 0), 0);
    }
    return fd;
  };
  test::WriteFile(d + "/file", "not a socket");
  ASSERT_EQ(::mkdir((d + "/folder").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("file", (d + "/link_to_file").c_str()), 0);
  // A relative link, resolved inside the directory, to the socket that is bound but not listening.
  ASSERT_EQ(::symlink("unheard", (d + "/link_to_socket").c_str()), 0);
  UniqueFd unheard = listener(d + "/unheard", SOCK_SEQPACKET, false);
  UniqueFd stream = listener(d + "/stream", SOCK_STREAM, true);
  UniqueFd closed = listener(d + "/closed", SOCK_SEQPACKET, true);
  // Mode 0 on a listening socket makes connecting to it fail for lack of permission rather than
  // refusal.
  ASSERT_EQ(::chmod((d + "/closed").c_str(), 0), 0);
  // A full backlog: connections that nobody accepts, until one is turned away.
  UniqueFd full = listener(d + "/full", SOCK_SEQPACKET, true);
  std::vector<std::unique_ptr<DriverConnection>> waiting;
  for (int i = 0; i < 64; ++i) {
    OpenResult r = OpenSocketDevice(d + "/full");
    if (!r.connection) break;
    waiting.push_back(std::move(r.connection));
  }
  struct Case {
    std::string path;
    DeviceStatus want;
  };
  const Case cases[] = {
      {d + "/none", {DeviceCause::kNoSocket, {}}},
      {d + "/file/below", {DeviceCause::kNoSocket, {}}},
      {d + "/file", {DeviceCause::kNotASocket, "a regular file"}},
      {d + "/folder", {DeviceCause::kNotASocket, "a folder"}},
      {d + "/fifo", {DeviceCause::kNotASocket, "a FIFO"}},
      {d + "/link_to_file", {DeviceCause::kNotASocket, "a regular file"}},
      {d + "/unheard", {DeviceCause::kRefused, {}}},
      {d + "/link_to_socket", {DeviceCause::kRefused, {}}},
      {d + "/full", {DeviceCause::kRefused, "connect: Resource temporarily unavailable"}},
      {d + "/closed", {DeviceCause::kAccessDenied, {}}},
      {d + "/stream", {DeviceCause::kFailed, "connect: Protocol wrong type for socket"}},
      {"/" + std::string(107, 'x'), {DeviceCause::kFailed, "a socket path has at most 107 bytes"}},
  };
  test::NoPermissionOverride held_to_modes;
  for (const Case& c : cases) {
    OpenResult r = OpenSocketDevice(c.path);
    EXPECT_EQ(r.connection, nullptr) << c.path;
    EXPECT_EQ(r.status, c.want) << c.path;
  }
}

int RunSim(std::vector<std::string> args) {
  pid_t pid = ::fork();
  // In the child, argv points into the by-value copies in args, which live until exec. Exit code
  // 127 marks an exec that failed.
  if (pid == 0) {
    std::vector<char*> argv = {const_cast<char*>(HVMODULE_SIM_PATH)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::freopen("/dev/null", "w", stderr);
    ::execv(HVMODULE_SIM_PATH, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A death by signal is reported as -1, a value no exit status takes.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SimCommandLine, RejectsBadArgumentsAndForeignFiles) {
  test::TempDir dir;
  const std::string sock = dir.path() + "/s";
  // Bad or missing arguments exit with 2. A negative serial and one of 2^32 are both out of range
  // for a 32-bit serial.
  EXPECT_EQ(RunSim({}), 2);
  EXPECT_EQ(RunSim({"--socket", sock}), 2);
  EXPECT_EQ(RunSim({"--socket", sock, "--serial", "-1"}), 2);
  EXPECT_EQ(RunSim({"--socket", sock, "--serial", "4294967296"}), 2);
  EXPECT_EQ(RunSim({"--socket", sock, "--serial", "1", "--variant", "x"}), 2);
  EXPECT_EQ(RunSim({"--socket", sock, "--serial", "1", "--bogus", "1"}), 2);
  EXPECT_EQ(RunSim({"--socket", sock, "--serial", "1", "--idle", "1s"}), 2);
  EXPECT_EQ(RunSim({"--socket", sock, "--serial", "1", "--idle", "3600001"}), 2);
  // A regular file in the socket's place is not removed.
  test::WriteFile(sock, "keep me");
  // A regular file in the socket's place is an exit with 1, not a usage error, and the file is
  // kept.
  EXPECT_EQ(RunSim({"--socket", sock, "--serial", "1", "--quiet"}), 1);
  EXPECT_EQ(test::ReadFile(sock), "keep me");
}

TEST(SimCommandLine, SignalsUnplugReplugAndEnd) {
  test::TempDir dir;
  const std::string sock = dir.path() + "/s";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(HVMODULE_SIM_PATH, HVMODULE_SIM_PATH, "--socket", sock.c_str(), "--serial", "5",
            "--quiet", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Polls up to 500 × 5 ms for the socket file to appear or vanish.
  auto wait_for = [&](bool present) {
    struct stat st;
    for (int i = 0; i < 500; ++i) {
      if ((::stat(sock.c_str(), &st) == 0) == present) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  ASSERT_TRUE(wait_for(true));
  ::kill(pid, SIGUSR1);
  EXPECT_TRUE(wait_for(false));
  ::kill(pid, SIGUSR2);
  EXPECT_TRUE(wait_for(true));
  EXPECT_NE(OpenSocketDevice(sock).connection, nullptr);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // SIGTERM is a clean end: exit status 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  struct stat st;
  EXPECT_NE(::stat(sock.c_str(), &st), 0);  // removed at the end
}

}  // namespace
}  // namespace hv
