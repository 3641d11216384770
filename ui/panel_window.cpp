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
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>
#include <vector>

#include "ui/classic_style.h"
#include "ui/help_box.h"
#include "ui/icon.h"
#include "ui/text_fit.h"

namespace hv::ui {
namespace {

// The sign that a program drives the panel, in twips: under "Always
// visible" (3360, 840 to 4160, 1290), above the voltage frames (1560).
constexpr int kDriverSignLeft = 3360, kDriverSignTop = 1320, kDriverSignWidth = 800,
              kDriverSignHeight = 210;

// The operator at a control: named by its caption without the access key's
// "&".
ActionSource OperatorAt(const Control& control) {
  std::string name;
  for (char c : control.Caption())
    if (c != '&') name += c;
  return {Actor::kOperator, std::move(name), {}};
}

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

// A caption without its access-key marks: "&&" stands for "&" itself.
QString PlainCaption(QString caption) {
  caption.replace("&&", QChar(1)).remove('&').replace(QChar(1), "&");
  return caption;
}

}  // namespace

QFont PanelWindow::DefaultFont() {
  return FontFor(Font::kDefault);
}

PanelWindow::PanelWindow(DeviceSession& session, TimerFactory& timers, PanelSettings& settings)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      timers_(timers, *this),
      panel_(session, timers_, *this, settings) {
  setObjectName("window");
  if (QScreen* s = QGuiApplication::primaryScreen()) dpi_ = s->logicalDotsPerInchY();
  if (!(dpi_ > 0)) dpi_ = 96;
  style_ = std::make_unique<ClassicStyle>(dpi_);
  Build();
  change_listener_ = panel_.on_change.Add([this](ControlId id) {
    if (!deferring_)
      Refresh(id);
    else if (std::find(deferred_.begin(), deferred_.end(), id) == deferred_.end())
      deferred_.push_back(id);
  });
  RefreshAll();
  qApp->installEventFilter(this);
}

PanelWindow::~PanelWindow() {
  qApp->removeEventFilter(this);
  panel_.on_change.Remove(change_listener_);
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

// Each change of a widget's value reaches the panel once, however it was
// made: a click, Space, an access key, typing or pasting, an accessibility
// client's action, a program. The panel's own values are shown with the
// widget's signals blocked (Show), so they do not come back here. A change
// that the panel does not take is put back at once, so that the widget
// never shows a value that the panel does not hold.
void PanelWindow::Connect(CheckBox& control, QCheckBox* box) {
  connect(box, &QCheckBox::toggled, this, [this, &control](bool on) {
    Panel::SourceScope source(panel_, OperatorAt(control));
    panel_.OnValueChanged(control, on);
    ShowValues();
  });
}

void PanelWindow::Connect(OptionButton& control, QRadioButton* option) {
  connect(option, &QRadioButton::toggled, this, [this, &control](bool on) {
    // The option that another one's selection clears: the panel clears it
    // itself when it takes that selection.
    if (!on) return;
    Panel::SourceScope source(panel_, OperatorAt(control));
    panel_.OnValueChanged(control);
    ShowValues();
  });
}

void PanelWindow::Connect(TextBox& control, QLineEdit* edit) {
  // What the operator types is the panel's text at once. A field is named
  // by its frame's caption.
  connect(edit, &QLineEdit::textChanged, this, [this, &control, edit](const QString& t) {
    Panel::SourceScope source(panel_, OperatorAt(*control.container()));
    panel_.OnValueChanged(control, t.toLatin1().toStdString());
    Show(control, edit);
  });
}

void PanelWindow::Connect(Button&, QPushButton* button) {
  connect(button, &QPushButton::clicked, this, [this, &control = panel_.update_button] {
    Panel::SourceScope source(panel_, OperatorAt(control));
    panel_.OnUpdate();
  });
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

  // The sign that a program drives the panel: in the space under "Always
  // visible" that no control uses, hidden until a program acts.
  driver_sign_ = new QLabel(tr("Remote"), this);
  driver_sign_->setObjectName("driver_sign");
  driver_sign_->setGeometry(Px(kDriverSignLeft), Px(kDriverSignTop), Px(kDriverSignWidth),
                            Px(kDriverSignHeight));
  driver_sign_->setAlignment(Qt::AlignCenter);
  QFont bold = default_font;
  bold.setBold(true);
  driver_sign_->setFont(bold);
  driver_sign_->setAutoFillBackground(true);
  QPalette colours = driver_sign_->palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::Highlight));
  colours.setColor(QPalette::WindowText, colours.color(QPalette::HighlightedText));
  driver_sign_->setPalette(colours);
  driver_sign_->setAccessibleName(tr("Remote control"));
  driver_sign_->hide();

  // Tab order: rising tab index over the controls that take the focus.
  std::sort(tab_stops.begin(), tab_stops.end(),
            [](const TabStop& a, const TabStop& b) { return a.index < b.index; });
  for (const TabStop& t : tab_stops) tab_order_.push_back(t.widget);
  for (size_t i = 0; i + 1 < tab_order_.size(); ++i)
    QWidget::setTabOrder(tab_order_[i], tab_order_[i + 1]);
}

QWidget* PanelWindow::FirstTabStop() const {
  for (QWidget* w : tab_order_)
    if (w->isEnabled() && w->isVisibleTo(this)) return w;
  return nullptr;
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

// Each property is passed on only when it changed: a handler such as ESC
// changes a few controls several times before it writes to the module, and
// every refresh on its way costs time.
void PanelWindow::ShowCommon(const Control& c, QWidget* w) {
  w->setEnabled(c.Enabled());
  // Qt hides the children of a hidden container by itself.
  if (w->isHidden() == c.Visible()) w->setVisible(c.Visible());
  const QString tip = Q(c.ToolTip());
  if (w->toolTip() != tip) w->setToolTip(tip);
  // A screen reader reads a control by its caption as written: without the
  // access key's "&" and without the breaks that wrapping inserts. A text
  // field has no caption; it is read by its frame's.
  if (c.Caption().empty()) return;
  const QString name = PlainCaption(Q(c.Caption()));
  if (w->accessibleName() != name) w->setAccessibleName(name);
}

void PanelWindow::Show(const Frame& c, QGroupBox* w) {
  w->setTitle(Q(c.Caption()));
}

void PanelWindow::Show(const CheckBox& c, QCheckBox* w) {
  // The caption as given, before wrapping, tells whether to wrap again.
  const QString caption = Q(c.Caption());
  if (w->property("caption").toString() != caption || w->text().isEmpty()) {
    w->setProperty("caption", caption);
    w->setText(WrapToWidth(caption, w->font(), CheckBoxTextWidth(w)));
  }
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
  if (w->text() == text) return;  // typing echoes nothing back
  const QSignalBlocker block(w);
  w->setText(text);
  if (!operator_acted_ && w->hasFocus()) w->selectAll();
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

void PanelWindow::ShowValues() {
  // The selected ones first, so that an option's group clears the others.
  for (const bool checked : {true, false}) {
    const auto show = [checked](const auto& control, auto* w) {
      using W = std::remove_pointer_t<decltype(w)>;
      if constexpr (std::is_same_v<W, QCheckBox> || std::is_same_v<W, QRadioButton>) {
        const bool value = control.Value() != 0;
        if (value != checked || w->isChecked() == value) return;
        const QSignalBlocker block(w);
        w->setChecked(value);
      }
    };
#define HV_SHOW_VALUE(member, ...) show(panel_.member, w_.member);
    HV_PANEL_CONTROLS(HV_SHOW_VALUE)
#undef HV_SHOW_VALUE
  }
}

bool PanelWindow::HandleKey(QWidget* target, QKeyEvent* event) {
  const Key key = PanelKey(event->key());
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  Panel::SourceScope source(panel_, {Actor::kOperator, enter ? "Enter" : KeyName(key), {}});
  // The window sees each key before the control with the focus. ESC, F2, F3
  // and F5 write to the module before the window shows what they changed;
  // F1 shows everything at once, since the window stays visible behind its
  // box.
  if (key == Key::kF1) panel_.OnKeyDown(key);
  if (IsWindowKey(key) && key != Key::kF1)
    ShowAfter([this, key] {
      Panel::SourceScope deferred_source(panel_, {Actor::kOperator, KeyName(key), {}});
      panel_.OnKeyDown(key);
    });
  if (IsStepKey(key)) {
    if (target == w_.main_voltage) panel_.OnMainVoltageKeyDown(key);
    if (target == w_.driver_voltage) panel_.OnDriverVoltageKeyDown(key);
    if (target == w_.threshold) panel_.OnThresholdKeyDown(key);
    return false;  // the key still reaches the box
  }
  // Enter presses the default button, Update.
  if (enter && w_.update_button->isEnabled()) {
    panel_.OnUpdate();
    return true;
  }
  return false;
}

void PanelWindow::ShowDriver(const QString& who) {
  if (who.isEmpty()) {
    driver_sign_->hide();
    return;
  }
  const QString says = tr("A program drives the panel: %1").arg(who);
  driver_sign_->setToolTip(says);
  driver_sign_->setAccessibleDescription(says);
  driver_sign_->show();
}

void PanelWindow::ShowAfter(const std::function<void()>& handler) {
  if (deferring_) {
    handler();
    return;
  }
  deferring_ = true;
  handler();
  deferring_ = false;
  for (ControlId id : std::exchange(deferred_, {})) Refresh(id);
}

std::unique_ptr<IntervalTimer> PanelWindow::TimersShowingAfterTicks::Create(
    std::function<void()> tick) {
  return timers_.Create([this, tick = std::move(tick)] { window_.ShowAfter(tick); });
}

bool PanelWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress) {
    if (watched == windowHandle()) operator_acted_ = true;
  }
  if (event->type() == QEvent::KeyPress) {
    // Each press once, as the window's native window gets it and before the
    // control with the focus does: the window then hands the same event to
    // that control, and a control that ignores it passes it on to its
    // containers; those deliveries are not further presses.
    if (watched == windowHandle()) {
      QWidget* focus = focusWidget();
      return HandleKey(focus ? focus : this, static_cast<QKeyEvent*>(event));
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
  // Sounded once the handler is done: the update that follows the beep goes
  // to the module without waiting for the window system.
  QMetaObject::invokeMethod(
      qApp, [] { QApplication::beep(); }, Qt::QueuedConnection);
}

PanelHost::HelpClosed PanelWindow::ShowHelp(const std::string& title, const std::string& text) {
  QString body = Q(text);
  body.replace("\r\n", "\n");
  HelpBox box(Q(title), body, this);
  box.exec();
  return box.escaped() ? HelpClosed::kEscape : HelpClosed::kOk;
}

void PanelWindow::SetFocus(ControlId id) {
  if (QWidget* w = widget(id)) w->setFocus(Qt::OtherFocusReason);
}

void PanelWindow::SetTopmost(bool on) {
  // The window manager's keep-above state, set on the native window as it
  // stands (on X11 the _NET_WM_STATE_ABOVE state): the window keeps its
  // place, its size and the control that has the focus. Changing the
  // widget's own flags would build a new native window.
  Qt::WindowFlags flags = windowFlags();
  flags.setFlag(Qt::WindowStaysOnTopHint, on);
  overrideWindowFlags(flags);
  if (QWindow* native = windowHandle()) native->setFlag(Qt::WindowStaysOnTopHint, on);
}

bool PanelWindow::AnotherInstanceRunning() {
  return !lock_.Acquire();
}

void PanelWindow::ShowWindow() {
  // The window opens with the focus in the first control of the tab order
  // that can take it, its text selected as a Tab into it would.
  QWidget* first = FirstTabStop();
  if (first) first->setFocus(Qt::TabFocusReason);
  if (auto* edit = qobject_cast<QLineEdit*>(first)) edit->selectAll();
  show();
  // Wait until the window manager has framed and mapped the window, so that
  // its outer edges are known before a stored position is checked and
  // applied. No key or click is handled meanwhile: every handler waits for
  // the start-up.
  QTimer deadline;  // its timeout also wakes the wait below
  deadline.setSingleShot(true);
  deadline.start(2000);
  while (!windowHandle()->isExposed() && deadline.isActive())
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                    QEventLoop::WaitForMoreEvents);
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
