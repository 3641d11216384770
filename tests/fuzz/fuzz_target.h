// A fuzz target: one function from bytes to a verdict, built two ways. With
// HV_LIBFUZZER (clang, scripts/fuzz) it is a libFuzzer program; without it,
// the same function is registered for the replay test, which runs every
// saved input of tests/fuzz/corpus/<name>/ on each scripts/test.
//
//   HV_FUZZ_TARGET(regfile_read) { ...use data, size...; return 0; }
//
// HV_FUZZ_CHECK(condition) states a property: libFuzzer reports a broken one
// as a crash (abort), the replay test as a failure naming the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

namespace hv::fuzz {

using Target = int (*)(const uint8_t* data, size_t size);

// Every target linked into the program, by name.
inline std::map<std::string, Target>& Targets() {
  static std::map<std::string, Target> targets;
  return targets;
}

inline bool Register(const char* name, Target target) {
  Targets()[name] = target;
  return true;
}

struct PropertyBroken : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void Broken(const char* what, const char* file, int line) {
#ifdef HV_LIBFUZZER
  (void)what;
  (void)file;
  (void)line;
  std::abort();
#else
  throw PropertyBroken(std::string(file) + ":" + std::to_string(line) + ": " + what);
#endif
}

}  // namespace hv::fuzz

#define HV_FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::hv::fuzz::Broken(#condition, __FILE__, __LINE__))

#ifdef HV_LIBFUZZER
#define HV_FUZZ_TARGET(name)                                                \
  static int name##_run(const uint8_t* data, size_t size);                  \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
    return name##_run(data, size);                                          \
  }                                                                         \
  static int name##_run(const uint8_t* data, size_t size)
#else
#define HV_FUZZ_TARGET(name)                                                                      \
  static int name##_run(const uint8_t* data, size_t size);                                        \
  [[maybe_unused]] static const bool name##_registered = ::hv::fuzz::Register(#name, name##_run); \
  static int name##_run(const uint8_t* data, size_t size)
#endif

namespace hv::fuzz {

// Takes a fuzz input apart: bytes from the front, the rest as a whole.
// Past the end, everything reads as zero or empty.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string Bytes(size_t n) {
    n = n < size_ - pos_ ? n : size_ - pos_;
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }
  std::string Rest() { return Bytes(size_ - pos_); }
  bool empty() const { return pos_ == size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace hv::fuzz
