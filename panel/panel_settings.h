// The panel's own settings ("Top", "Left", "Module Type", "Keep Visible"),
// as the panel asks for them. The application puts the settings store behind
// this; tests put a map.
#pragma once

#include <string>
#include <string_view>

namespace hv {

class PanelSettings {
 public:
  virtual ~PanelSettings() = default;
  // Reads one value as text. Found: true, with text set; a value stored in a
  // form that does not read as text counts as found and leaves text as it
  // was. Not found: false, with text empty.
  virtual bool Read(std::string_view name, std::string& text) = 0;
  // Stores one value; false when it could not be stored (the panel goes on
  // all the same).
  virtual bool Write(std::string_view name, std::string_view text) = 0;
};

}  // namespace hv
