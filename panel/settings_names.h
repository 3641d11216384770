// The names of the values the panel keeps in the settings store.
#pragma once

namespace hv {

inline constexpr const char* kTopValue = "Top";
inline constexpr const char* kLeftValue = "Left";
inline constexpr const char* kModuleTypeValue = "Module Type";
inline constexpr const char* kKeepVisibleValue = "Keep Visible";
}  // namespace hv
