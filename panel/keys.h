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

}  // namespace hv
