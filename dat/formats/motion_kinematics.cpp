// Serialisation of the motion kinematics asset.
#include "dat/formats/motion_kinematics.h"

namespace qm {

// Writes magic, version, the setup-to-table pairs, then each table with its cycles. The SortedMap
// loops give ascending key order at every level.
RecordStatus MotionKinematics::write(ByteWriter& w) const {
  w.u32(magic);
  w.u32(version);
  w.u32(static_cast<std::uint32_t>(setup_defaults.size()));
  for (const auto& [setup, table] : setup_defaults) {
    w.u32(setup);
    w.u32(table);
  }
  w.u32(static_cast<std::uint32_t>(tables.size()));
  for (const auto& [key, table] : tables) {
    w.u32(table.id);
    w.u32(table.default_style);
    w.u32(static_cast<std::uint32_t>(table.cycles.size()));
    for (const auto& [cycle_key, cycle] : table.cycles) {
      w.u32(cycle_key);
      // Presence byte: bit 0 for velocity, bit 1 for omega. Only the present vectors follow, so a
      // cycle takes 5, 17 or 29 bytes.
      w.u8(static_cast<std::uint8_t>((cycle.velocity ? 0x1 : 0) | (cycle.omega ? 0x2 : 0)));
      if (cycle.velocity) cycle.velocity->write(w);
      if (cycle.omega) cycle.omega->write(w);
    }
  }
  return {};
}

}  // namespace qm
