#include "ui/panel_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/classic_style.h"
#include "ui/icon.h"
#include "ui/layout.h"
#include "ui/text_fit.h"

namespace hv::ui {
namespace {

QFont FontFor(Font f) {
  // Every attribute is set, so that nothing is inherited from a frame's
  // caption font.
  QFont font(kFontFamily);
  const bool title = f == Font::kFrameTitle;
  font.setPointSizeF(title ? kFrameTitlePointSize : kDefaultPointSize);
  font.setWeight(title ? QFont::Bold : QFont::Normal);
  font.setItalic(title);
  return font;
}

// The key codes the panel's handlers take.
int16_t VirtualKey(int key) {
  switch (key) {
    case Qt::Key_Escape:
      return vbKeyEscape;
    case Qt::Key_PageUp:
      return vbKeyPageUp;
    case Qt::Key_PageDown:
      return vbKeyPageDown;
    case Qt::Key_Up:
      return vbKeyUp;
    case Qt::Key_Down:
      return vbKeyDown;
    case Qt::Key_F1:
      return vbKeyF1;
    case Qt::Key_F2:
      return vbKeyF2;
    case Qt::Key_F3:
      return vbKeyF3;
    case Qt::Key_F5:
      return vbKeyF5;
    default:
      return 0;
  }
}

int16_t ShiftState(Qt::KeyboardModifiers m) {
  return static_cast<int16_t>((m & Qt::ShiftModifier ? 1 : 0) | (m & Qt::ControlModifier ? 2 : 0) |
                              (m & Qt::AltModifier ? 4 : 0));
}

bool IsFormKey(int16_t vk) {
  return vk == vbKeyEscape || vk == vbKeyF1 || vk == vbKeyF2 || vk == vbKeyF3 || vk == vbKeyF5;
}

QString Q(const std::string& s) {
  return QString::fromLatin1(s.data(), static_cast<int>(s.size()));
}

}  // namespace

QFont PanelWindow::DefaultFont() {
  return FontFor(Font::kDefault);
}

PanelWindow::PanelWindow(VB_USB& usb, TimerFactory& timers)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      form_(usb, timers, *this) {
  setObjectName("formPiezo");
  if (QScreen* s = QGuiApplication::primaryScreen()) dpi_ = s->logicalDotsPerInchY();
  if (!(dpi_ > 0)) dpi_ = 96;
  style_ = std::make_unique<ClassicStyle>(dpi_);
  Build();
  form_.on_change = [this](ControlId id) { Refresh(id); };
  RefreshAll();
  qApp->installEventFilter(this);
}

PanelWindow::~PanelWindow() {
  qApp->removeEventFilter(this);
  form_.on_change = nullptr;
  // The widgets go before the style they use.
  qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

int PanelWindow::Px(double twips) const {
  return static_cast<int>(std::lround(twips * dpi_ / 1440));
}
double PanelWindow::Twips(int px) const {
  return px * 1440.0 / dpi_;
}

QWidget* PanelWindow::widget(ControlId id) const {
  if (id == ControlId::formPiezo) return const_cast<PanelWindow*>(this);
  auto it = widgets_.find(id);
  return it == widgets_.end() ? nullptr : it->second;
}

void PanelWindow::Build() {
  setFont(FontFor(Font::kDefault));
  setFixedSize(Px(kClientWidthTwips), Px(kClientHeightTwips));
  setWindowIcon(MakeWindowIcon());
  for (const ControlLayout& c : kLayout) {
    QWidget* parent = widget(c.container);
    QWidget* w = nullptr;
    switch (c.kind) {
      case Kind::kFrame:
        w = new QGroupBox(parent);
        break;
      case Kind::kCheckBox: {
        auto* box = new QCheckBox(parent);
        const ControlId id = c.id;
        connect(box, &QCheckBox::clicked, this, [this, id](bool on) {
          static_cast<CheckBox&>(PanelControl(id)).SetValue(on ? 1 : 0);
        });
        w = box;
        break;
      }
      case Kind::kOption: {
        auto* opt = new QRadioButton(parent);
        const ControlId id = c.id;
        connect(opt, &QRadioButton::clicked, this, [this, id](bool on) {
          if (on) static_cast<OptionButton&>(PanelControl(id)).SetValue(true);
        });
        w = opt;
        break;
      }
      case Kind::kTextBox: {
        auto* edit = new QLineEdit(parent);
        const ControlId id = c.id;
        // What the operator types is the panel's text at once.
        connect(edit, &QLineEdit::textEdited, this, [this, id](const QString& t) {
          static_cast<TextBox&>(PanelControl(id)).SetText(t.toLatin1().toStdString());
        });
        w = edit;
        break;
      }
      case Kind::kButton: {
        auto* button = new QPushButton(parent);
        connect(button, &QPushButton::clicked, this, [this] { form_.cmdUpdate_Click(); });
        w = button;
        break;
      }
      case Kind::kLabel:
        w = new QLabel(parent);
        break;
    }
    w->setObjectName(ControlName(c.id));
    w->setGeometry(Px(c.left), Px(c.top), Px(c.width), Px(c.height));
    w->setFont(FontFor(c.font));
    if (c.kind != Kind::kTextBox && c.kind != Kind::kButton) w->setStyle(style_.get());
    if (c.kind == Kind::kFrame || c.kind == Kind::kLabel)
      w->setFocusPolicy(Qt::NoFocus);
    else
      w->setFocusPolicy(Qt::StrongFocus);
    widgets_[c.id] = w;
  }
  // A frame's font is for its caption; the controls inside keep the default.
  for (const ControlLayout& c : kLayout)
    if (c.container != ControlId::formPiezo) widgets_[c.id]->setFont(FontFor(Font::kDefault));
  txt1_ = static_cast<QLineEdit*>(widgets_[ControlId::txt1]);
  txt2_ = static_cast<QLineEdit*>(widgets_[ControlId::txt2]);
  txt3_ = static_cast<QLineEdit*>(widgets_[ControlId::txt3]);
  cmdUpdate_ = static_cast<QPushButton*>(widgets_[ControlId::cmdUpdate]);
  cmdUpdate_->setDefault(true);
  auto* ver = static_cast<QLabel*>(widgets_[ControlId::lblVer]);
  ver->setForegroundRole(QPalette::WindowText);

  // Tab order: rising tab index over the controls that take the focus.
  std::vector<const ControlLayout*> order;
  for (const ControlLayout& c : kLayout)
    if (c.kind != Kind::kFrame && c.kind != Kind::kLabel) order.push_back(&c);
  std::sort(order.begin(), order.end(),
            [](auto* a, auto* b) { return a->tab_index < b->tab_index; });
  for (size_t i = 0; i + 1 < order.size(); ++i)
    QWidget::setTabOrder(widgets_[order[i]->id], widgets_[order[i + 1]->id]);
}

Control& PanelWindow::PanelControl(ControlId id) {
  return form_.ControlById(id);
}

void PanelWindow::RefreshAll() {
  Refresh(ControlId::formPiezo);
  for (const ControlLayout& c : kLayout) Refresh(c.id);
}

void PanelWindow::Refresh(ControlId id) {
  const Control& c = PanelControl(id);
  if (id == ControlId::formPiezo) {
    setWindowTitle(Q(c.Caption()));
    return;
  }
  QWidget* w = widget(id);
  if (!w) return;
  w->setEnabled(c.Enabled());
  // Qt hides the children of a hidden container by itself.
  if (w->isHidden() == c.Visible()) w->setVisible(c.Visible());
  w->setToolTip(Q(c.ToolTip()));
  if (auto* box = qobject_cast<QGroupBox*>(w)) {
    box->setTitle(Q(c.Caption()));
  } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
    check->setText(WrapToWidth(Q(c.Caption()), check->font(), CheckBoxTextWidth(check)));
    const QSignalBlocker block(check);
    check->setChecked(static_cast<const CheckBox&>(c).Value() != 0);
  } else if (auto* opt = qobject_cast<QRadioButton*>(w)) {
    opt->setText(Q(c.Caption()));
    const QSignalBlocker block(opt);
    opt->setChecked(static_cast<const OptionButton&>(c).Value());
  } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    const QString text = Q(static_cast<const TextBox&>(c).Text());
    if (edit->text() != text) edit->setText(text);  // typing echoes nothing back
  } else if (auto* button = qobject_cast<QPushButton*>(w)) {
    button->setText(Q(c.Caption()));
  } else if (auto* label = qobject_cast<QLabel*>(w)) {
    label->setText(Q(c.Caption()));
    if (id == ControlId::lblSerNum) {
      // This label sizes itself to its caption, one line high.
      label->resize(std::max(label->sizeHint().width(), 1), label->height());
    }
  }
}

bool PanelWindow::HandleKey(QWidget* target, QKeyEvent* key) {
  const int16_t shift = ShiftState(key->modifiers());
  int16_t vk = VirtualKey(key->key());
  // The window sees each key before the control with the focus.
  if (IsFormKey(vk)) form_.Form_KeyDown(vk, shift);
  if (vk == vbKeyUp || vk == vbKeyDown || vk == vbKeyPageUp || vk == vbKeyPageDown) {
    if (target == txt1_) form_.txt1_KeyDown(vk, shift);
    if (target == txt2_) form_.txt2_KeyDown(vk, shift);
    if (target == txt3_) form_.txt3_KeyDown(vk, shift);
    return false;  // the key still reaches the box
  }
  // Enter presses the default button, Update.
  if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && cmdUpdate_->isEnabled()) {
    form_.cmdUpdate_Click();
    return true;
  }
  return false;
}

bool PanelWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* w = qobject_cast<QWidget*>(watched);
    auto* key = static_cast<QKeyEvent*>(event);
    // Each key once: on its first delivery, to the focus widget of this
    // window. A key a control ignores travels on to its containers as the
    // same event; that is not a second key.
    QWidget* focus = QApplication::focusWidget();
    if (w && w->window() == this && (w == focus || (!focus && w == this))) {
      const KeySeen seen{key, key->timestamp(), key->key()};
      if (seen == last_key_) return false;
      last_key_ = seen;
      return HandleKey(w, key);
    }
  } else if (event->type() == QEvent::FocusOut) {
    // Focus leaving a voltage field validates it (not when the whole window
    // loses the focus, nor for a popup).
    const auto reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      if (watched == txt1_) form_.txt1_LostFocus();
      if (watched == txt2_) form_.txt2_LostFocus();
      if (watched == txt3_) form_.txt3_LostFocus();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PanelWindow::closeEvent(QCloseEvent* event) {
  form_.Form_Unload();
  event->accept();
}

void PanelWindow::Beep() {
  QApplication::beep();
}

void PanelWindow::ShowHelp(const std::string& title, const std::string& text) {
  QString body = Q(text);
  body.replace("\r\n", "\n");
  QMessageBox box(QMessageBox::NoIcon, Q(title), body, QMessageBox::Ok, this);
  box.setObjectName("helpBox");
  box.exec();
}

void PanelWindow::SetFocus(ControlId id) {
  if (QWidget* w = widget(id)) w->setFocus(Qt::OtherFocusReason);
}

void PanelWindow::SetTopmost(bool on) {
  if (testAttribute(Qt::WA_WState_Created) && windowHandle()) {
    // Through the window manager's keep-above state; the window stays put.
    // Changing the flag re-creates the native window: keep its place and
    // the control that has the focus.
    const QPoint at = pos();
    const bool visible = isVisible();
    QWidget* focus = focusWidget();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible) {
      move(at);
      show();
      activateWindow();
      if (focus) focus->setFocus(Qt::OtherFocusReason);
    }
  } else {
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
  }
}

bool PanelWindow::AnotherInstanceRunning() {
  return !lock_.Acquire();
}

void PanelWindow::ShowWindow() {
  show();
  // Let the window system place and frame the window before positions are
  // read. No key or click is handled yet: every handler waits for start-up.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

TwipRect PanelWindow::Window() {
  const QRect g = frameGeometry();
  return {Twips(g.x()), Twips(g.y()), Twips(g.width()), Twips(g.height())};
}

void PanelWindow::SetWindowTop(float twips) {
  move(frameGeometry().x(), Px(twips));
}

void PanelWindow::SetWindowLeft(float twips) {
  move(Px(twips), frameGeometry().y());
}

double PanelWindow::ScreenWidth() {
  QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  return s ? Twips(s->geometry().width()) : 0;
}

double PanelWindow::ScreenHeight() {
  QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  return s ? Twips(s->geometry().height()) : 0;
}

}  // namespace hv::ui
