// The names of the panel's D-Bus service, shared by the service and its
// clients (hvpanelctl). The interface itself is org.hvpanel.Panel1.xml.
#pragma once

namespace hv::automation {

inline constexpr const char* kBusName = "org.hvpanel.Panel";
inline constexpr const char* kObjectPath = "/org/hvpanel/Panel";
inline constexpr const char* kInterface = "org.hvpanel.Panel1";

// The errors of the interface.
namespace error {
inline constexpr const char* kOperatorHold = "org.hvpanel.Panel1.Error.OperatorHold";
inline constexpr const char* kInvalidValue = "org.hvpanel.Panel1.Error.InvalidValue";
inline constexpr const char* kUnknownName = "org.hvpanel.Panel1.Error.UnknownName";
inline constexpr const char* kNotAvailable = "org.hvpanel.Panel1.Error.NotAvailable";
inline constexpr const char* kWrongType = "org.hvpanel.Panel1.Error.WrongType";
inline constexpr const char* kNotOwner = "org.hvpanel.Panel1.Error.NotOwner";
inline constexpr const char* kBusy = "org.hvpanel.Panel1.Error.Busy";
inline constexpr const char* kCancelled = "org.hvpanel.Panel1.Error.Cancelled";
}  // namespace error

// The user's store value that turns the service on for good ("1"), under
// the panel's own key, beside "Keep Visible".
inline constexpr const char* kRemoteSetting = "Remote Control";

}  // namespace hv::automation
