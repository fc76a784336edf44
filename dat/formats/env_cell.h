// Environment cells: one interior cell of the world with its portals, visible cells and placed objects.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "common/math.h"

namespace qm {

struct CellPortal {
  static constexpr std::size_t kSize = 8;
  std::uint16_t flags = 0;
  std::uint16_t polygon_id = 0;
  std::uint16_t other_cell_id = 0;
  std::uint16_t other_portal_id = 0;

  static RecordResult<CellPortal> read(ByteReader& r);
  void write(ByteWriter& w) const;
  friend bool operator==(const CellPortal&, const CellPortal&) = default;
};

// An object placed in the cell.
struct Stab {
  static constexpr std::size_t kSize = 4 + Frame::kSize;
  std::uint32_t stab_id = 0;
  Frame position;

  static RecordResult<Stab> read(ByteReader& r);
  void write(ByteWriter& w) const;
  friend bool operator==(const Stab&, const Stab&) = default;
};

struct EnvCell {
  static constexpr std::uint32_t kHasStabs = 0x02;
  static constexpr std::uint32_t kHasRestriction = 0x08;

  std::uint32_t id = 0;
  std::uint32_t flags = 0;  // written as stored, never adjusted to the lists
  std::uint32_t second_id = 0;
  std::vector<std::uint16_t> surfaces;        // at most 255 to pack
  std::uint16_t environment_id = 0;
  std::uint16_t cell_structure = 0;
  Frame cell_position;
  std::vector<CellPortal> cell_portals;       // at most 255 to pack
  std::vector<std::uint16_t> visible_cells;   // at most 65,535 to pack
  std::vector<Stab> stabs;                    // stored only when flags has kHasStabs
  std::optional<std::uint32_t> restriction_id;  // stored only when flags has kHasRestriction

  static RecordResult<EnvCell> unpack(ByteReader& r);
  // Fails with "out of range integral type conversion attempted" when a list is too long for its count.
  RecordStatus pack(ByteWriter& w) const;

  friend bool operator==(const EnvCell&, const EnvCell&) = default;
};

}  // namespace qm
