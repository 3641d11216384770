// The panel's settings in memory, for tests and benchmarks: read and written
// as the settings store does, where an empty text reads as not found and a
// value stored in a form that does not read as text is found but leaves the
// text as it was.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "panel/panel_settings.h"

namespace hv {

class MemorySettings : public PanelSettings {
 public:
  bool Read(std::string_view name, std::string& text) override {
    auto it = values.find(std::string(name));
    if (it == values.end() || (it->second && it->second->empty())) {
      text.clear();
      return false;
    }
    if (it->second) text = *it->second;
    return true;
  }
  bool Write(std::string_view name, std::string_view text) override {
    ++writes;
    write_handlers.push_back(in_handler_ ? handlers : 0);
    if (refuse_writes) return false;
    values[std::string(name)] = std::string(text);
    return true;
  }

  // What a value holds now: nullopt when absent; a value that is not text
  // reads as "<not text>".
  std::optional<std::string> Stored(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second.value_or("<not text>");
  }
  void StoreNotText(const std::string& name) { values[name] = std::nullopt; }

  // nullopt: a value that is not text (binary data, say).
  std::map<std::string, std::optional<std::string>> values;
  int writes = 0;
  bool refuse_writes = false;
  // Handlers started so far, and for each write the handler it belonged to
  // (numbered from 1; 0 for a write outside any).
  int handlers = 0;
  std::vector<int> write_handlers;

 protected:
  void HandlerStarts() override {
    ++handlers;
    in_handler_ = true;
  }
  void HandlerEnds() override { in_handler_ = false; }

 private:
  bool in_handler_ = false;
};

}  // namespace hv
