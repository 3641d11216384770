// The floor of the ESC benchmark: the least an X program can do to answer
// ESC the way the panel does. A bare xcb window (no toolkit) that, on each
// ESC key press, opens the module's socket through the panel's own device
// session and writes the twelve packets of the emergency stop (main 0 V,
// driver 10 V, keep-alive 1, threshold 2 V), then closes it.
//
//   esc_floor SOCKET      (DISPLAY names the X server)
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/protocol/register_protocol.h"
#include "device/session.h"

namespace {

constexpr uint32_t kEscapeKeysym = 0xff1b;

// The emergency stop's four words, in the panel's order.
void WriteEscUpdate(hv::DeviceSession& session) {
  constexpr int kWords[4][2] = {{0, hv::kChannelMain},
                                {3902, hv::kChannelDriver},  // 10 V
                                {1, hv::kChannelKeepAlive},
                                {3276, hv::kChannelThreshold}};  // 2 V
  session.Open();
  hv::CommandPacket packet;
  for (const auto& [code, channel] : kWords)
    hv::WriteChannelWord(session, packet, hv::EncodeChannelWord(code, channel));
  session.Close();
}

// The key code that carries Escape in the server's keyboard map.
xcb_keycode_t EscapeKeycode(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
  xcb_keycode_t found = 0;
  if (map) {
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    for (int k = 0; k < count && !found; ++k)
      for (int i = 0; i < map->keysyms_per_keycode; ++i)
        if (syms[k * map->keysyms_per_keycode + i] == kEscapeKeysym)
          found = static_cast<xcb_keycode_t>(first + k);
    std::free(map);
  }
  return found;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return atom;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string socket = argv[1];
  hv::DeviceSession session([&socket] { return socket; });
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_keycode_t escape = EscapeKeycode(c);

  const xcb_window_t w = xcb_generate_id(c);
  const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 279, 187, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  const char title[] = "ESC floor";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      sizeof title - 1, title);
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, Atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                      &pid);
  // WM_HINTS with the input flag: the window manager gives it the focus.
  const uint32_t hints[9] = {1, 1, 0, 0, 0, 0, 0, 0, 0};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9,
                      hints);
  xcb_map_window(c, w);
  xcb_flush(c);

  while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
    if ((ev->response_type & 0x7f) == XCB_KEY_PRESS &&
        reinterpret_cast<xcb_key_press_event_t*>(ev)->detail == escape)
      WriteEscUpdate(session);
    std::free(ev);
  }
  xcb_disconnect(c);
  return 0;
}
