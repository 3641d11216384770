// The window's design data: each control's container, place and size in
// twips, tab index and font, in the order the controls are created.
#pragma once

#include <array>

#include "panel/controls.h"

namespace hv::ui {

enum class Kind { kFrame, kCheckBox, kOption, kTextBox, kButton, kLabel };
enum class Font { kDefault, kFrameTitle };

struct ControlLayout {
  ControlId id;
  Kind kind;
  ControlId container;  // formPiezo for the window's client area
  int left, top, width, height;
  int tab_index;
  Font font;
};

inline constexpr int kClientWidthTwips = 4185;
inline constexpr int kClientHeightTwips = 2805;

// Liberation Sans stands in for MS Sans Serif, at the same point sizes.
inline constexpr const char* kFontFamily = "Liberation Sans";
inline constexpr double kDefaultPointSize = 8.25;
inline constexpr double kFrameTitlePointSize = 9.75;

using C = ControlId;
inline constexpr std::array<ControlLayout, 17> kLayout = {{
    {C::framSetup, Kind::kFrame, C::formPiezo, 105, 840, 3210, 645, 12, Font::kFrameTitle},
    {C::chkSweep, Kind::kCheckBox, C::framSetup, 1575, 315, 855, 240, 14, Font::kDefault},
    {C::chkAlign, Kind::kCheckBox, C::framSetup, 210, 315, 645, 240, 13, Font::kDefault},
    {C::chkOnTop, Kind::kCheckBox, C::formPiezo, 3360, 840, 800, 450, 11, Font::kDefault},
    {C::Frame4, Kind::kFrame, C::formPiezo, 105, 105, 2685, 645, 8, Font::kFrameTitle},
    {C::optPiezo, Kind::kOption, C::Frame4, 1650, 300, 950, 200, 10, Font::kDefault},
    {C::optNPulse, Kind::kOption, C::Frame4, 105, 300, 1500, 200, 9, Font::kDefault},
    {C::frm3, Kind::kFrame, C::formPiezo, 2850, 1560, 1250, 855, 7, Font::kDefault},
    {C::txt3, Kind::kTextBox, C::frm3, 105, 315, 855, 330, 2, Font::kDefault},
    {C::cmdUpdate, Kind::kButton, C::formPiezo, 3150, 210, 700, 435, 3, Font::kDefault},
    {C::frm2, Kind::kFrame, C::formPiezo, 1450, 1560, 1250, 855, 5, Font::kDefault},
    {C::txt2, Kind::kTextBox, C::frm2, 210, 315, 855, 330, 1, Font::kDefault},
    {C::frm1, Kind::kFrame, C::formPiezo, 100, 1560, 1250, 1170, 4, Font::kDefault},
    {C::chkAlives, Kind::kCheckBox, C::frm1, 250, 735, 750, 330, 15, Font::kDefault},
    {C::txt1, Kind::kTextBox, C::frm1, 210, 315, 855, 330, 0, Font::kDefault},
    {C::lblVer, Kind::kLabel, C::formPiezo, 1470, 2520, 960, 225, 16, Font::kDefault},
    {C::lblSerNum, Kind::kLabel, C::formPiezo, 2505, 2520, 1305, 195, 6, Font::kDefault},
}};

}  // namespace hv::ui
