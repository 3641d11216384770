#include "ui/help_box.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace hv::ui {

HelpBox::HelpBox(const QString& title, const QString& text, QWidget* parent) : QDialog(parent) {
  setObjectName("helpBox");
  setWindowTitle(title);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(text, this);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  layout->addWidget(label);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  buttons->setCenterButtons(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // Wide enough for the window manager to show the whole title beside its
  // buttons: the title in the system's title font, with room for a window
  // icon and three buttons of the title bar's height.
  const QFontMetrics title_metrics(QFontDatabase::systemFont(QFontDatabase::TitleFont));
  const int room = title_metrics.horizontalAdvance(title) * 5 / 4 + 6 * title_metrics.height();
  label->setMinimumWidth(std::max(room - 2 * layout->contentsMargins().left(), 0));
}

void HelpBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    escaped_ = true;
    reject();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace hv::ui
