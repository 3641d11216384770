// The window's icon: a small drawing of our own, 32 by 32 pixels in a
// 16-colour palette.
#pragma once

#include <QIcon>

namespace hv::ui {

QIcon MakeWindowIcon();

}  // namespace hv::ui
