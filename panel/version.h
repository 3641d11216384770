// The program's version, as the version label shows it.
#pragma once

#include <string>

namespace hv {

// "Rev:" and the version's three numbers, as Rev:1.0.5.
std::string VersionText();

}  // namespace hv
