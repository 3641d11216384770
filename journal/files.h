// Where the journal lives and how its file is written: the folder
// ($XDG_STATE_HOME/hvpanel, 0700), the file (journal.jsonl, 0600, appended
// a whole line per write), its rotation, and why a write failed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

namespace hv::journal {

inline constexpr const char* kFileName = "journal.jsonl";

// The cap: the current file grows to file_bytes, then becomes
// journal.jsonl.1 (the older ones move up one) and a new one starts; of
// these, files are kept in all. 4 files of 4 MiB: 16 MiB at most.
struct Limits {
  uint64_t file_bytes = 4u << 20;
  int files = 4;
};

// $XDG_STATE_HOME/hvpanel (when that is an absolute path), else
// $HOME/.local/state/hvpanel; empty when neither is known.
std::string StateDir();
// The journal's files in dir that exist, oldest first: journal.jsonl.N ...
// journal.jsonl.1, journal.jsonl.
std::vector<std::string> JournalFiles(const std::string& dir);

// Why the journal cannot be written; each changes the line on standard
// error once.
enum class Problem {
  kNone,
  kReadOnly,  // read-only file system, or no permission
  kFull,      // no space, quota, or the file-size limit
  kNotAFile,  // a FIFO, a device or a folder where the file or folder should be
  kLink,      // a symbolic link planted in place of the file or the folder
  kNotOwned,  // the folder belongs to another user
  kOther,
};

struct WriteStatus {
  Problem problem = Problem::kNone;
  std::string text;  // what failed, for the line on standard error
  bool ok() const { return problem == Problem::kNone; }
};

// What the writer thread writes to.
class Sink {
 public:
  virtual ~Sink() = default;
  // Appends one whole line, or nothing at all.
  virtual WriteStatus Append(std::string_view line) = 0;
  // What was appended is on disk when this returns.
  virtual void Sync() = 0;
  // The file, for messages.
  virtual std::string Where() const = 0;
};

class FileSink : public Sink {
 public:
  explicit FileSink(std::string dir, Limits limits = {});
  WriteStatus Append(std::string_view line) override;
  void Sync() override;
  std::string Where() const override { return dir_ + "/" + kFileName; }

 private:
  WriteStatus OpenFolder();
  WriteStatus OpenFile();
  // Moves journal.jsonl to .1 (and so on) under a lock on the folder, unless
  // another writer did so already.
  WriteStatus Rotate();

  std::string dir_;
  Limits limits_;
  UniqueFd dir_fd_;
  UniqueFd fd_;
};

}  // namespace hv::journal
