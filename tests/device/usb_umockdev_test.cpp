// The libusb backend through real libusb against an emulated USB I/O chip:
// umockdev puts a usbfs device in front of libusb, and this test answers its
// requests as a scripted conversation. Runs under umockdev-wrapper.
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/backend_usb.h"
#include "device/protocol/register_protocol.h"
#include "device/session.h"
#include "panel/panel.h"
#include "panel/testing/memory_settings.h"
#include "panel/testing/virtual_clock.h"
#include "sim/module.h"
#include "tests/support/device_print.h"
#include "tests/support/file_access.h"
#include "tests/support/panel_rig.h"

namespace hv {
namespace {

constexpr const char* kDevNode = "/dev/bus/usb/001/002";
constexpr const char* kSysPath = "/sys/devices/usb1/1-1";

// The chip as this test plays it.
struct EmulatedChip {
  enum Mode { kAnswer, kStall, kGone, kSilent, kIoError };
  std::mutex mu;
  Mode mode = kAnswer;
  std::deque<Mode> script;  // the modes of the next requests, before mode again
  int gone_submits = 0;     // requests refused as by a removed device
  // The module behind the chip, when there is one: it takes the vendor
  // requests and makes their replies.
  std::optional<sim::Module> module;
  Reply reply{};
  int reply_len = 8;
  std::string serial = "A0263";
  std::vector<UsbSetup> setups;  // every control request, in order
  int unexpected = 0;
  struct Pending {
    UMockdevIoctlData* urb;
    int status;
    bool ready;
  };
  std::deque<Pending> pending;
};

// The data stage for a request: standard string descriptors for the serial
// number, the scripted reply for the chip's vendor requests.
std::vector<uint8_t> DataFor(EmulatedChip& chip, const UsbSetup& s) {
  if (s.bmRequestType == 0x80 && s.bRequest == 6 && (s.wValue >> 8) == 3) {
    if ((s.wValue & 0xFF) == 0) return {4, 3, 0x09, 0x04};  // language: en-US
    std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * chip.serial.size()), 3};
    for (char c : chip.serial) {
      d.push_back(static_cast<uint8_t>(c));
      d.push_back(0);
    }
    return d;
  }
  if (chip.module && s.bmRequestType == 0xC8) {
    const PacketBytes packet = {8,
                                s.bRequest,
                                static_cast<uint8_t>(s.wValue),
                                static_cast<uint8_t>(s.wValue >> 8),
                                static_cast<uint8_t>(s.wIndex),
                                static_cast<uint8_t>(s.wIndex >> 8),
                                0,
                                0};
    const Reply r = chip.module->Handle(packet).reply;
    return std::vector<uint8_t>(r.begin(), r.end());
  }
  return std::vector<uint8_t>(chip.reply.begin(), chip.reply.begin() + chip.reply_len);
}

gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
  auto& chip = *static_cast<EmulatedChip*>(user);
  std::lock_guard<std::mutex> lock(chip.mu);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  GError* err = nullptr;
  switch (umockdev_ioctl_client_get_request(client)) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), &err);
      if (caps) std::memset(caps->data, 0, sizeof(uint32_t));
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    case USBDEVFS_SUBMITURB: {
      EmulatedChip::Mode mode = chip.mode;
      if (!chip.script.empty()) {
        mode = chip.script.front();
        chip.script.pop_front();
      }
      if (mode == EmulatedChip::kGone) {
        ++chip.gone_submits;
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
      }
      UMockdevIoctlData* urb_data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &err);
      if (!urb_data) {
        ++chip.unexpected;
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return TRUE;
      }
      auto* urb = reinterpret_cast<usbdevfs_urb*>(urb_data->data);
      UMockdevIoctlData* buf = umockdev_ioctl_data_resolve(
          urb_data, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), &err);
      if (!buf || urb->buffer_length < 8) {
        ++chip.unexpected;
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return TRUE;
      }
      const uint8_t* b = buf->data;
      UsbSetup s{b[0], b[1], static_cast<uint16_t>(b[2] | b[3] << 8),
                 static_cast<uint16_t>(b[4] | b[5] << 8), static_cast<uint16_t>(b[6] | b[7] << 8)};
      chip.setups.push_back(s);
      int status = 0;
      if (mode == EmulatedChip::kStall || mode == EmulatedChip::kIoError) {
        status = mode == EmulatedChip::kStall ? -EPIPE : -EPROTO;
        urb->actual_length = 0;
      } else if (mode == EmulatedChip::kAnswer) {
        std::vector<uint8_t> d = DataFor(chip, s);
        size_t n = std::min<size_t>(d.size(), s.wLength);
        std::memcpy(buf->data + 8, d.data(), n);
        urb->actual_length = static_cast<int>(n);
      }
      urb->status = status;
      chip.pending.push_back(
          {umockdev_ioctl_data_ref(urb_data), status, mode != EmulatedChip::kSilent});
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    case USBDEVFS_REAPURBNDELAY: {
      for (auto it = chip.pending.begin(); it != chip.pending.end(); ++it) {
        if (!it->ready) continue;
        auto* urb = reinterpret_cast<usbdevfs_urb*>(it->urb->data);
        urb->status = it->status;
        UMockdevIoctlData* done = it->urb;
        chip.pending.erase(it);
        // The argument points at the client's URB pointer; aim that at the URB.
        UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &err);
        if (slot) umockdev_ioctl_data_set_ptr(slot, 0, done);
        umockdev_ioctl_client_complete(client, 0, 0);
        umockdev_ioctl_data_unref(done);
        return TRUE;
      }
      umockdev_ioctl_client_complete(client, -1, EAGAIN);
      return TRUE;
    }
    case USBDEVFS_DISCARDURB: {
      // The argument is the URB's address in the client.
      gulong addr = 0;
      std::memcpy(&addr, arg->data,
                  std::min<size_t>(sizeof addr, static_cast<size_t>(arg->data_len)));
      for (auto& p : chip.pending) {
        if (p.urb->client_addr == addr) {
          p.status = -ENOENT;
          p.ready = true;
          reinterpret_cast<usbdevfs_urb*>(p.urb->data)->actual_length = 0;
        }
      }
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    default:
      ++chip.unexpected;
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return TRUE;
  }
}

class UsbBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed_ = umockdev_testbed_new();
    GError* err = nullptr;
    const char* description =
        "P: /devices/usb1/1-1\n"
        "N: bus/usb/001/002\n"
        "E: SUBSYSTEM=usb\n"
        "E: DEVTYPE=usb_device\n"
        "E: DEVNAME=/dev/bus/usb/001/002\n"
        "A: busnum=1\\n\n"
        "A: devnum=2\\n\n"
        "A: speed=12\\n\n"
        "H: descriptors=12010002000000"
        "08C50F2212000101020301"
        "0902120001010080320904000000FF000000\n";
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_, description, &err))
        << (err ? err->message : "");
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(HandleIoctl), &chip_);
    ASSERT_TRUE(umockdev_testbed_attach_ioctl(testbed_, kDevNode, handler_, &err))
        << (err ? err->message : "");
    backend_ = std::make_unique<UsbBackend>();
  }
  void TearDown() override {
    backend_.reset();  // libusb_exit first, then the emulation goes
    if (handler_) {
      umockdev_testbed_detach_ioctl(testbed_, kDevNode, nullptr);
      g_object_unref(handler_);
    }
    for (auto& p : chip_.pending) umockdev_ioctl_data_unref(p.urb);
    if (testbed_) g_object_unref(testbed_);
    EXPECT_EQ(chip_.unexpected, 0);
  }
  // Opens by the device name, as the program does, through this test's
  // libusb context.
  DeviceSession::Opener Opener() {
    return [this](const std::string& name) {
      std::optional<UsbAddress> a = ParseUsbDeviceName(name);
      return a ? backend_->Open(*a) : OpenResult{nullptr, {DeviceCause::kUnknownForm, {}}};
    };
  }
  // The chip's device file as the testbed keeps it: a mode of 0 denies it
  // to whoever is held to permission bits.
  void SetNodeMode(mode_t mode) {
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    ASSERT_EQ(::chmod((std::string(root) + kDevNode).c_str(), mode), 0);
    g_free(root);
  }
  void Unplug() {
    umockdev_testbed_uevent(testbed_, kSysPath, "remove");
    umockdev_testbed_remove_device(testbed_, kSysPath);
  }
  std::vector<UsbSetup> Setups() {
    std::lock_guard<std::mutex> lock(chip_.mu);
    return chip_.setups;
  }
  void SetMode(EmulatedChip::Mode m) {
    std::lock_guard<std::mutex> lock(chip_.mu);
    chip_.mode = m;
  }
  // The next requests take these modes, one each; then the chip's mode
  // again.
  void Script(std::vector<EmulatedChip::Mode> modes) {
    std::lock_guard<std::mutex> lock(chip_.mu);
    chip_.script.assign(modes.begin(), modes.end());
  }
  int GoneSubmits() {
    std::lock_guard<std::mutex> lock(chip_.mu);
    return chip_.gone_submits;
  }
  // The code the module behind the chip holds on a channel.
  int ModuleCode(int channel) {
    std::lock_guard<std::mutex> lock(chip_.mu);
    return chip_.module->code(channel);
  }
  // A short timeout, so that the tests that let requests time out on
  // purpose stay quick.
  void UseShortTimeout() { backend_ = std::make_unique<UsbBackend>(std::chrono::milliseconds(20)); }

  EmulatedChip chip_;
  UMockdevTestbed* testbed_ = nullptr;
  UMockdevIoctlBase* handler_ = nullptr;
  std::unique_ptr<UsbBackend> backend_;
};

TEST_F(UsbBackendTest, WritesAWordAndReadsTheSerial) {
  chip_.reply = {0x07, 0x01, 0x00, 0x00, 0xEE, 0xEE, 0xEE, 0xEE};
  DeviceSession session([] { return std::string("usb:0FC5:1222"); }, Opener());
  ASSERT_TRUE(session.Open());
  CommandPacket p;
  WriteChannelWord(session, p, EncodeChannelWord(2748, 0));
  EXPECT_EQ(ReadSerialNumber(session), 263u);
  EXPECT_TRUE(session.Close());
  const std::vector<UsbSetup> want = {
      {0xC8, 0x12, 0x0A0A, 0x0ABC, 8},
      {0xC8, 0x12, 0x0A0A, 0x8ABC, 8},
      {0xC8, 0x12, 0x0A0A, 0x0ABC, 8},
      {0xC8, 0x12, 0x0A0B, 0x0000, 8},
  };
  EXPECT_EQ(Setups(), want);
}

TEST_F(UsbBackendTest, ShortRepliesLeaveZeros) {
  chip_.reply = {1, 2, 3, 4, 5, 6, 7, 8};
  chip_.reply_len = 3;
  DeviceSession session([] { return std::string("usb:fc5:1222"); }, Opener());
  session.Open();
  CommandPacket p;
  EXPECT_EQ(session.Send(p), (Reply{1, 2, 3, 0, 0, 0, 0, 0}));
  session.Close();
}

// One poll, as the panel makes it: open, read the serial number, close.
uint32_t Poll(DeviceSession& session) {
  session.Open();
  uint32_t serial = ReadSerialNumber(session);
  session.Close();
  return serial;
}

// Why an open fails, by the chip's state and the name asked for.
enum ChipState { kPlugged, kUnplugged, kDenied };
struct OpenCase {
  const char* what;
  const char* name;
  ChipState chip;
  DeviceStatus want;
};
void PrintTo(const OpenCase& c, std::ostream* os) {
  *os << c.what;
}

class UsbOpenCauses : public UsbBackendTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(UsbOpenCauses, SaysWhy) {
  const OpenCase& c = GetParam();
  if (c.chip == kUnplugged) Unplug();
  if (c.chip == kDenied) SetNodeMode(0);
  std::vector<DeviceReport> reports;
  DeviceSession session([&c] { return DeviceName(c.name, "/etc/xdg/hvpanel/machine.reg"); },
                        Opener());
  session.SetObserver([&reports](const DeviceReport& r) { reports.push_back(r); });
  {
    test::NoPermissionOverride held_to_modes;
    EXPECT_EQ(session.Open(), c.want.ok());
  }
  session.Close();
  const std::vector<DeviceReport> want = {{c.name, "/etc/xdg/hvpanel/machine.reg", c.want}};
  EXPECT_EQ(reports, want);
}

using C = DeviceCause;

INSTANTIATE_TEST_SUITE_P(
    Table, UsbOpenCauses,
    ::testing::Values(
        OpenCase{"ByIds", "usb:0FC5:1222", kPlugged, {}},
        OpenCase{"BySerial", "usb:fc5:1222:A0263", kPlugged, {}},
        OpenCase{"NoDevice", "usb:0FC5:1222", kUnplugged, {C::kNoUsbDevice, "0fc5:1222"}},
        OpenCase{"OtherVendor", "usb:1234:1222", kPlugged, {C::kNoUsbDevice, "1234:1222"}},
        OpenCase{"OtherProduct", "usb:FC5:1223", kPlugged, {C::kNoUsbDevice, "0fc5:1223"}},
        OpenCase{"OtherSerial", "usb:0FC5:1222:B9999", kPlugged, {C::kNoSuchSerial, "A0263"}},
        OpenCase{"Denied", "usb:0FC5:1222", kDenied, {C::kAccessDenied, kDevNode}},
        OpenCase{"DeniedWithSerial", "usb:0FC5:1222:A0263", kDenied, {C::kAccessDenied, kDevNode}},
        // Only a device with the ids is opened, so a denied other one does
        // not count.
        OpenCase{"DeniedButOtherIds", "usb:0FC5:1223", kDenied, {C::kNoUsbDevice, "0fc5:1223"}}),
    [](const ::testing::TestParamInfo<OpenCase>& row) { return std::string(row.param.what); });

// Polls every 2 s through faults that come and go: the observer hears of
// each change once, not of each poll.
TEST_F(UsbBackendTest, EachChangeOfCauseIsToldOnce) {
  chip_.reply = {5, 0, 0, 0, 0, 0, 0, 0};
  std::vector<DeviceCause> told;
  DeviceSession session([] { return std::string("usb:0FC5:1222"); }, Opener());
  session.SetObserver([&told](const DeviceReport& r) { told.push_back(r.status.cause); });
  struct Step {
    EmulatedChip::Mode mode;
    bool denied;
    uint32_t serial;
  };
  const Step steps[] = {
      {EmulatedChip::kAnswer, false, 5}, {EmulatedChip::kAnswer, false, 5},
      {EmulatedChip::kStall, false, 0},  {EmulatedChip::kStall, false, 0},
      {EmulatedChip::kAnswer, false, 5}, {EmulatedChip::kGone, false, 0},
      {EmulatedChip::kGone, false, 0},   {EmulatedChip::kSilent, false, 0},
      {EmulatedChip::kAnswer, true, 0},  {EmulatedChip::kAnswer, true, 0},
      {EmulatedChip::kAnswer, true, 0},  {EmulatedChip::kAnswer, false, 5},
  };
  for (const Step& step : steps) {
    SetMode(step.mode);
    SetNodeMode(step.denied ? 0 : 0644);
    test::NoPermissionOverride held_to_modes;
    EXPECT_EQ(Poll(session), step.serial);
  }
  Unplug();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Poll(session), 0u);
  const std::vector<DeviceCause> want = {C::kOk,      C::kStall,        C::kOk, C::kGone,
                                         C::kTimeout, C::kAccessDenied, C::kOk, C::kNoUsbDevice};
  EXPECT_EQ(told, want);
}

TEST_F(UsbBackendTest, AStallRefusesOneRequestOnly) {
  chip_.reply = {5, 0, 0, 0, 0, 0, 0, 0};
  DeviceSession session([] { return std::string("usb:0FC5:1222"); }, Opener());
  session.Open();
  SetMode(EmulatedChip::kStall);
  EXPECT_EQ(ReadSerialNumber(session), 0u);
  SetMode(EmulatedChip::kAnswer);
  EXPECT_EQ(ReadSerialNumber(session), 5u);
  session.Close();
}

// A device that is gone skips the rest of the session: its first request
// alone reaches the chip.
TEST_F(UsbBackendTest, AVanishedDeviceSkipsTheRestOfTheSession) {
  chip_.reply = {5, 0, 0, 0, 0, 0, 0, 0};
  DeviceSession session([] { return std::string("usb:0FC5:1222"); }, Opener());
  session.Open();
  SetMode(EmulatedChip::kGone);
  CommandPacket p;
  for (int i = 0; i < 12; ++i) EXPECT_EQ(session.Send(p), Reply{});
  EXPECT_EQ(GoneSubmits(), 1);
  EXPECT_EQ(session.summary().failed, 12);
  EXPECT_EQ(session.summary().first_failure.cause, DeviceCause::kGone);
  session.Close();
}

// A reply that comes too late, or an I/O error, fails its own request
// alone: every other request of the session is still sent, each with a
// timeout of its own, and the ones the chip answers succeed.
TEST_F(UsbBackendTest, ALateReplyOrAnIoErrorFailsItsOwnRequestAlone) {
  UseShortTimeout();
  chip_.reply = {5, 0, 0, 0, 0, 0, 0, 0};
  DeviceSession session([] { return std::string("usb:0FC5:1222"); }, Opener());
  session.Open();
  using M = EmulatedChip::Mode;
  Script({M::kSilent, M::kAnswer, M::kIoError, M::kSilent});
  std::vector<uint32_t> serials;
  for (int i = 0; i < 6; ++i) serials.push_back(ReadSerialNumber(session));
  EXPECT_EQ(serials, (std::vector<uint32_t>{0, 5, 0, 0, 5, 5}));
  EXPECT_EQ(Setups().size(), 6u);
  EXPECT_EQ(session.summary().transfers, 6);
  EXPECT_EQ(session.summary().failed, 3);
  EXPECT_EQ(session.summary().first_failure.cause, DeviceCause::kTimeout);
  session.Close();
}

// The panel on the emulated chip, with the module behind it.
struct PanelOnChip {
  explicit PanelOnChip(DeviceSession::Opener opener)
      : session([] { return std::string("usb:0FC5:1222"); }, std::move(opener)),
        panel(session, clock, host, settings) {}
  DeviceSession session;
  VirtualClock clock;
  test::RecordingHost host;
  MemorySettings settings;
  Panel panel;
};

// ESC while the chip answers its first request too late and then recovers:
// the rest of the emergency stop still goes out, and the strobe that follows
// latches 0 V on the main channel within the same handler.
TEST_F(UsbBackendTest, EscWithOneLateReplyStillLatchesZeroVolts) {
  UseShortTimeout();
  chip_.module.emplace(263, sim::Variant::kNPulse);
  PanelOnChip p(Opener());
  ASSERT_TRUE(p.panel.OnLoad());
  ASSERT_EQ(p.panel.serial_label.Caption(), "S/N: 263");
  p.panel.OnUpdate();
  ASSERT_EQ(ModuleCode(0), 2748);
  const size_t before = Setups().size();
  Script({EmulatedChip::kSilent});
  p.panel.OnKeyDown(Key::kEscape);
  EXPECT_EQ(Setups().size(), before + 12) << "every packet of the emergency stop was sent";
  EXPECT_EQ(ModuleCode(0), 0);
  EXPECT_EQ(ModuleCode(1), 3902);
}

// ESC while the chip stays silent (through the stop and the poll after it)
// and then recovers: the first poll that finds the module writes the stop
// again, and the module ends at 0 V.
TEST_F(UsbBackendTest, EscThroughASilentChipReachesTheModuleAtTheFirstPollAfter) {
  UseShortTimeout();
  chip_.module.emplace(263, sim::Variant::kNPulse);
  PanelOnChip p(Opener());
  ASSERT_TRUE(p.panel.OnLoad());
  p.panel.OnUpdate();
  ASSERT_EQ(ModuleCode(0), 2748);
  SetMode(EmulatedChip::kSilent);
  p.panel.OnKeyDown(Key::kEscape);
  EXPECT_EQ(p.panel.main_voltage.Text(), "0V");
  EXPECT_EQ(ModuleCode(0), 2748);
  EXPECT_TRUE(p.panel.stop_pending());
  p.clock.Advance(2000);  // a poll while the chip is still silent
  EXPECT_EQ(ModuleCode(0), 2748);
  SetMode(EmulatedChip::kAnswer);
  p.clock.Advance(2000);  // the first poll after it recovered
  EXPECT_EQ(ModuleCode(0), 0);
  EXPECT_EQ(ModuleCode(1), 3902);
  EXPECT_FALSE(p.panel.stop_pending());
}

}  // namespace
}  // namespace hv

int main(int argc, char** argv) {
  const char* preload = std::getenv("LD_PRELOAD");
  if (!preload || !std::strstr(preload, "umockdev")) {
    std::fprintf(stderr, "not under umockdev-wrapper: skipped\n");
    return 77;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
