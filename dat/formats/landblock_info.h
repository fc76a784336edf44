// Landblock info records (0xXXYYFFFE): what stands on a landblock: its cells, placed objects and buildings.
#pragma once

#include <cstdint>
#include <vector>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "common/math.h"
#include "dat/formats/env_cell.h"

namespace qm {

// A doorway of a building into the landblock's cells.
struct BuildingPortal {
  std::uint16_t flags = 0;
  std::uint16_t other_cell_id = 0;
  std::uint16_t other_portal_id = 0;
  std::vector<std::uint16_t> stab_list;  // cells seen through the doorway

  friend bool operator==(const BuildingPortal&, const BuildingPortal&) = default;
};

struct BuildingInfo {
  std::uint32_t model_id = 0;
  Frame frame;  // landblock-local
  std::uint32_t num_leaves = 0;
  std::vector<BuildingPortal> portals;

  friend bool operator==(const BuildingInfo&, const BuildingInfo&) = default;
};

struct LandblockInfo {
  static constexpr std::uint16_t kHasRestrictions = 0x1;  // in pack_mask

  std::uint32_t id = 0;
  std::uint32_t num_cells = 0;  // the cells are 0xXXYY0100 upward
  std::vector<Stab> objects;    // landblock-local frames
  std::uint16_t pack_mask = 0;
  std::vector<BuildingInfo> buildings;
  std::uint16_t restriction_buckets = 0;  // kept as stored
  std::vector<std::pair<std::uint32_t, std::uint32_t>> restrictions;  // (cell id, object id)

  // Padding after each portal's cell list aligns to 4 from the record's start; its bytes are not kept.
  static RecordResult<LandblockInfo> unpack(ByteReader& r);
  // Writes zero padding; the building count goes out as u16 and must fit.
  RecordStatus pack(ByteWriter& w) const;

  friend bool operator==(const LandblockInfo&, const LandblockInfo&) = default;
};

}  // namespace qm
