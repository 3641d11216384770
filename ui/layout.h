// The window's fonts, and what the control table's rows are built as. The
// places, sizes and tab order themselves are rows of panel/control_table.h.
#pragma once

#include <type_traits>

#include "panel/controls.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace hv::ui {

enum class Font { kDefault, kFrameTitle };

// Liberation Sans stands in for MS Sans Serif, at the same point sizes.
inline constexpr const char* kFontFamily = "Liberation Sans";
inline constexpr double kDefaultPointSize = 8.25;
inline constexpr double kFrameTitlePointSize = 9.75;

// The widget each kind of control is shown as. A control type without a
// widget here does not compile.
QGroupBox* WidgetFor(Frame*);
QCheckBox* WidgetFor(CheckBox*);
QRadioButton* WidgetFor(OptionButton*);
QLineEdit* WidgetFor(TextBox*);
QPushButton* WidgetFor(Button*);
QLabel* WidgetFor(Label*);
template <typename T>
using WidgetOf = std::remove_pointer_t<decltype(WidgetFor(static_cast<T*>(nullptr)))>;

// Frames and labels never take the keyboard focus.
template <typename T>
inline constexpr bool kTakesFocus = !std::is_same_v<T, Frame> && !std::is_same_v<T, Label>;

// Check boxes, option buttons, frames and labels have the classic panel's
// look (ui/classic_style.h); the text fields and the button keep the
// platform's.
template <typename T>
inline constexpr bool kClassicLook = !std::is_same_v<T, TextBox> && !std::is_same_v<T, Button>;

}  // namespace hv::ui
