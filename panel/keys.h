// The keys the panel's handlers know. The window maps the keys of its
// toolkit to these; every other key is kOther.
#pragma once

namespace hv {

enum class Key {
  kOther,
  kEscape,    // emergency stop
  kF1,        // help
  kF2,        // Sweep on or off
  kF3,        // Align on or off
  kF5,        // restore the state before the last ESC
  kUp,        // step a voltage field up
  kDown,      // step a voltage field down
  kPageUp,    // step a voltage field up by a page
  kPageDown,  // step a voltage field down by a page
};

// The key's name as an operator reads it ("ESC", "F5", "Page Up").
inline const char* KeyName(Key key) {
  switch (key) {
    case Key::kEscape:
      return "ESC";
    case Key::kF1:
      return "F1";
    case Key::kF2:
      return "F2";
    case Key::kF3:
      return "F3";
    case Key::kF5:
      return "F5";
    case Key::kUp:
      return "Up";
    case Key::kDown:
      return "Down";
    case Key::kPageUp:
      return "Page Up";
    case Key::kPageDown:
      return "Page Down";
    case Key::kOther:
      break;
  }
  return "key";
}

}  // namespace hv
