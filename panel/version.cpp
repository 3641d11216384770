/*
 * Builds the version label's text by prefixing kVersion with "Rev:".
 */
#include "panel/version.h"

#include "base/version.h"

namespace hv {

std::string VersionText() {
  return "Rev:" + std::string(kVersion);
}

}  // namespace hv
