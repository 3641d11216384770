// The panel, formPiezo: its controls and form-level variables, and every
// handler. Plain C++: the window binds Qt widgets to it, tests drive it
// directly in virtual time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device/vb_usb.h"
#include "panel/controls.h"
#include "panel/panel_host.h"
#include "panel/timers.h"

namespace hv {

// Key codes the handlers know.
enum KeyCode : int16_t {
  vbKeyEscape = 27,
  vbKeyPageUp = 33,
  vbKeyPageDown = 34,
  vbKeyUp = 38,
  vbKeyDown = 40,
  vbKeyF1 = 112,
  vbKeyF2 = 113,
  vbKeyF3 = 114,
  vbKeyF5 = 116,
};

inline constexpr const char* kHelpTitle = "n-Pulse/Piezo Help";
inline constexpr const char* kHelpText =
    "ESCape kills both supplies.\r\nF2 Sweep\r\nF3 Align\r\nF5 restores to ESCaped state.";

class FormPiezo {
 public:
  FormPiezo(VB_USB& usb, TimerFactory& timers, PanelHost& host);
  FormPiezo(const FormPiezo&) = delete;
  FormPiezo& operator=(const FormPiezo&) = delete;

  // Called after every property change of a control.
  ChangeListener on_change;

  // The control a ControlId names.
  Control& ControlById(ControlId id);

  // The controls, in the order the window creates them.
  Control formPiezo;
  Control framSetup;
  CheckBox chkSweep;
  CheckBox chkAlign;
  CheckBox chkOnTop;
  Control Frame4;
  OptionButton optPiezo;
  OptionButton optNPulse;
  Control frm3;
  TextBox txt3;
  Control cmdUpdate;
  Control frm2;
  TextBox txt2;
  Control frm1;
  CheckBox chkAlives;
  TextBox txt1;
  Control lblVer;
  Control lblSerNum;
  std::unique_ptr<IntervalTimer> tmrSweep;
  std::unique_ptr<IntervalTimer> tmrAlign;
  std::unique_ptr<IntervalTimer> tmrSN;

  // Form-level variables.
  double RangeMin = 0;
  double RangeMax = 0;
  std::string HeldSetpoint;
  struct {
    std::string HV;
    std::string Driver;
    int Sweep = 0;
    int Align = 0;
    bool Valid = false;
  } EscSnapshot;
  uint32_t LastSerial = 0;  // serials of 2^31 and more are real modules too
  int MissCount = 0;

  // Update cycle and validation.
  void cmdUpdate_Click();
  void txt1_LostFocus();
  void txt2_LostFocus();
  void txt3_LostFocus();
  // Module type profiles.
  void optPiezo_Click();
  void optNPulse_Click();
  // Setpoint stepping.
  void txt1_KeyDown(int16_t& KeyCode, int16_t Shift);
  void txt2_KeyDown(int16_t& KeyCode, int16_t Shift);
  void txt3_KeyDown(int16_t& KeyCode, int16_t Shift);
  // High-voltage sequences and keep-alives.
  void chkSweep_Click();
  void chkAlign_Click();
  void chkAlives_Click();
  void tmrSweep_Timer();
  void tmrAlign_Timer();
  // Presence poll.
  void tmrSN_Timer();
  // Operator keys.
  void Form_KeyDown(int16_t& KeyCode, int16_t Shift);
  // Start-up and shutdown. Form_Load returns false when the program must end
  // at once (another instance runs).
  bool Form_Load();
  void Form_Unload();
  void chkOnTop_Click();

 private:
  void WriteWord(CommandPacket& packet, int channel, int code);
  // Shared by chkSweep_Click and chkAlign_Click.
  void SequenceBox_Click(CheckBox& box, CheckBox& other, IntervalTimer& timer);
  // Shared by the three stepping handlers.
  void StepField(TextBox& field, int16_t key, double arrow, double page, double low, double high);

  VB_USB& usb_;
  PanelHost& host_;
};

}  // namespace hv
