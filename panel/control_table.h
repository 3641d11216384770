// The window's controls, in the order the window creates them: one row each,
// the single list from which the panel's members and control ids and the
// window's widgets are all derived. Adding a control is one row here.
//
// X(member, Type, container, left, top, width, height, tab_index, font)
//   member     the panel's member and the control's id
//   Type       Frame, CheckBox, OptionButton, TextBox, Button or Label; the
//              window builds the widget that goes with the type
//   container  the member it sits in (window: the client area)
//   left .. height  place and size in twips (1/1440 inch) inside the container
//   tab_index  unique across the window; Tab moves the focus in rising order
//   font       kDefault, or kFrameTitle for the two titled frames' captions
#pragma once

// clang-format off
#define HV_PANEL_CONTROLS(X)                                                                  \
  X(setup_frame,       Frame,        window,            105,  840, 3210, 645, 12, kFrameTitle) \
  X(sweep,             CheckBox,     setup_frame,      1575,  315,  855, 240, 14, kDefault)    \
  X(align,             CheckBox,     setup_frame,       210,  315,  645, 240, 13, kDefault)    \
  X(always_visible,    CheckBox,     window,           3360,  840,  800, 450, 11, kDefault)    \
  X(module_type_frame, Frame,        window,            105,  105, 2685, 645,  8, kFrameTitle) \
  X(piezo_option,      OptionButton, module_type_frame, 1650, 300,  950, 200, 10, kDefault)    \
  X(npulse_option,     OptionButton, module_type_frame,  105, 300, 1500, 200,  9, kDefault)    \
  X(threshold_frame,   Frame,        window,           2850, 1560, 1250, 855,  7, kDefault)    \
  X(threshold,         TextBox,      threshold_frame,   105,  315,  855, 330,  2, kDefault)    \
  X(update_button,     Button,       window,           3150,  210,  700, 435,  3, kDefault)    \
  X(driver_frame,      Frame,        window,           1450, 1560, 1250, 855,  5, kDefault)    \
  X(driver_voltage,    TextBox,      driver_frame,      210,  315,  855, 330,  1, kDefault)    \
  X(main_frame,        Frame,        window,            100, 1560, 1250, 1170, 4, kDefault)    \
  X(keep_alives,       CheckBox,     main_frame,        250,  735,  750, 330, 15, kDefault)    \
  X(main_voltage,      TextBox,      main_frame,        210,  315,  855, 330,  0, kDefault)    \
  X(version_label,     Label,        window,           1470, 2520,  960, 225, 16, kDefault)    \
  X(serial_label,      Label,        window,           2505, 2520, 1305, 195,  6, kDefault)
// clang-format on

namespace hv {

// The window's client area, in twips.
inline constexpr int kClientWidthTwips = 4185;
inline constexpr int kClientHeightTwips = 2805;

}  // namespace hv
