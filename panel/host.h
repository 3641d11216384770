// What the panel asks of the window system around it: the beep, the help
// box, the keyboard focus, the topmost state, and the window's place on the
// screen. The window (ui/) implements it; tests implement what they watch.
#pragma once

#include <string>

#include "panel/controls.h"

namespace hv {

// Positions and sizes in twips (1/1440 inch).
struct TwipRect {
  double left = 0, top = 0, width = 0, height = 0;
};

class PanelHost {
 public:
  virtual ~PanelHost() = default;
  virtual void Beep() {}
  // How the help box was closed: with its OK button or Enter (or the window
  // manager's close), or with the ESC key.
  enum class HelpClosed { kOk, kEscape };
  // A modal box with an OK button; returns when it is closed.
  virtual HelpClosed ShowHelp(const std::string& /*title*/, const std::string& /*text*/) {
    return HelpClosed::kOk;
  }
  virtual void SetFocus(ControlId) {}
  virtual void SetTopmost(bool) {}
  // Start-up: whether another instance runs, showing the window, and the
  // window's outer rectangle and the screen's size.
  virtual bool AnotherInstanceRunning() { return false; }
  virtual void ShowWindow() {}
  virtual TwipRect Window() { return {}; }
  virtual void SetWindowTop(float) {}
  virtual void SetWindowLeft(float) {}
  virtual double ScreenWidth() { return 0; }
  virtual double ScreenHeight() { return 0; }
};

}  // namespace hv
