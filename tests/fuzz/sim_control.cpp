// Bytes arriving on the simulator's control socket, in arbitrary pieces:
// each whole line gets exactly one answer line ("ok", numbers, or an error),
// and a controller is dropped only for a line longer than any command.
#include <string>

#include "sim/server.h"
#include "tests/fuzz/fuzz_target.h"

HV_FUZZ_TARGET(sim_control) {
  hv::fuzz::Input in(data, size);
  hv::sim::ServerOptions options;
  options.quiet = true;
  hv::sim::Server server(options);
  std::string pending, answers, sent;
  while (!in.empty()) {
    const std::string piece = in.Bytes(1 + in.Byte() % 64);
    sent += piece;
    const bool keep = server.TakeControlInput(pending, piece, answers);
    const size_t lines = sent.rfind('\n') == std::string::npos ? 0 : sent.rfind('\n') + 1;
    HV_FUZZ_CHECK(pending == sent.substr(lines));
    HV_FUZZ_CHECK(keep || pending.size() > 4096);  // dropped only for a line beyond any command
    if (!keep) break;
  }
  // One answer per line sent, each a plain answer or an error.
  size_t line_count = 0;
  for (char c : sent.substr(0, sent.size() - pending.size())) line_count += c == '\n';
  size_t answer_count = 0, pos = 0;
  for (size_t nl; (nl = answers.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    const std::string a = answers.substr(pos, nl - pos);
    HV_FUZZ_CHECK(!a.empty());
    HV_FUZZ_CHECK(a == "ok" || a.starts_with("error: ") ||
                  a.find_first_not_of("0123456789 ") == std::string::npos);
    ++answer_count;
  }
  HV_FUZZ_CHECK(pos == answers.size() && answer_count == line_count);
  return 0;
}
