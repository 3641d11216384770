// The panel's own settings (their names are in settings_names.h),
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

  // Held by each handler of the panel that writes settings, while it runs.
  // The writes made meanwhile, those of the handlers it runs in turn
  // included, are one handler's: the store bounds their waits for another
  // writer together, so that no handler holds the window up for longer.
  class Handler {
   public:
    explicit Handler(PanelSettings& settings) : settings_(settings) {
      if (settings_.handler_depth_++ == 0) settings_.HandlerStarts();
    }
    ~Handler() {
      if (--settings_.handler_depth_ == 0) settings_.HandlerEnds();
    }
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

   private:
    PanelSettings& settings_;
  };

 protected:
  // The outermost Handler starts and ends.
  virtual void HandlerStarts() {}
  virtual void HandlerEnds() {}

 private:
  int handler_depth_ = 0;
};

}  // namespace hv
