// hvmodule-sim --socket PATH --serial N [--variant npulse|piezo] [--trace FILE]
//              [--control PATH] [--idle MS] [--quiet]
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "base/version.h"
#include "sim/server.h"
#include "sim/socket_file.h"

namespace {

constexpr const char* kUsage =
    "usage: hvmodule-sim --socket PATH --serial N [--variant npulse|piezo]\n"
    "                    [--trace FILE] [--control PATH] [--idle MS] [--quiet]\n"
    "       hvmodule-sim --help | --version\n";

// Exit status 2 marks a usage error, as the same-file check below also returns.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Descriptors 0, 1 and 2 open (to /dev/null where they were closed) before
// anything else is opened: else the first file or socket would take the
// place of the standard output and get what is shown.
void OpenStandardDescriptors() {
  int fd;
  // Each open takes the lowest free number, so this repeats until a descriptor lands above 2;
  // those at 0 to 2 stay open, and a failed open (-1) ends the loop with nothing to close.
  while ((fd = ::open("/dev/null", O_RDWR)) >= 0 && fd <= STDERR_FILENO) {
  }
  if (fd > STDERR_FILENO) ::close(fd);
}

template <typename T>
bool ParseNumber(const char* v, T max, T& out) {
  const char* end = v + std::strlen(v);
  T n{};
  const auto [stop, ec] = std::from_chars(v, end, n);
  // An empty string fails at v == end, trailing text such as "12ms" at stop != end, an
  // out-of-range value through ec, and "3600001" for --idle fails on max.
  if (v == end || ec != std::errc() || stop != end || n > max) return false;
  out = n;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  OpenStandardDescriptors();
  hv::sim::ServerOptions opt;
  bool have_serial = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // --help and --version end the run at once, whatever follows them.
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(
          "The simulated high-voltage module: serves the panel's socket device on PATH\n"
          "and answers the serial-number read with N. See hvmodule-sim(1).\n",
          stdout);
      return 0;
    }
    if (a == "-v" || a == "--version") {
      std::fputs(hv::VersionLine("hvmodule-sim").c_str(), stdout);
      return 0;
    }
    // value() advances i past the option's argument, so the loop skips it; it yields nullptr when
    // the option is the last word.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    // --quiet is the only option without a value, so it is checked before value() can take the
    // next word.
    if (a == "--quiet") {
      opt.quiet = true;
      continue;
    }
    // Every other word, unknown ones included, takes the next argument first; an unknown word is
    // then refused below.
    const char* v = value();
    if (!v) return Usage();
    if (a == "--socket") {
      opt.socket_path = v;
    } else if (a == "--control") {
      opt.control_path = v;
    } else if (a == "--trace") {
      opt.trace_path = v;
    } else if (a == "--serial") {
      // have_serial records that --serial was given, whatever value it carries.
      if (!ParseNumber(v, UINT32_MAX, opt.serial)) return Usage();
      have_serial = true;
    } else if (a == "--idle") {
      // At most 3600000 ms, one hour.
      if (!ParseNumber(v, 3600000, opt.idle_timeout_ms)) return Usage();
    } else if (a == "--variant") {
      if (std::strcmp(v, "npulse") == 0)
        opt.variant = hv::sim::Variant::kNPulse;
      else if (std::strcmp(v, "piezo") == 0)
        opt.variant = hv::sim::Variant::kPiezo;
      else
        return Usage();
    } else {
      return Usage();
    }
  }
  // --socket and --serial are the two required options.
  if (opt.socket_path.empty() || !have_serial) return Usage();
  // One file can't be two of them: the second would replace the first.
  const std::pair<const char*, const std::string*> files[] = {{"--socket", &opt.socket_path},
                                                              {"--control", &opt.control_path},
                                                              {"--trace", &opt.trace_path}};
  // Checks the pairs socket/control, socket/trace and control/trace once each; a path left empty
  // is never compared.
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = i + 1; j < 3; ++j)
      if (!files[i].second->empty() && !files[j].second->empty() &&
          hv::sim::SamePlace(*files[i].second, *files[j].second)) {
        std::fprintf(stderr, "hvmodule-sim: %s and %s name the same file\n", files[i].first,
                     files[j].first);
        return 2;
      }
  // Run's result becomes the exit status.
  hv::sim::Server server(opt);
  return server.Run();
}
