// The programs' version, as project() in the top-level CMakeLists.txt sets it.
#pragma once

#include <string>
#include <string_view>

namespace hv {

// "1.0.5". HVPANEL_VERSION is defined once, on hv_base.
inline constexpr std::string_view kVersion = HVPANEL_VERSION;

// The line a program's --version prints: "hvpanel 1.0.5\n".
inline std::string VersionLine(std::string_view program) {
  std::string line(program);
  line += ' ';
  line += kVersion;
  line += '\n';
  return line;
}

}  // namespace hv
