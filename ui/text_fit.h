// Fitting captions into the fixed control sizes: check-box captions wrap
// onto further lines at blanks, as the window's design expects.
#pragma once

#include <QFont>
#include <QString>

class QCheckBox;

namespace hv::ui {

// Breaks text at blanks so that each line fits width pixels in font; a word
// longer than the width stays whole on its own line.
QString WrapToWidth(const QString& text, const QFont& font, int width);

// The room beside a check box's indicator for its caption, in pixels.
int CheckBoxTextWidth(const QCheckBox* box);

// The widest line of a caption as drawn (the "&" of an access key takes no room).
int CaptionWidth(const QString& text, const QFont& font);

}  // namespace hv::ui
