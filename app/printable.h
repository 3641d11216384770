// Text from a file or the system, safe to print on one line of a diagnostic.
#pragma once

#include <string>
#include <string_view>

namespace hv::app {

// The text with control bytes written as \xNN.
std::string Printable(std::string_view text);

}  // namespace hv::app
