// hvpanelctl log and plot as a person runs them, on a journal written by
// the journal's own writer in a state folder of the test's own.
#include <gtest/gtest.h>

#include <QImage>
#include <QSvgRenderer>

#include <cstdlib>
#include <sstream>

#include "journal/entry.h"
#include "journal/files.h"
#include "journal/recorder.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

namespace hv::journal {
namespace {

using namespace std::chrono_literals;

// Dereferences the parse result without a check, so every text passed here must be one
// ParseTimeText accepts; the fixture passes only literal UTC times.
int64_t Utc(const char* iso) {
  return *ParseTimeText(iso);
}

// Threshold, keep-alive and session are the same in every record built here, so log rows differ
// only in action, source, voltages and codes; the "threshold 2V" in the expected table row comes
// from here.
WriteRecord Write(const std::string& action, ActionSource source, const char* main,
                  const char* driver, std::array<std::optional<int>, 4> codes) {
  WriteRecord r;
  r.source = std::move(source);
  r.action = action;
  r.main_voltage = main;
  r.driver_voltage = driver;
  r.threshold = "2V";
  r.keep_alive = 1;
  r.codes = codes;
  r.session = {12, 0, {}, true};
  return r;
}

// A night: start, 1500 V, Align for a while, ESC, F5, the module gone and
// back, close.
class CtlTest : public ::testing::Test {
 protected:
  // Eleven records in file order, which is why the plain log has 11 rows and the follow test waits
  // for 11 lines before it appends a twelfth.
  void SetUp() override {
    FileSink sink(dir_.path() + "/state/hvpanel");
    auto put = [&](const char* t, Payload p) {
      ASSERT_TRUE(sink.Append(ToLine({Utc(t), p, false})).ok());
    };
    LifecycleRecord start{
        {Actor::kStartup, "start-up", {}}, "start", "Rev:1.0.5", "n-Pulse", {}, {}, {}, {}};
    put("2026-12-13T01:00:00Z",
        Lifecycle{start, {"/run/sim.sock", "/etc/xdg/hvpanel/machine.reg"}, 77});
    put("2026-12-13T01:00:00.1Z", Presence{{Actor::kPoll, "poll", {}}, 4711, "S/N: 4711", {}});
    put("2026-12-13T01:05:00Z",
        Write("update", {Actor::kOperator, "Enter", {}}, "1500V", "100V", {3042, 1579, 3276, 1}));
    put("2026-12-13T01:10:00Z",
        Write("align on", {Actor::kOperator, "F3", {}}, "1500V", "100V", {3042, 1579, 3276, 1}));
    // The run's record is stamped 01:20:00 while its first tick is 01:10:00.100, so a --since of
    // 01:15 still keeps it, as the CSV case shows.
    TickRun run;
    run.sequence = "align";
    run.source = {Actor::kTimer, "Align", {}};
    run.first_us = Utc("2026-12-13T01:10:00.1Z");
    run.ticks = 480;
    run.low_text = "0V";
    run.high_text = "1500V";
    run.high_code = 3042;
    run.last = Write("align tick", run.source, "0V", "100V", {0, 1579, 3276, 1});
    put("2026-12-13T01:20:00Z", run);
    // These two records share one time stamp, and the table shows the emergency stop at row 6,
    // after align off at row 5; rows with equal times keep the order they were written in.
    put("2026-12-13T01:20:00.5Z",
        Write("align off", {Actor::kOperator, "ESC", {}}, "0V", "10V", {0, 3902, 3276, 1}));
    put("2026-12-13T01:20:00.5Z",
        Write("emergency stop", {Actor::kOperator, "ESC", {}}, "0V", "10V", {0, 3902, 3276, 1}));
    put("2026-12-13T01:30:00Z",
        Write("restore", {Actor::kOperator, "F5", {}}, "1500V", "100V", {3042, 1579, 3276, 1}));
    put("2026-12-13T01:40:00Z",
        Presence{{Actor::kPoll, "poll", {}}, 0, "No USB", "hvpanel: device gone"});
    put("2026-12-13T01:45:00Z", Presence{{Actor::kPoll, "poll", {}}, 4711, "S/N: 4711", {}});
    LifecycleRecord close{
        {Actor::kStartup, "close", {}}, "close", "Rev:1.0.5", "n-Pulse", "1500V", "100V", "2V",
        {3042, 1579, 3276, 1}};
    put("2026-12-13T02:00:00Z", Lifecycle{close, {"/run/sim.sock", ""}, 77});
  }
  // XDG_STATE_HOME points hvpanelctl at the folder SetUp's FileSink wrote to, and TZ=UTC makes the
  // local-time columns read the same as UTC.
  test::RunResult RunCtl(std::vector<std::string> args) {
    args.insert(args.begin(), HVPANELCTL_PATH);
    return test::Run(args, {{"XDG_STATE_HOME", dir_.path() + "/state"}, {"TZ", "UTC"}}, 60s);
  }
  // getline drops the final newline, so text ending in '\n' gives no empty last element.
  std::vector<std::string> Lines(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  test::TempDir dir_;
};

TEST_F(CtlTest, LogAsATableAsCsvAndAsTheLinesWritten) {
  const test::RunResult table = RunCtl({"log"});
  ASSERT_TRUE(table.ExitedWith(0)) << table.err;
  const auto rows = Lines(table.out);
  ASSERT_EQ(rows.size(), 11u) << table.out;
  EXPECT_EQ(
      rows[6],
      "2026-12-13 01:20:00.500  ESC (key)  emergency stop  main 0V  driver 10V  threshold 2V  "
      "codes 0/3902/3276/1  ok");
  // Only the first 82 characters are compared, up to "to 01:20".
  EXPECT_EQ(rows[4].substr(0, 82),
            "2026-12-13 01:20:00.000  Align (timer)  align 480 ticks from 01:10:00.100 to 01:20");

  const test::RunResult json = RunCtl({"log", "--json"});
  ASSERT_TRUE(json.ExitedWith(0));
  // --json gives the journal file back byte for byte.
  EXPECT_EQ(json.out, test::ReadFile(dir_.path() + "/state/hvpanel/journal.jsonl"));

  // The two bounds are written in different forms; the window 01:15 to 01:35 keeps the tick run,
  // align off, the emergency stop and the restore.
  const test::RunResult csv =
      RunCtl({"log", "--csv", "--since", "2026-12-13T01:15Z", "--until", "2026-12-13 01:35"});
  ASSERT_TRUE(csv.ExitedWith(0)) << csv.err;
  const auto lines = Lines(csv.out);
  ASSERT_EQ(lines.size(), 5u) << csv.out;  // the header, the run of ticks, ESC twice, F5
  EXPECT_TRUE(lines[0].starts_with("time,utc,event,action,actor,source"));
  EXPECT_TRUE(
      lines[3].starts_with("2026-12-13 01:20:00.500,2026-12-13T01:20:00.500000Z,write,"
                           "emergency stop,operator,ESC,"));
}

TEST_F(CtlTest, BadArgumentsAndNoJournalAreSaidPlainly) {
  // Usage errors expect status 2; a valid plot request with nothing in range expects 1.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
  } rows[] = {
      {{"log", "--since", "banana"}, 2, "--since: not a time"},
      {{"log", "--json", "--csv"}, 2, "exclude each other"},
      {{"log", "--until", "2026-12-13", "--since", "2026-12-14"}, 2, "before --since"},
      {{"log", "extra"}, 2, "unexpected argument"},
      {{"log", "--frob"}, 2, "Unknown option"},
      {{"plot"}, 2, "-o FILE is required"},
      {{"plot", "-o", "x.gif"}, 2, "must end in .svg or .png"},
      {{"plot", "-o", dir_.path() + "/e.svg", "--since", "2030-01-01"}, 1, "nothing to plot"},
      {{"frob"}, 2, "unknown command"},
  };
  for (const auto& row : rows) {
    // The first two arguments are enough to tell the rows apart in a failure message.
    SCOPED_TRACE(row.args[0] + " " + (row.args.size() > 1 ? row.args[1] : ""));
    const test::RunResult r = RunCtl(row.args);
    EXPECT_TRUE(r.ExitedWith(row.status)) << r.err;
    EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
  }
  // This folder holds no journal and the run sets no TZ; the message must name the hvpanel folder
  // under it.
  const test::RunResult none =
      test::Run({HVPANELCTL_PATH, "log"}, {{"XDG_STATE_HOME", dir_.path() + "/empty"}}, 60s);
  EXPECT_TRUE(none.ExitedWith(1));
  EXPECT_NE(none.err.find("no journal in " + dir_.path() + "/empty/hvpanel"), std::string::npos)
      << none.err;
}

TEST_F(CtlTest, PlotDrawsAnSvgAndAPng) {
  const std::string svg = dir_.path() + "/night.svg", png = dir_.path() + "/night.png";
  const test::RunResult a = RunCtl({"plot", "-o", svg});
  ASSERT_TRUE(a.ExitedWith(0)) << a.err;
  QSvgRenderer renderer(QString::fromStdString(svg));
  EXPECT_TRUE(renderer.isValid());
  const std::string text = test::ReadFile(svg);
  for (const char* label : {"Main HV (V)", "Driver (V)", "ESC", "F5", "1500 V", "01:30",
                            "local time (UTC)", "No USB", "Align"})
    EXPECT_NE(text.find(label), std::string::npos) << label;

  // A --since of 01:00Z still covers every record, since the first is at 01:00:00.
  const test::RunResult b = RunCtl({"plot", "--since", "2026-12-13T01:00Z", "-o", png});
  ASSERT_TRUE(b.ExitedWith(0)) << b.err;
  QImage image(QString::fromStdString(png));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(1200, 640));
  // The ESC mark is drawn in red somewhere in the main voltage's panel.
  int red = 0;
  // The box scanned here is taken to be the main voltage's panel; more than 20 strongly red pixels
  // count as the ESC mark.
  for (int y = 50; y < 380; ++y)
    for (int x = 80; x < 1170; ++x) {
      const QColor c = image.pixelColor(x, y);
      red += c.red() > 150 && c.green() < 80 && c.blue() < 80;
    }
  EXPECT_GT(red, 20);
  // The README's picture: HVPANEL_PLOT_EXAMPLE=docs/journal-plot.png.
  if (const char* keep = std::getenv("HVPANEL_PLOT_EXAMPLE")) image.save(keep);
}

TEST_F(CtlTest, FollowPrintsWhatIsWrittenWhileItRuns) {
  // Until two seconds from now; a record appended meanwhile is printed.
  const std::string until = TimeText(NowUtcUs() + 2'000'000);
  // --until lies two seconds ahead, so --follow keeps reading until then and exits by itself.
  test::ChildProcess follow({HVPANELCTL_PATH, "log", "--follow", "--until", until},
                            {{"XDG_STATE_HOME", dir_.path() + "/state"}, {"TZ", "UTC"}});
  // The eleven SetUp records must be printed first, so the appended record is one that follow has
  // to pick up while it runs.
  ASSERT_TRUE(xdesk::WaitUntil([&] { return Lines(follow.Stdout()).size() >= 11; }, 10s));
  FileSink sink(dir_.path() + "/state/hvpanel");
  // Stamped now, before the --until bound, so it falls inside the followed window.
  ASSERT_TRUE(sink.Append(ToLine({NowUtcUs(), SettingsNotSaved{"/u.reg", "full"}, false})).ok());
  ASSERT_TRUE(follow.Wait(15s));
  EXPECT_TRUE(follow.ExitedWith(0)) << follow.Stderr();
  const auto lines = Lines(follow.Stdout());
  // Eleven earlier records plus the one appended above.
  ASSERT_EQ(lines.size(), 12u) << follow.Stdout();
  EXPECT_NE(lines.back().find("settings not saved  /u.reg: full"), std::string::npos);
}

}  // namespace
}  // namespace hv::journal
