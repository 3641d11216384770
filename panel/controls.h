// The panel's controls: the state that every handler reads and writes.
// Each property change is reported to the panel's listeners (the window
// binds to them, and so does the automation service);
// setting a check box's or option button's value runs its click handler
// synchronously, inside the assignment, and only when the value changes.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "panel/control_table.h"

namespace hv {

// Every control: the window itself, then each row of the control table.
enum class ControlId {
  window,
#define HV_CONTROL_ID(member, ...) member,
  HV_PANEL_CONTROLS(HV_CONTROL_ID)
#undef HV_CONTROL_ID
};

// The control's name, as its member is called ("main_voltage").
const char* ControlName(ControlId id);

using ChangeListener = std::function<void(ControlId)>;

// The listeners told of each property change, in the order they were
// added. Each listener added is removed by the id that Add returned.
class ChangeListeners {
 public:
  using Id = int;
  ChangeListeners() = default;
  explicit ChangeListeners(ChangeListener first) { Add(std::move(first)); }
  Id Add(ChangeListener listener) {
    listeners_.emplace_back(++last_id_, std::move(listener));
    return last_id_;
  }
  void Remove(Id id) {
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
  }
  // By index: a listener that adds or removes one meanwhile does no harm.
  void operator()(ControlId changed) const {
    for (size_t i = 0; i < listeners_.size(); ++i) {
      const ChangeListener listener = listeners_[i].second;
      listener(changed);
    }
  }

 private:
  std::vector<std::pair<Id, ChangeListener>> listeners_;
  Id last_id_ = 0;
};

class Control {
 public:
  Control(ControlId id, Control* container, const ChangeListeners* listener)
      : id_(id), container_(container), listener_(listener) {}
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  virtual ~Control() = default;

  ControlId id() const { return id_; }
  Control* container() const { return container_; }

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on) { Set(enabled_, on); }
  // The control's own visible flag.
  bool Visible() const { return visible_; }
  void SetVisible(bool on) { Set(visible_, on); }
  // Shown on screen: visible, and so is every container around it.
  bool Shown() const { return visible_ && (!container_ || container_->Shown()); }
  const std::string& ToolTip() const { return tool_tip_; }
  void SetToolTip(std::string t) { Set(tool_tip_, std::move(t)); }
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string c) { Set(caption_, std::move(c)); }

 protected:
  template <typename T>
  void Set(T& field, T value) {
    if (field == value) return;
    field = std::move(value);
    Changed();
  }
  void Changed() const {
    if (listener_) (*listener_)(id_);
  }

 private:
  ControlId id_;
  Control* container_;
  const ChangeListeners* listener_;
  bool enabled_ = true;
  bool visible_ = true;
  std::string tool_tip_;
  std::string caption_;
};

// The window itself, a frame, a label and the command button hold no value of
// their own; each is a type of its own so that the window builds the right
// widget for it.
class TopLevel : public Control {
 public:
  using Control::Control;
};
class Frame : public Control {
 public:
  using Control::Control;
};
class Label : public Control {
 public:
  using Control::Control;
};
class Button : public Control {
 public:
  using Control::Control;
};

class TextBox : public Control {
 public:
  using Control::Control;
  const std::string& Text() const { return text_; }
  void SetText(std::string t) { Set(text_, std::move(t)); }

 private:
  std::string text_;
};

class CheckBox : public Control {
 public:
  using Control::Control;
  // Checked or clear, the same two-state value as an option button's.
  bool Value() const { return value_; }
  void SetValue(bool v);
  std::function<void()> Click;

 private:
  bool value_ = false;
};

class OptionButton : public Control {
 public:
  using Control::Control;
  bool Value() const { return value_; }
  // Selecting an option clears the other option of its group first; only
  // the option that becomes selected runs its click handler.
  void SetValue(bool v);
  void SetGroupPartner(OptionButton* other) { partner_ = other; }
  std::function<void()> Click;

 private:
  bool value_ = false;
  OptionButton* partner_ = nullptr;
};

}  // namespace hv
