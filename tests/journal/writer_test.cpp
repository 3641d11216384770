// The journal's file and writer: whole lines in a 0600 file in a 0700
// folder, rotation under the cap, the causes of a file that cannot be
// written (one line each), the bounded queue and what it dropped, and the
// sync of emergency stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "journal/files.h"
#include "journal/writer.h"
#include "tests/support/file_access.h"
#include "tests/support/temp_env.h"

namespace hv::journal {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Lines are split on newlines and returned without them. A last line with no newline is still
// returned.
std::vector<std::string> Lines(const std::string& path) {
  std::istringstream in(test::ReadFile(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Any line that is not JSON fails the test, and an empty object comes back for it.
QJsonObject Parse(const std::string& line) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
  return doc.object();
}

// The file name "f<n>" lets a test read n back from the "file" field, and adding n to the base
// keeps the times in order. Setting urgent marks the record as one the writer syncs.
Entry Settings(int n, bool urgent = false) {
  return Entry{1'700'000'000'000'000 + n, SettingsNotSaved{"f" + std::to_string(n), "c"}, urgent};
}

// lstat reports a symlink's own mode rather than its target's. Only the permission bits are kept,
// and a path that is missing reads as 0 because st stays zeroed.
int Mode(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(JournalFile, WholeLinesInAPrivateFileInAPrivateFolderMadeOnDemand) {
  test::TempDir tmp;
  const std::string dir = tmp.path() + "/state/deeper/hvpanel";
  FileSink sink(dir);
  ASSERT_TRUE(sink.Append(ToLine(Settings(1))).ok());
  ASSERT_TRUE(sink.Append(ToLine(Settings(2))).ok());
  // Missing folders are created on the first Append, and the intermediate "state" folder is made
  // 0700 as well.
  EXPECT_EQ(Mode(dir), 0700);
  EXPECT_EQ(Mode(tmp.path() + "/state"), 0700);
  EXPECT_EQ(Mode(dir + "/journal.jsonl"), 0600);
  const auto lines = Lines(dir + "/journal.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Parse(lines[1])["file"].toString(), "f2");

  // A folder and file made wider by hand are narrowed again.
  ::chmod(dir.c_str(), 0755);
  ::chmod((dir + "/journal.jsonl").c_str(), 0644);
  // A new sink narrows both the folder and the file back to private modes on its first Append.
  FileSink again(dir);
  ASSERT_TRUE(again.Append(ToLine(Settings(3))).ok());
  EXPECT_EQ(Mode(dir), 0700);
  EXPECT_EQ(Mode(dir + "/journal.jsonl"), 0600);
}

// Two hundred records are far more than 3 × 2000 bytes, so rotation has to drop the oldest. Files
// are listed oldest first, ending with journal.jsonl.
TEST(JournalFile, RotationKeepsTheNewestUnderTheCap) {
  test::TempDir tmp;
  const std::string dir = tmp.path() + "/hvpanel";
  const Limits limits{2000, 3};
  FileSink sink(dir, limits);
  const int n = 200;
  for (int i = 0; i < n; ++i) ASSERT_TRUE(sink.Append(ToLine(Settings(i))).ok());
  const auto files = JournalFiles(dir);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files.back(), dir + "/journal.jsonl");
  EXPECT_EQ(files.front(), dir + "/journal.jsonl.2");
  uint64_t total = 0;
  std::vector<int> seen;
  for (const std::string& f : files) {
    total += fs::file_size(f);
    EXPECT_LE(fs::file_size(f), limits.file_bytes);
    // mid(1) strips the "f" to recover n.
    for (const std::string& line : Lines(f))
      seen.push_back(std::stoi(Parse(line)["file"].toString().mid(1).toStdString()));
  }
  EXPECT_LE(total, limits.file_bytes * 3);
  // Oldest first, consecutive, ending with the newest.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), n - 1);
  // Consecutive numbers show that rotation only drops from the oldest end and never loses a line
  // in the middle.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i - 1] + 1);
  EXPECT_FALSE(fs::exists(dir + "/journal.jsonl.3"));
}

TEST(JournalFile, ASecondWriterFollowsTheOthersRotation) {
  test::TempDir tmp;
  const std::string dir = tmp.path() + "/hvpanel";
  const Limits limits{600, 4};
  // Two sinks share one folder and take turns writing. After every Append, each file must stay
  // within 600 bytes, so each sink notices the other's rotation instead of writing into a file
  // that was renamed under it.
  FileSink a(dir, limits), b(dir, limits);
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE((i % 2 ? a : b).Append(ToLine(Settings(i))).ok());
    // Every file but the newest is full; both write into the newest.
    const auto files = JournalFiles(dir);
    for (const std::string& f : files) EXPECT_LE(fs::file_size(f), limits.file_bytes) << f;
  }
  // i = 39 is odd, so sink a wrote the last line, and it sits at the end of the newest file.
  EXPECT_EQ(Parse(Lines(dir + "/journal.jsonl").back())["file"].toString(), "f39");
}

// Each row pairs a setup that spoils the journal path with the problem Append must report. A
// nonzero file_size_limit, in bytes, lowers RLIMIT_FSIZE for that one Append.
struct Hostile {
  const char* label;
  Problem problem;
  std::function<void(const std::string& dir)> make;
  rlim_t file_size_limit = 0;
};

TEST(JournalFile, AFileThatCannotBeWrittenSaysWhyAndIsLeftAsItIs) {
  const Hostile rows[] = {
      {"fifo", Problem::kNotAFile,
       [](const std::string& d) {
         fs::create_directories(d);
         ASSERT_EQ(::mkfifo((d + "/journal.jsonl").c_str(), 0600), 0);
       }},
      {"symlink", Problem::kLink,
       [](const std::string& d) {
         fs::create_directories(d);
         test::WriteFile(d + "/../elsewhere", "keep\n");
         // The link points outside the folder, and the test later checks that the link itself is
         // left as it was.
         ASSERT_EQ(::symlink("../elsewhere", (d + "/journal.jsonl").c_str()), 0);
       }},
      {"folder is a symlink", Problem::kLink,
       [](const std::string& d) {
         fs::create_directories(d + "-real");
         ASSERT_EQ(::symlink((d + "-real").c_str(), d.c_str()), 0);
       }},
      {"folder is a file", Problem::kNotAFile,
       [](const std::string& d) { test::WriteFile(d, "not a folder"); }},
      {"a folder in place of the file", Problem::kNotAFile,
       [](const std::string& d) { fs::create_directories(d + "/journal.jsonl"); }},
      {"read-only folder", Problem::kReadOnly,
       [](const std::string& d) {
         // A 0500 folder cannot hold a new file. The loop restores 0700 afterwards so the
         // temporary folder can be removed.
         fs::create_directories(d);
         ::chmod(d.c_str(), 0500);
       }},
      {"file-size limit", Problem::kFull,
       [](const std::string& d) {
         fs::create_directories(d);
         test::WriteFile(d + "/journal.jsonl", "{}\n");
         ::chmod((d + "/journal.jsonl").c_str(), 0600);
       },
       64},
  };
  // Each row gets a fresh temporary folder.
  for (const Hostile& row : rows) {
    SCOPED_TRACE(row.label);
    test::TempDir tmp;
    const std::string dir = tmp.path() + "/hvpanel";
    row.make(dir);
    struct stat before {};
    ::lstat((dir + "/journal.jsonl").c_str(), &before);
    // (A FIFO is never opened here: that would wait for a writer.)
    auto text = [&] {
      // Only a regular file is read, and any other kind compares as empty text.
      return S_ISREG(before.st_mode) ? test::ReadFile(dir + "/journal.jsonl") : "";
    };
    const std::string before_text = text();
    WriteStatus status;
    {
      test::NoPermissionOverride as_a_user;
      // The old limit is saved and restored right after the Append, so only that one write runs
      // under the small limit.
      rlimit old{};
      ::getrlimit(RLIMIT_FSIZE, &old);
      // As hvpanel does: a write past the limit fails instead of ending
      // the program.
      ::signal(SIGXFSZ, SIG_IGN);
      if (row.file_size_limit) {
        rlimit small = old;
        small.rlim_cur = row.file_size_limit;
        ::setrlimit(RLIMIT_FSIZE, &small);
      }
      FileSink sink(dir);
      status = sink.Append(ToLine(Settings(1)));
      ::setrlimit(RLIMIT_FSIZE, &old);
    }
    // The status names the problem, and its text includes the folder path.
    EXPECT_EQ(status.problem, row.problem) << status.text;
    EXPECT_NE(status.text.find(dir), std::string::npos) << status.text;
    struct stat after {};
    ::lstat((dir + "/journal.jsonl").c_str(), &after);
    // The same inode and mode mean the sink did not replace, remove or chmod whatever stood at the
    // path.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    // A short write is cut back: the file holds whole lines only.
    EXPECT_EQ(text(), before_text);
    ::chmod(dir.c_str(), 0700);
  }
}

// A sink in memory that can hold the writer inside Append and fail on
// demand.
struct TestSink : Sink {
  // The state is shared through a shared_ptr, so the test can still reach it after the Writer
  // takes ownership of the sink.
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> lines;
    // Each entry is the number of lines stored when a Sync came.
    std::vector<size_t> synced_after;  // lines written when each sync came
    bool hold = false;
    bool inside = false;  // the writer waits inside Append
    // When fail is set, Append returns that problem instead of storing the line.
    Problem fail = Problem::kNone;
  };
  explicit TestSink(std::shared_ptr<State> s) : state(std::move(s)) {}
  // Append sets inside and notifies before it waits, so the test can be sure the writer thread is
  // blocked inside the sink.
  WriteStatus Append(std::string_view line) override {
    std::unique_lock lock(state->m);
    state->inside = true;
    state->cv.notify_all();
    state->cv.wait(lock, [&] { return !state->hold; });
    state->inside = false;
    if (state->fail != Problem::kNone) return {state->fail, "test: failing"};
    state->lines.emplace_back(line);
    return {};
  }
  void Sync() override {
    std::lock_guard lock(state->m);
    state->synced_after.push_back(state->lines.size());
  }
  // This path is the one the "writing again" message names.
  std::string Where() const override { return "/test/journal.jsonl"; }
  std::shared_ptr<State> state;
};

// The queue holds 10 records, with 2 more places kept for urgent ones.
TEST(JournalWriter, AFullQueueDropsAndTheNextWrittenRecordTellsHowMany) {
  auto state = std::make_shared<TestSink::State>();
  std::vector<std::string> messages;
  WriterOptions options;
  options.capacity = 10;
  options.urgent_reserve = 2;
  options.message = [&](const std::string& m) { messages.push_back(m); };
  Writer writer(std::make_unique<TestSink>(state), options);
  {
    std::unique_lock lock(state->m);
    state->hold = true;
  }
  // The first record holds the writer inside the sink; ten more fill the
  // queue, five more are dropped, and two urgent ones use the reserve.
  ASSERT_TRUE(writer.Push(Settings(0)));
  {
    // The test waits until f0 has left the queue and the writer is held, so the next ten pushes
    // fill the queue completely.
    std::unique_lock lock(state->m);
    state->cv.wait(lock, [&] { return state->inside; });
  }
  for (int i = 1; i <= 10; ++i) EXPECT_TRUE(writer.Push(Settings(i)));
  // f11 to f15 find the queue full and are dropped.
  for (int i = 11; i <= 15; ++i) EXPECT_FALSE(writer.Push(Settings(i)));
  EXPECT_TRUE(writer.Push(Settings(16, true)));
  EXPECT_TRUE(writer.Push(Settings(17, true)));
  // The urgent reserve is used up by f16 and f17, so f18 is dropped too, which makes six drops in
  // all.
  EXPECT_FALSE(writer.Push(Settings(18, true)));
  {
    std::lock_guard lock(state->m);
    state->hold = false;
    state->cv.notify_all();
  }
  ASSERT_TRUE(writer.Flush(10s));
  std::vector<std::string> files;
  for (const std::string& line : state->lines) {
    const QJsonObject o = Parse(line);
    files.push_back(o["event"].toString() == "dropped"
                        ? "dropped " + std::to_string(o["queue_full"].toInt())
                        : o["file"].toString().toStdString());
  }
  // The dropped note is written right after f0, before the queued records, and it reports 6.
  const std::vector<std::string> expected{"f0", "dropped 6", "f1", "f2", "f3",  "f4",  "f5",
                                          "f6", "f7",        "f8", "f9", "f10", "f16", "f17"};
  EXPECT_EQ(files, expected);
  EXPECT_EQ(writer.counts().queue_full, 6u);
  // Thirteen records were written: f0, f1 to f10, f16 and f17. The dropped note is not counted,
  // and a full queue prints no message.
  EXPECT_EQ(writer.counts().written, 13u);
  EXPECT_TRUE(messages.empty());
}

TEST(JournalWriter, UrgentRecordsAreSyncedAndEachChangeOfCauseIsOneLine) {
  auto state = std::make_shared<TestSink::State>();
  std::vector<std::string> messages;
  WriterOptions options;
  options.message = [&](const std::string& m) { messages.push_back(m); };
  Writer writer(std::make_unique<TestSink>(state), options);
  writer.Push(Settings(0));
  writer.Push(Settings(1, true));
  ASSERT_TRUE(writer.Flush(10s));
  {
    std::lock_guard lock(state->m);
    // The urgent second record brought a Sync once both lines were stored.
    EXPECT_EQ(state->synced_after, std::vector<size_t>{2});
    state->fail = Problem::kFull;
  }
  // These three records fail with kFull and produce one message, not three.
  for (int i = 2; i < 5; ++i) writer.Push(Settings(i));
  ASSERT_TRUE(writer.Flush(10s));
  {
    std::lock_guard lock(state->m);
    // The change of cause to kReadOnly adds a second message.
    state->fail = Problem::kReadOnly;
  }
  writer.Push(Settings(5));
  ASSERT_TRUE(writer.Flush(10s));
  {
    std::lock_guard lock(state->m);
    state->fail = Problem::kNone;
  }
  writer.Push(Settings(6));
  writer.Push(Settings(7));
  ASSERT_TRUE(writer.Flush(10s));
  // The messages are the first failure, the change of cause, and writing again.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0],
            "hvpanel: journal: cannot write (test: failing); the panel runs on "
            "without a record until it can");
  EXPECT_EQ(messages[2], "hvpanel: journal /test/journal.jsonl: writing again");
  std::lock_guard lock(state->m);
  ASSERT_EQ(state->lines.size(), 5u);
  // The note at index 2, before f6 and f7, counts the four records that failed: f2 to f5.
  const QJsonObject dropped = Parse(state->lines[2]);
  EXPECT_EQ(dropped["event"].toString(), "dropped");
  EXPECT_EQ(dropped["not_written"].toInt(), 4);
  EXPECT_EQ(writer.counts().not_written, 4u);
}

TEST(JournalWriter, TheDestructorWritesWhatIsQueued) {
  test::TempDir tmp;
  {
    // No Flush is called here. The Writer's destructor alone must write all 100 queued records
    // before it returns.
    Writer writer(std::make_unique<FileSink>(tmp.path()));
    for (int i = 0; i < 100; ++i) writer.Push(Settings(i));
  }
  EXPECT_EQ(Lines(tmp.path() + "/journal.jsonl").size(), 100u);
}

}  // namespace
}  // namespace hv::journal
