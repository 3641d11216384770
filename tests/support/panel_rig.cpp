/*
 * Lists the data bytes of every 8-byte write command in the fake driver's request log.
 */
#include "tests/support/panel_rig.h"

#include "device/protocol/register_protocol.h"

namespace hv::test {

std::vector<std::pair<int, int>> ModuleDriver::Writes() const {
  std::vector<std::pair<int, int>> out;
  for (const auto& r : drv.requests)
    if (r.in.size() == 8 && r.in[2] == kWriteCmd) out.emplace_back(r.in[4], r.in[5]);
  return out;
}

}  // namespace hv::test
