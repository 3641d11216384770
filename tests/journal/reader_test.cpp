// Reading the journal back: times as operators write them, the files in
// order with torn and foreign lines skipped, spans, the table and CSV lines,
// and following the journal across rotation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QTimeZone>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "journal/entry.h"
#include "journal/files.h"
#include "journal/format.h"
#include "journal/reader.h"
#include "journal/when.h"
#include "tests/support/temp_env.h"

namespace hv::journal {
namespace {

// A fixed zone keeps day boundaries and summer time the same on any machine: Berlin is UTC+1 in
// December and UTC+2 in July, which is why the summer row below moves 12:00 local to 10:00Z.
const QTimeZone kBerlin("Europe/Berlin");
// 2026-12-13 10:00:00 in Berlin (UTC+1).
const QDateTime kNow(QDate(2026, 12, 13), QTime(10, 0), kBerlin);

// Each caller passes a literal that parses, so the optional from ParseTimeText is read without a
// check; the result is microseconds since the epoch in UTC.
int64_t Utc(const char* iso) {
  return *ParseTimeText(iso);
}

TEST(When, TheFormsAnOperatorWrites) {
  // kNow is in milliseconds, and multiplying by 1000 gives the microseconds that ParseWhen returns
  // and the rows compare against.
  const int64_t now = kNow.toMSecsSinceEpoch() * 1000;
  // Durations count back from now, so "1h" is now minus 3600'000'000 us. A day word or a bare date
  // means local midnight, so "today" is 2026-12-13 00:00 Berlin, which is 2026-12-12T23:00Z. Text
  // with no zone is Berlin time, while a trailing Z or an offset is taken as written:
  // 02:13:04+05:00 becomes 21:13:04Z on the day before.
  const struct {
    const char* text;
    int64_t want;
  } rows[] = {
      {"1h", now - 3600'000'000LL},
      {"30m", now - 1800'000'000LL},
      {"45s", now - 45'000'000LL},
      {"2d", now - 2 * 86400'000'000LL},
      {"1w", now - 7 * 86400'000'000LL},
      {" 1H ", now - 3600'000'000LL},
      {"now", now},
      {"today", Utc("2026-12-12T23:00:00Z")},
      {"yesterday", Utc("2026-12-11T23:00:00Z")},
      {"yesterday 22:00", Utc("2026-12-12T21:00:00Z")},
      {"Today 08:15:30", Utc("2026-12-13T07:15:30Z")},
      {"08:15", Utc("2026-12-13T07:15:00Z")},
      {"2026-12-13", Utc("2026-12-12T23:00:00Z")},
      {"2026-12-13 02:13", Utc("2026-12-13T01:13:00Z")},
      {"2026-12-13T02:13:04.512", Utc("2026-12-13T01:13:04.512Z")},
      {"2026-12-13T02:13:04.512Z", Utc("2026-12-13T02:13:04.512Z")},
      {"2026-12-13T02:13:04+05:00", Utc("2026-12-12T21:13:04Z")},
      {"2026-07-01 12:00", Utc("2026-07-01T10:00:00Z")},  // summer time
  };
  // The trace names the text, so a failing row says which form broke.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    QString error;
    const auto t = ParseWhen(row.text, kNow, error);
    // A row that fails to parse stops the test and prints the parser's reason.
    ASSERT_TRUE(t.has_value()) << error.toStdString();
    EXPECT_EQ(*t, row.want);
  }
  // These are rejected: empty text, unknown words or units, a negative count, hour 25, month 13, a
  // time after "today at", and a time before a day word. Each one must also leave a message in
  // error.
  for (const char* bad : {"", "banana", "1x", "-1h", "yesterday 25:00", "2026-13-01", "today at 8",
                          "12:00 tomorrow"}) {
    SCOPED_TRACE(bad);
    QString error;
    EXPECT_FALSE(ParseWhen(bad, kNow, error).has_value());
    EXPECT_FALSE(error.isEmpty());
  }
}

// This builds a write entry with fixed companions: the driver reads 10V only for an emergency stop
// and 100V otherwise, the threshold is 2V, and keep-alive is 1. The default session reads back as
// "ok" in the table, and the last field of the Entry is false, so the entry is not urgent.
Entry Write(const char* t, const std::string& action, ActionSource source, const char* main,
            std::array<std::optional<int>, 4> codes, SessionSummary session = {12, 0, {}, true}) {
  WriteRecord r;
  r.source = std::move(source);
  r.action = action;
  r.main_voltage = main;
  r.driver_voltage = action == "emergency stop" ? "10V" : "100V";
  r.threshold = "2V";
  r.keep_alive = 1;
  r.codes = codes;
  r.session = session;
  return {Utc(t), r, false};
}

TEST(Format, TableAndCsvLines) {
  const QTimeZone utc = QTimeZone::utc();
  const Entry esc = Write("2026-12-13T02:13:04.512345Z", "emergency stop",
                          {Actor::kOperator, "ESC", {}}, "0V", {0, 3902, 3276, 1});
  // The table keeps milliseconds only, so .512345 shows as .512. Codes are joined with slashes,
  // and a key press is marked "(key)".
  EXPECT_EQ(TableLine(ToJson(esc), utc).toStdString(),
            "2026-12-13 02:13:04.512  ESC (key)  emergency stop  main 0V  driver 10V  threshold "
            "2V  codes 0/3902/3276/1  ok");
  // The same instant shown in Berlin is one hour later. The first 23 characters hold exactly the
  // date, the time and the milliseconds.
  EXPECT_EQ(TableLine(ToJson(esc), kBerlin).left(23).toStdString(), "2026-12-13 03:13:04.512");
  // The detail holds commas and quotes. The table prints it unquoted after "program", and the
  // session's failure count and cause replace "ok".
  const Entry failed =
      Write("2026-12-13T02:14:00Z", "update", {Actor::kProgram, ":1.42", "pid 42 a,b \"c\""},
            "1500V", {3042, 1579, 3276, 1}, {12, 12, {DeviceCause::kTimeout, {}}, true});
  EXPECT_EQ(TableLine(ToJson(failed), utc).toStdString(),
            "2026-12-13 02:14:00.000  :1.42 (program, pid 42 a,b \"c\")  update  main 1500V  "
            "driver 100V  threshold 2V  codes 3042/1579/3276/1  FAILED 12 of 12 transfers: "
            "timeout");
  // Codes that are absent print as "-".
  const Entry keep =
      Write("2026-12-13T02:15:00Z", "keep-alive", {Actor::kOperator, "Keep Alives", {}}, "1500V",
            {std::nullopt, std::nullopt, std::nullopt, 0});
  EXPECT_NE(TableLine(ToJson(keep), utc).indexOf("Keep Alives (control)  keep-alive"), -1);
  EXPECT_NE(TableLine(ToJson(keep), utc).indexOf("codes -/-/-/0"), -1);

  const QStringList header = CsvHeader().split(',');
  EXPECT_EQ(header.size(), 20);
  // The CSV has the display time in the given zone first, then the exact UTC time with
  // microseconds, then the kind, action, actor, name and an empty detail, the three voltages,
  // keep-alive and the four codes. The session fields come last: an ok flag of 1 or 0, then the
  // transfer count, then the failure count and cause, which stay empty when nothing failed.
  EXPECT_EQ(CsvLine(ToJson(esc), utc).toStdString(),
            "2026-12-13 02:13:04.512,2026-12-13T02:13:04.512345Z,write,emergency "
            "stop,operator,ESC,,0V,10V,2V,1,0,3902,3276,1,1,12,,,");
  // A field with a comma or a quote is quoted, quotes doubled.
  EXPECT_NE(CsvLine(ToJson(failed), utc).indexOf(",\"pid 42 a,b \"\"c\"\"\","), -1);
  // For the failed session the ok flag is 0, followed by 12 transfers, 12 failed and the cause.
  EXPECT_TRUE(CsvLine(ToJson(failed), utc).endsWith(",0,12,12,timeout,"));
}

TEST(Reader, FilesInOrderTornAndForeignLinesSkippedSpansHoldingRuns) {
  test::TempDir tmp;
  const std::string dir = tmp.path();
  auto line = [](const Entry& e) { return ToLine(e); };
  TickRun run;
  run.sequence = "align";
  run.first_us = Utc("2026-12-13T01:59:00Z");
  run.ticks = 48;
  // journal.jsonl.2 is the oldest file. Its second line carries "v":2, which the reader does not
  // take, so it counts as skipped.
  test::WriteFile(dir + "/journal.jsonl.2",
                  line(Write("2026-12-13T01:00:00Z", "update", {}, "1V", {})) +
                      "{\"v\":2,\"t\":\"2026-12-13T01:00:01.000000Z\",\"event\":\"new\"}\n");
  test::WriteFile(dir + "/journal.jsonl.1",
                  line(Write("2026-12-13T01:30:00Z", "update", {}, "2V", {})) + "not json\n" +
                      line({Utc("2026-12-13T02:00:00Z"), run, false}));
  test::WriteFile(dir + "/journal.jsonl",
                  line(Write("2026-12-13T02:30:00Z", "update", {}, "3V", {})) +
                      "{\"v\":1,\"t\":\"2026-12-13T02:31");  // torn by a power loss
  // Three lines are skipped: the line with version 2, "not json", and the torn last line. The
  // ticks run counts as one record.
  const ReadResult all = ReadJournal(dir);
  ASSERT_EQ(all.records.size(), 4u);
  EXPECT_EQ(all.skipped, 3);
  EXPECT_EQ(all.records[0].json["main"].toString(), "1V");
  EXPECT_EQ(all.records[1].json["main"].toString(), "2V");
  EXPECT_EQ(all.records[2].json["event"].toString(), "ticks");
  EXPECT_EQ(all.records[3].json["main"].toString(), "3V");
  // The raw line is kept without its trailing newline.
  EXPECT_EQ(all.records[3].line.toStdString() + "\n",
            line(Write("2026-12-13T02:30:00Z", "update", {}, "3V", {})));
  // The run of ticks from 01:59 to 02:00 lies partly inside 01:59:30-02:10.
  const ReadResult some =
      ReadJournal(dir, Span{Utc("2026-12-13T01:59:30Z"), Utc("2026-12-13T02:10:00Z")});
  ASSERT_EQ(some.records.size(), 1u);
  EXPECT_EQ(some.records[0].json["event"].toString(), "ticks");
  // With an open start, a span ending at 01:00 still includes the record stamped exactly 01:00, so
  // the end is inclusive.
  EXPECT_EQ(ReadJournal(dir, Span{{}, Utc("2026-12-13T01:00:00Z")}).records.size(), 1u);
  // A folder that does not exist yields no records rather than a failure.
  EXPECT_TRUE(ReadJournal(tmp.path() + "/none").records.empty());
}

TEST(Reader, FollowGivesEveryLineInOrderAcrossRotation) {
  test::TempDir tmp;
  const std::string dir = tmp.path() + "/hvpanel";
  // With files capped at 700 bytes and three files kept, the twenty short records below force
  // rotation while Follow is reading.
  FileSink sink(dir, Limits{700, 3});
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(
        sink.Append(ToLine({1000 + i, SettingsNotSaved{std::to_string(i), ""}, false})).ok());
  // The pipe is the stop signal: one byte written to stop[1] makes Follow return.
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> seen;
  std::string error;
  bool ok = false;
  // Follow blocks, so it runs on its own thread. The callback runs there too, which is why seen is
  // guarded by m and each line wakes the waiting test.
  std::thread follower([&] {
    ok = Follow(
        dir,
        [&](const QByteArray& l) {
          const auto r = ParseRecord(l);
          std::lock_guard lock(m);
          // An unparsed line is recorded as "?", so it would show up in the final comparison
          // instead of vanishing.
          seen.push_back(r ? r->json["file"].toString().toStdString() : "?");
          cv.notify_all();
        },
        stop[0], std::nullopt, error);
  });
  // Each wait is capped at 10 s, so a stalled Follow fails the test instead of hanging it.
  auto wait_for = [&](size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= n; });
  };
  // The three lines written before Follow started are delivered first.
  EXPECT_TRUE(wait_for(3));
  // Written while it follows: enough to rotate twice.
  for (int i = 3; i < 20; ++i)
    ASSERT_TRUE(
        sink.Append(ToLine({1000 + i, SettingsNotSaved{std::to_string(i), ""}, false})).ok());
  EXPECT_TRUE(wait_for(20));
  ASSERT_EQ(::write(stop[1], "x", 1), 1);
  follower.join();
  ::close(stop[0]);
  ::close(stop[1]);
  // Follow reports success when it is stopped through the pipe. On failure the test prints error.
  EXPECT_TRUE(ok) << error;
  std::vector<std::string> want;
  for (int i = 0; i < 20; ++i) want.push_back(std::to_string(i));
  // Seeing "0" to "19" exactly once and in order shows that no line was lost or repeated across
  // the two rotations.
  EXPECT_EQ(seen, want);
}

}  // namespace
}  // namespace hv::journal
