// A stdio stream whose text a test reads back: for the program's diagnostic
// lines, written to a FILE*.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace hv::test {

class CapturedStream {
 public:
  CapturedStream() : file_(::open_memstream(&buf_, &size_)) {}
  ~CapturedStream() {
    std::fclose(file_);
    std::free(buf_);
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;
  std::FILE* file() { return file_; }
  // Everything written so far.
  std::string text() {
    std::fflush(file_);
    return std::string(buf_, size_);
  }

 private:
  char* buf_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
};

}  // namespace hv::test
