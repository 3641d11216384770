// Percentiles of the latency benchmarks that take their samples themselves
// (esc_real, esc_flood, remote_latency): nearest-rank p50, p90, p99 and the
// worst of microsecond figures, in milliseconds.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace hv::bench {

struct Row {
  double p50, p90, p99, worst;  // ms
};

// The nearest-rank percentile p (0 to 1) of figures sorted in ascending
// order, not empty.
inline int64_t Percentile(const std::vector<int64_t>& sorted, double p) {
  const auto rank = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

inline Row Stats(std::vector<int64_t> us) {
  if (us.empty()) return {NAN, NAN, NAN, NAN};
  std::sort(us.begin(), us.end());
  auto ms = [&](double p) { return static_cast<double>(Percentile(us, p)) / 1000.0; };
  return {ms(0.5), ms(0.9), ms(0.99), ms(1)};
}

// One line of a table: a name in width columns, then the four figures.
inline void PrintRow(const char* name, const Row& r, int width = 26, int decimals = 2) {
  std::printf("%-*s %8.*f %8.*f %8.*f %8.*f\n", width, name, decimals, r.p50, decimals, r.p90,
              decimals, r.p99, decimals, r.worst);
}

inline void PrintHeader(int width = 26) {
  std::printf("%-*s %8s %8s %8s %8s\n", width, "", "p50", "p90", "p99", "worst");
}

// The ratios of two rows, with the goal after them.
inline void PrintRatio(const char* name, const Row& a, const Row& b, const char* goal,
                       int width = 26) {
  std::printf("%-*s %7.2fx %7.2fx %7.2fx %7.2fx   (goal: %s)\n", width, name, a.p50 / b.p50,
              a.p90 / b.p90, a.p99 / b.p99, a.worst / b.worst, goal);
}

}  // namespace hv::bench
