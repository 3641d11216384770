// The panel's window: Qt widgets built from the control table and bound to
// the panel state. What the operator does goes to the panel's handlers; what
// the panel changes shows at once. No panel logic lives here.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "panel/panel.h"
#include "ui/instance_lock.h"
#include "ui/layout.h"

class QKeyEvent;
class QLabel;
class QStyle;

namespace hv::ui {

class PanelWindow : public QWidget, public PanelHost {
  Q_OBJECT

 public:
  PanelWindow(DeviceSession& session, TimerFactory& timers, PanelSettings& settings);
  ~PanelWindow() override;

  Panel& panel() { return panel_; }
  // The window's default font (set for the whole application by main, so
  // that no other face is ever loaded).
  static QFont DefaultFont();
  QWidget* widget(ControlId id) const;
  // Pixels for a length in twips at the screen's logical resolution, and back.
  int Px(double twips) const;
  double Twips(int px) const;

  // Says that a program drives the panel through the automation service:
  // a sign in the free space under "Always visible", for the eye and for a
  // screen reader, naming the program; empty text takes it away. No
  // control moves or changes its size.
  void ShowDriver(const QString& who);
  QLabel* driver_sign() const { return driver_sign_; }

  // Runs a handler and shows what it changed once it is done, so that no
  // redrawing stands between the handler's start and its writes to the
  // module. Nested calls show everything at the end of the outermost.
  void ShowAfter(const std::function<void()>& handler);

  // PanelHost.
  void Beep() override;
  HelpClosed ShowHelp(const std::string& title, const std::string& text) override;
  void SetFocus(ControlId id) override;
  void SetTopmost(bool on) override;
  bool AnotherInstanceRunning() override;
  void ShowWindow() override;
  TwipRect Window() override;
  void SetWindowTop(float twips) override;
  void SetWindowLeft(float twips) override;
  double ScreenWidth() override;
  double ScreenHeight() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Build();
  // Makes a control's widget and connects what the operator does with it
  // to the panel.
  template <typename T>
  WidgetOf<T>* Create(T& control, ControlId container);
  void Connect(CheckBox& control, QCheckBox* box);
  void Connect(OptionButton& control, QRadioButton* option);
  void Connect(TextBox& control, QLineEdit* edit);
  void Connect(Button& control, QPushButton* button);
  void Connect(Frame&, QGroupBox*) {}
  void Connect(Label&, QLabel*) {}
  // Shows a control's state on its widget.
  void Refresh(ControlId id);
  void RefreshAll();
  void ShowCommon(const Control& c, QWidget* w);
  void Show(const Frame& c, QGroupBox* w);
  void Show(const CheckBox& c, QCheckBox* w);
  void Show(const OptionButton& c, QRadioButton* w);
  void Show(const TextBox& c, QLineEdit* w);
  void Show(const Button& c, QPushButton* w);
  void Show(const Label& c, QLabel* w);
  // Every check box and option as the panel holds its value, where the
  // widget shows another.
  void ShowValues();
  bool HandleKey(QWidget* target, QKeyEvent* key);
  // The first control in the tab order that can take the focus now.
  QWidget* FirstTabStop() const;

  // The panel's timers, each tick run through ShowAfter.
  class TimersShowingAfterTicks : public TimerFactory {
   public:
    TimersShowingAfterTicks(TimerFactory& timers, PanelWindow& window)
        : timers_(timers), window_(window) {}
    std::unique_ptr<IntervalTimer> Create(std::function<void()> tick) override;

   private:
    TimerFactory& timers_;
    PanelWindow& window_;
  };

  std::unique_ptr<QStyle> style_;  // outlives the widgets that use it
  TimersShowingAfterTicks timers_;
  Panel panel_;
  InstanceLock lock_;
  double dpi_ = 96;
  std::vector<QWidget*> tab_order_;
  QLabel* driver_sign_ = nullptr;  // the controls that take the focus, in tab order
  // Until the operator's first key or click, the text of the field that has
  // the focus stays selected, so that typing at once replaces it.
  bool operator_acted_ = false;
  // While a key's handler runs, the controls it changed, to show afterwards.
  bool deferring_ = false;
  std::vector<ControlId> deferred_;
  ChangeListeners::Id change_listener_ = 0;
  // One widget per row of the control table, of the kind its control needs.
  struct Widgets {
#define HV_WIDGET_MEMBER(member, Type, ...) WidgetOf<Type>* member = nullptr;
    HV_PANEL_CONTROLS(HV_WIDGET_MEMBER)
#undef HV_WIDGET_MEMBER
  } w_;
};

}  // namespace hv::ui
