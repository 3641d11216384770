// The panel's window: Qt widgets placed by the design data and bound to the
// panel state. What the operator does goes to the panel's handlers; what the
// panel changes shows at once. No panel logic lives here.
#pragma once

#include <QWidget>

#include <map>
#include <memory>

#include "panel/form_piezo.h"
#include "ui/instance_lock.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStyle;

namespace hv::ui {

class PanelWindow : public QWidget, public PanelHost {
  Q_OBJECT

 public:
  PanelWindow(VB_USB& usb, TimerFactory& timers);
  ~PanelWindow() override;

  FormPiezo& form() { return form_; }
  // The window's default font (set for the whole application by main, so
  // that no other face is ever loaded).
  static QFont DefaultFont();
  QWidget* widget(ControlId id) const;
  // Pixels for a length in twips at the screen's logical resolution, and back.
  int Px(double twips) const;
  double Twips(int px) const;

  // PanelHost.
  void Beep() override;
  void ShowHelp(const std::string& title, const std::string& text) override;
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
  void Refresh(ControlId id);
  void RefreshAll();
  Control& PanelControl(ControlId id);
  bool HandleKey(QWidget* target, class QKeyEvent* key);

  std::unique_ptr<QStyle> style_;  // outlives the widgets that use it
  FormPiezo form_;
  InstanceLock lock_;
  struct KeySeen {
    const void* event = nullptr;
    quint64 timestamp = 0;
    int key = 0;
    bool operator==(const KeySeen&) const = default;
  } last_key_;
  double dpi_ = 96;
  std::map<ControlId, QWidget*> widgets_;
  QLineEdit* txt1_ = nullptr;
  QLineEdit* txt2_ = nullptr;
  QLineEdit* txt3_ = nullptr;
  QPushButton* cmdUpdate_ = nullptr;
};

}  // namespace hv::ui
