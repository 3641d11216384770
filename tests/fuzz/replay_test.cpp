// Replays every saved input of every fuzz target: the seeds, the corpus the
// fuzzer grew, and each input that once broke a property or crashed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_target.h"

namespace hv {
namespace {

std::vector<std::string> TargetNames() {
  std::vector<std::string> names;
  for (const auto& [name, target] : fuzz::Targets()) names.push_back(name);
  return names;
}

class Replay : public ::testing::TestWithParam<std::string> {};

TEST_P(Replay, EverySavedInputHoldsItsProperties) {
  const fuzz::Target target = fuzz::Targets().at(GetParam());
  const std::filesystem::path dir = std::filesystem::path(HV_FUZZ_CORPUS) / GetParam();
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir << ": a target without saved inputs";
  size_t inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    try {
      target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    } catch (const fuzz::PropertyBroken& e) {
      ADD_FAILURE() << entry.path() << ": " << e.what();
    }
    ++inputs;
  }
  EXPECT_GT(inputs, 0u);
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay, ::testing::ValuesIn(TargetNames()),
                         [](const auto& param_info) { return param_info.param; });

}  // namespace
}  // namespace hv
