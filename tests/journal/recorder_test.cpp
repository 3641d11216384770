// The journal of a panel in virtual time: what each action records, in
// order; Sweep and Align ticks summed up; a day of Align under its size;
// rotation keeping the newest records.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <sstream>

#include "journal/recorder.h"
#include "tests/support/panel_rig.h"
#include "tests/support/temp_env.h"

namespace hv::journal {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// 2026-12-13T02:13:00Z, the virtual clock's zero.
constexpr int64_t kEpochUs = 1'797'127'980'000'000;

std::vector<QJsonObject> Records(const std::string& dir) {
  std::vector<QJsonObject> out;
  for (const std::string& f : JournalFiles(dir)) {
    std::istringstream in(test::ReadFile(f));
    for (std::string line; std::getline(in, line);) {
      QJsonParseError error{};
      const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
      EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
      out.push_back(d.object());
    }
  }
  return out;
}

std::string Event(const QJsonObject& o) {
  std::string e = o["event"].toString().toStdString();
  if (e == "write") e += " " + o["action"].toString().toStdString();
  if (e == "ticks") e += " " + o["sequence"].toString().toStdString();
  return e;
}

std::vector<std::string> Events(const std::vector<QJsonObject>& records) {
  std::vector<std::string> out;
  for (const QJsonObject& o : records) out.push_back(Event(o));
  return out;
}

struct JournalRig : test::PanelRig {
  explicit JournalRig(Limits limits = {}, WriterOptions options = {})
      : writer(std::make_unique<FileSink>(dir.path() + "/hvpanel", limits), options),
        recorder(
            writer, [this] { return kEpochUs + clock.Now() * 1000; },
            [] {
              return DeviceName{"/mem", "/etc/xdg/hvpanel/machine.reg"};
            }) {
    session.SetObserver([this](const DeviceReport& r) { recorder.OnDevice(r, "line: " + r.name); });
    panel.AddObserver(&recorder);
  }
  ~JournalRig() { panel.RemoveObserver(&recorder); }
  std::vector<QJsonObject> Read() {
    EXPECT_TRUE(writer.Flush(10s));
    return Records(dir.path() + "/hvpanel");
  }
  void Key(Key key) {
    Panel::SourceScope source(panel, {Actor::kOperator, KeyName(key), {}});
    panel.OnKeyDown(key);
  }
  test::TempDir dir;
  Writer writer;
  Recorder recorder;
};

TEST(JournalRecords, AnOperatorsRunInOrderWithSourcesTextsCodesAndResults) {
  JournalRig rig;
  ASSERT_TRUE(rig.panel.OnLoad());
  rig.Key(Key::kF2);       // Sweep on
  rig.clock.Advance(100);  // its first tick: 0 V and the pause
  rig.clock.Advance(10000);
  rig.clock.Advance(200 * 5);  // five steps
  rig.Key(Key::kEscape);
  rig.Key(Key::kF5);
  rig.clock.Advance(100);
  {
    Panel::SourceScope source(rig.panel, {Actor::kProgram, ":1.42", "pid 4242 python3"});
    rig.panel.main_voltage.SetText("700");
    rig.panel.OnUpdate();
  }
  rig.panel.OnUnload();
  const std::vector<QJsonObject> r = rig.Read();
  // The first session's report ("device"), then the first poll. ESC stops
  // Sweep through its box (a session of its own) before its update, and F5
  // starts it again the same way; the run of ticks ends at the first write
  // that is not a tick.
  ASSERT_EQ(Events(r),
            (std::vector<std::string>{"start", "device", "presence", "write sweep on",
                                      "ticks sweep", "write sweep off", "write emergency stop",
                                      "write sweep on", "write restore", "write update", "close"}));
  for (const QJsonObject& o : r) {
    EXPECT_EQ(o["v"].toInt(), 1);
    EXPECT_TRUE(ParseTimeText(o["t"].toString().toStdString()).has_value());
  }
  const QJsonObject& start = r[0];
  EXPECT_EQ(start["t"].toString(), "2026-12-13T02:13:00.000000Z");
  EXPECT_EQ(start["profile"].toString(), "n-Pulse");
  EXPECT_EQ(start["version"].toString(), "Rev:" HVPANEL_VERSION);
  EXPECT_EQ(start["device"]["name"].toString(), "/mem");
  EXPECT_EQ(start["device"]["origin"].toString(), "/etc/xdg/hvpanel/machine.reg");
  EXPECT_EQ(r[1]["cause"].toString(), "ok");
  EXPECT_EQ(r[2]["serial"].toInt(), 263);
  EXPECT_EQ(r[2]["label"].toString(), "S/N: 263");

  const QJsonObject& ticks = r[4];
  EXPECT_EQ(ticks["ticks"].toInt(), 7);  // the drop, the pause's end, five steps
  EXPECT_EQ(ticks["from"].toString(), "2026-12-13T02:13:00.100000Z");
  EXPECT_EQ(ticks["t"].toString(), "2026-12-13T02:13:11.100000Z");
  EXPECT_EQ(ticks["low"]["main"].toString(), "0V");
  EXPECT_EQ(ticks["high"]["main"].toString(), "250V");
  EXPECT_EQ(ticks["high"]["code"].toInt(), 507);
  EXPECT_EQ(ticks["source"]["name"].toString(), "Sweep");
  EXPECT_FALSE(ticks["ongoing"].toBool());

  const QJsonObject& esc = r[6];
  EXPECT_EQ(esc["source"].toObject(),
            (QJsonObject{{"actor", "operator"}, {"name", "ESC"}, {"via", "key"}}));
  EXPECT_EQ(esc["main"].toString(), "0V");
  EXPECT_EQ(esc["driver"].toString(), "10V");
  EXPECT_EQ(esc["threshold"].toString(), "2V");
  EXPECT_EQ(esc["codes"].toArray(), (QJsonArray{0, 3902, 3276, 1}));
  EXPECT_EQ(esc["result"].toObject(), (QJsonObject{{"ok", true}, {"transfers", 12}}));

  const QJsonObject& restore = r[8];
  EXPECT_EQ(restore["source"]["name"].toString(), "F5");
  EXPECT_EQ(restore["main"].toString(), "250V");  // where ESC found it
  EXPECT_EQ(restore["driver"].toString(), "100V");

  const QJsonObject& program = r[9];
  EXPECT_EQ(program["action"].toString(), "update");
  EXPECT_EQ(program["source"].toObject(),
            (QJsonObject{{"actor", "program"}, {"name", ":1.42"}, {"detail", "pid 4242 python3"}}));
  EXPECT_EQ(program["codes"][0].toInt(), 1420);

  const QJsonObject& close = r[10];
  EXPECT_EQ(close["codes"].toArray(), (QJsonArray{1420, 1579, 3276, 1}));
  EXPECT_EQ(close["main"].toString(), "700V");
}

TEST(JournalRecords, AnUnpluggedModuleGivesFailedSessionsNoUsbAndTheCauseLine) {
  JournalRig rig;
  ASSERT_TRUE(rig.panel.OnLoad());
  rig.module.Plug(false);
  rig.Key(Key::kEscape);
  rig.clock.Advance(2000 * 7);  // the seventh miss says "No USB"
  rig.module.Plug(true);
  rig.clock.Advance(2000);
  rig.recorder.RecordSettingsNotSaved("/home/op/.config/hvpanel/user.reg", "read-only file system");
  const std::vector<QJsonObject> r = rig.Read();
  // The stop that never reached the module is written again once it answers.
  EXPECT_EQ(Events(r),
            (std::vector<std::string>{"start", "device", "presence", "device",
                                      "write emergency stop", "presence", "device", "presence",
                                      "write emergency stop again", "settings not saved"}));
  const QJsonObject& esc = r[4];
  EXPECT_EQ(esc["result"]["ok"].toBool(), false);
  EXPECT_EQ(esc["result"]["failed"].toInt(), 12);
  EXPECT_EQ(esc["result"]["cause"].toString(), "no socket");
  EXPECT_EQ(r[3]["cause"].toString(), "no socket");
  EXPECT_EQ(r[3]["line"].toString(), "line: /mem");
  EXPECT_EQ(r[5]["label"].toString(), "No USB");
  EXPECT_EQ(r[5]["serial"].toInt(), 0);
  EXPECT_EQ(r[5]["cause"].toString(), "line: /mem");
  EXPECT_EQ(r[6]["cause"].toString(), "ok");
  EXPECT_EQ(r[7]["label"].toString(), "S/N: 263");
  EXPECT_EQ(r[8]["source"]["actor"].toString(), "poll");
  EXPECT_EQ(r[8]["codes"].toArray(), (QJsonArray{0, 3902, 3276, 1}));
  EXPECT_EQ(r[8]["result"]["ok"].toBool(), true);
  EXPECT_EQ(r[9]["file"].toString(), "/home/op/.config/hvpanel/user.reg");
  EXPECT_EQ(r[9]["cause"].toString(), "read-only file system");
}

// Align from start-up for a span of virtual time, clearing the in-memory
// driver's request log as it goes.
void RunAlign(JournalRig& rig, int64_t ms) {
  rig.panel.OnLoad();
  rig.Key(Key::kF3);
  for (int64_t t = 0; t < ms; t += 60'000) {
    rig.clock.Advance(60'000);
    rig.module.Clear();
    ASSERT_TRUE(rig.writer.Flush(10s));
  }
}

// A day of Align is measured by bench/journal_bench; three hours here.
TEST(JournalRecords, HoursOfAlignAreAFewKilobytesAnHourAndEveryBlipIsCounted) {
  JournalRig rig;
  const int64_t span = 3 * 3600 * 1000;
  ASSERT_NO_FATAL_FAILURE(RunAlign(rig, span));
  rig.Key(Key::kF3);
  const std::vector<QJsonObject> r = rig.Read();
  uint64_t bytes = 0;
  for (const std::string& f : JournalFiles(rig.dir.path() + "/hvpanel")) bytes += fs::file_size(f);
  int ticks = 0, summaries = 0;
  for (const QJsonObject& o : r) {
    if (o["event"] != "ticks") continue;
    ++summaries;
    ticks += o["ticks"].toInt();
    EXPECT_EQ(o["high"]["main"].toString(), "1355V");
    EXPECT_EQ(o["low"]["main"].toString(), "0V");
  }
  // One tick at 100 ms, then one every 2250 + 250 ms, in pairs.
  EXPECT_EQ(ticks, 1 + 2 * ((span - 100) / 2500) + ((span - 100) % 2500 >= 2250 ? 1 : 0));
  // About one summary a minute (each covers 60 s and the tick after).
  EXPECT_GE(summaries, 170);
  EXPECT_LE(summaries, 180);
  EXPECT_EQ(Events(r).back(), "write align off");
  // Under 1 MiB a day.
  EXPECT_LT(bytes * 8, 1u << 20);
}

TEST(JournalRecords, ALongAlignRunStaysUnderTheCapAndKeepsTheNewest) {
  const Limits limits{16 << 10, 3};
  JournalRig rig(limits);
  ASSERT_NO_FATAL_FAILURE(RunAlign(rig, 4 * 3600 * 1000));
  rig.Key(Key::kEscape);
  const std::vector<QJsonObject> r = rig.Read();
  const auto files = JournalFiles(rig.dir.path() + "/hvpanel");
  ASSERT_EQ(files.size(), 3u);
  uint64_t bytes = 0;
  for (const std::string& f : files) bytes += fs::file_size(f);
  EXPECT_LE(bytes, 3u * limits.file_bytes);
  // The newest record is the last; the oldest kept is hours after the start.
  EXPECT_EQ(Event(r.back()), "write emergency stop");
  EXPECT_EQ(r.back()["t"].toString(), "2026-12-13T06:13:00.000000Z");
  EXPECT_GT(*ParseTimeText(r.front()["t"].toString().toStdString()), kEpochUs + 3600e6);
  for (size_t i = 1; i < r.size(); ++i)
    EXPECT_LE(r[i - 1]["t"].toString(), r[i]["t"].toString()) << i;
}

}  // namespace
}  // namespace hv::journal
