#include "panel/version.h"

namespace hv {

std::string VersionText() {
  return "Rev:" + std::to_string(HVPANEL_VERSION_MAJOR) + "." +
         std::to_string(HVPANEL_VERSION_MINOR) + "." + std::to_string(HVPANEL_VERSION_PATCH);
}

}  // namespace hv
