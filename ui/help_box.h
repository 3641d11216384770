// The F1 help box: its text, an OK button and no icon. It tells how it was
// closed, so that ESC in it can stop the supplies as ESC in the window does.
#pragma once

#include <QDialog>

class QKeyEvent;

namespace hv::ui {

class HelpBox : public QDialog {
  Q_OBJECT

 public:
  HelpBox(const QString& title, const QString& text, QWidget* parent);
  // True when ESC closed the box (not OK, Enter or the window manager).
  bool escaped() const { return escaped_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool escaped_ = false;
};

}  // namespace hv::ui
