// ReadSetting and WriteSetting of one value in a store with a few dozen
// values: what a start-up read and a profile's write cost.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "settings/settings.h"

namespace {

// Points XDG_CONFIG_HOME at a new temporary folder and fills the panel's key there, so each
// benchmark runs against a store of known size. The folder is removed when the Store is destroyed.
class Store {
 public:
  Store() {
    char tmpl[] = "/tmp/hvpanel-bench-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    // Forty filler values, for example "Value 2" = "74", give the store its size.
    for (int i = 0; i < 40; ++i)
      hv::settings::WriteSetting(hv::settings::Root::kCurrentUser, hv::settings::kPanelKey,
                                 "Value " + std::to_string(i), std::to_string(i * 37));
    // "Top" is the value both benchmarks read or overwrite.
    hv::settings::WriteSetting(hv::settings::Root::kCurrentUser, hv::settings::kPanelKey, "Top",
                               "1440");
  }
  ~Store() { std::filesystem::remove_all(dir_); }

 private:
  std::string dir_;
};

void BM_ReadSetting(benchmark::State& state) {
  Store store;
  std::string out;
  for (auto _ : state) {
    hv::settings::ReadSetting(hv::settings::Root::kCurrentUser, hv::settings::kPanelKey, "Top",
                              out);
    // DoNotOptimize keeps the read from being dropped as unused work.
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ReadSetting);

void BM_WriteSetting(benchmark::State& state) {
  Store store;
  int i = 0;
  for (auto _ : state) {
    // Cycling through 0 to 1999 means each write stores a different value from the one before it.
    hv::settings::WriteSetting(hv::settings::Root::kCurrentUser, hv::settings::kPanelKey, "Top",
                               std::to_string(i++ % 2000));
  }
}
BENCHMARK(BM_WriteSetting);

}  // namespace

BENCHMARK_MAIN();
