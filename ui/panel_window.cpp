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

// The keys the panel's handlers take.
Key PanelKey(int key) {
  switch (key) {
    case Qt::Key_Escape:
      return Key::kEscape;
    case Qt::Key_PageUp:
      return Key::kPageUp;
    case Qt::Key_PageDown:
      return Key::kPageDown;
    case Qt::Key_Up:
      return Key::kUp;
    case Qt::Key_Down:
      return Key::kDown;
    case Qt::Key_F1:
      return Key::kF1;
    case Qt::Key_F2:
      return Key::kF2;
    case Qt::Key_F3:
      return Key::kF3;
    case Qt::Key_F5:
      return Key::kF5;
    default:
      return Key::kOther;
  }
}

bool IsWindowKey(Key k) {
  return k == Key::kEscape || k == Key::kF1 || k == Key::kF2 || k == Key::kF3 || k == Key::kF5;
}

bool IsStepKey(Key k) {
  return k == Key::kUp || k == Key::kDown || k == Key::kPageUp || k == Key::kPageDown;
}

QString Q(const std::string& s) {
  return QString::fromLatin1(s.data(), static_cast<int>(s.size()));
}

}  // namespace

QFont PanelWindow::DefaultFont() {
  return FontFor(Font::kDefault);
}

PanelWindow::PanelWindow(DeviceSession& session, TimerFactory& timers, PanelSettings& settings)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      panel_(session, timers, *this, settings) {
  setObjectName("window");
  if (QScreen* s = QGuiApplication::primaryScreen()) dpi_ = s->logicalDotsPerInchY();
  if (!(dpi_ > 0)) dpi_ = 96;
  style_ = std::make_unique<ClassicStyle>(dpi_);
  Build();
  panel_.on_change = [this](ControlId id) { Refresh(id); };
  RefreshAll();
  qApp->installEventFilter(this);
}

PanelWindow::~PanelWindow() {
  qApp->removeEventFilter(this);
  panel_.on_change = nullptr;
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
  switch (id) {
    case ControlId::window:
      return const_cast<PanelWindow*>(this);
#define HV_WIDGET_CASE(member, ...) \
  case ControlId::member:           \
    return w_.member;
      HV_PANEL_CONTROLS(HV_WIDGET_CASE)
#undef HV_WIDGET_CASE
  }
  return nullptr;
}

template <typename T>
WidgetOf<T>* PanelWindow::Create(T& control, ControlId container) {
  auto* w = new WidgetOf<T>(widget(container));
  w->setObjectName(ControlName(control.id()));
  w->setFocusPolicy(kTakesFocus<T> ? Qt::StrongFocus : Qt::NoFocus);
  Connect(control, w);
  return w;
}

void PanelWindow::Connect(CheckBox& control, QCheckBox* box) {
  connect(box, &QCheckBox::clicked, this, [&control](bool on) { control.SetValue(on ? 1 : 0); });
}

void PanelWindow::Connect(OptionButton& control, QRadioButton* option) {
  connect(option, &QRadioButton::clicked, this, [&control](bool on) {
    if (on) control.SetValue(true);
  });
}

void PanelWindow::Connect(TextBox& control, QLineEdit* edit) {
  // What the operator types is the panel's text at once.
  connect(edit, &QLineEdit::textEdited, this,
          [&control](const QString& t) { control.SetText(t.toLatin1().toStdString()); });
}

void PanelWindow::Connect(Button&, QPushButton* button) {
  connect(button, &QPushButton::clicked, this, [this] { panel_.OnUpdate(); });
}

void PanelWindow::Build() {
  setFont(FontFor(Font::kDefault));
  setFixedSize(Px(kClientWidthTwips), Px(kClientHeightTwips));
  setWindowIcon(MakeWindowIcon());
  struct TabStop {
    int index;
    QWidget* widget;
  };
  std::vector<TabStop> tab_stops;
  const QFont default_font = FontFor(Font::kDefault);
  // In creation order; a container comes before what it holds.
#define HV_BUILD_WIDGET(member, Type, container, left, top, width, height, tab_index, font) \
  w_.member = Create(panel_.member, ControlId::container);                                  \
  w_.member->setGeometry(Px(left), Px(top), Px(width), Px(height));                         \
  /* A frame's font is for its caption; what sits in a frame keeps the default. */          \
  w_.member->setFont(ControlId::container == ControlId::window ? FontFor(Font::font)        \
                                                               : default_font);             \
  if (kClassicLook<Type>) w_.member->setStyle(style_.get());                                \
  if (kTakesFocus<Type>) tab_stops.push_back({tab_index, w_.member});
  HV_PANEL_CONTROLS(HV_BUILD_WIDGET)
#undef HV_BUILD_WIDGET
  w_.update_button->setDefault(true);
  w_.version_label->setForegroundRole(QPalette::WindowText);

  // Tab order: rising tab index over the controls that take the focus.
  std::sort(tab_stops.begin(), tab_stops.end(),
            [](const TabStop& a, const TabStop& b) { return a.index < b.index; });
  for (size_t i = 0; i + 1 < tab_stops.size(); ++i)
    QWidget::setTabOrder(tab_stops[i].widget, tab_stops[i + 1].widget);
}

void PanelWindow::RefreshAll() {
  Refresh(ControlId::window);
#define HV_REFRESH(member, ...) Refresh(ControlId::member);
  HV_PANEL_CONTROLS(HV_REFRESH)
#undef HV_REFRESH
}

void PanelWindow::Refresh(ControlId id) {
  switch (id) {
    case ControlId::window:
      setWindowTitle(Q(panel_.window.Caption()));
      break;
#define HV_REFRESH_CASE(member, ...)      \
  case ControlId::member:                 \
    ShowCommon(panel_.member, w_.member); \
    Show(panel_.member, w_.member);       \
    break;
      HV_PANEL_CONTROLS(HV_REFRESH_CASE)
#undef HV_REFRESH_CASE
  }
}

void PanelWindow::ShowCommon(const Control& c, QWidget* w) {
  w->setEnabled(c.Enabled());
  // Qt hides the children of a hidden container by itself.
  if (w->isHidden() == c.Visible()) w->setVisible(c.Visible());
  w->setToolTip(Q(c.ToolTip()));
}

void PanelWindow::Show(const Frame& c, QGroupBox* w) {
  w->setTitle(Q(c.Caption()));
}

void PanelWindow::Show(const CheckBox& c, QCheckBox* w) {
  w->setText(WrapToWidth(Q(c.Caption()), w->font(), CheckBoxTextWidth(w)));
  const QSignalBlocker block(w);
  w->setChecked(c.Value() != 0);
}

void PanelWindow::Show(const OptionButton& c, QRadioButton* w) {
  w->setText(Q(c.Caption()));
  const QSignalBlocker block(w);
  w->setChecked(c.Value());
}

void PanelWindow::Show(const TextBox& c, QLineEdit* w) {
  const QString text = Q(c.Text());
  if (w->text() != text) w->setText(text);  // typing echoes nothing back
}

void PanelWindow::Show(const Button& c, QPushButton* w) {
  w->setText(Q(c.Caption()));
}

void PanelWindow::Show(const Label& c, QLabel* w) {
  w->setText(Q(c.Caption()));
  if (&c == &panel_.serial_label) {
    // This label sizes itself to its caption, one line high.
    w->resize(std::max(w->sizeHint().width(), 1), w->height());
  }
}

bool PanelWindow::HandleKey(QWidget* target, QKeyEvent* event) {
  const Key key = PanelKey(event->key());
  // The window sees each key before the control with the focus.
  if (IsWindowKey(key)) panel_.OnKeyDown(key);
  if (IsStepKey(key)) {
    if (target == w_.main_voltage) panel_.OnMainVoltageKeyDown(key);
    if (target == w_.driver_voltage) panel_.OnDriverVoltageKeyDown(key);
    if (target == w_.threshold) panel_.OnThresholdKeyDown(key);
    return false;  // the key still reaches the box
  }
  // Enter presses the default button, Update.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      w_.update_button->isEnabled()) {
    panel_.OnUpdate();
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
      if (watched == w_.main_voltage) panel_.OnMainVoltageLostFocus();
      if (watched == w_.driver_voltage) panel_.OnDriverVoltageLostFocus();
      if (watched == w_.threshold) panel_.OnThresholdLostFocus();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PanelWindow::closeEvent(QCloseEvent* event) {
  panel_.OnUnload();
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
