// Sample environment cells.
#include "dat/formats/cell_samples.h"

#include <algorithm>
#include <cmath>

#include "common/byte_writer.h"
#include "common/splitmix64.h"

namespace qm {

namespace {

using Rng = SplitMix64;

// A position in the landblock (192 units square) turned about the vertical axis.
Frame placement(Rng& rng) {
  // x and y fall between 0 and 192 and the height between -60 and 60. Normalising (a, b) into the
  // quaternion's first and last components gives a unit rotation about the vertical axis. A zero
  // length falls back to the identity instead of dividing by zero.
  Frame f;
  f.origin = {rng.real(0.0f, 192.0f), rng.real(0.0f, 192.0f), rng.real(-60.0f, 60.0f)};
  const float a = rng.real(-1.0f, 1.0f);
  const float b = rng.real(-1.0f, 1.0f);
  const float len = std::sqrt(a * a + b * b);
  f.orientation = len == 0.0f ? Quaternion{1, 0, 0, 0} : Quaternion{a / len, 0, 0, b / len};
  return f;
}

}  // namespace

EnvCell build_sample_env_cell(std::uint64_t seed, const CellSampleOptions& options) {
  Rng rng(seed);
  EnvCell cell;
  cell.id = options.id;
  // The stab and restriction bits are cleared from extra_flags and set only from their booleans.
  // This keeps the flags in step with the stab list and restriction id filled in below.
  cell.flags = options.extra_flags & ~(EnvCell::kHasStabs | EnvCell::kHasRestriction);
  if (options.stabs) cell.flags |= EnvCell::kHasStabs;
  if (options.restriction) cell.flags |= EnvCell::kHasRestriction;
  cell.second_id = options.id;

  if (!options.surfaces.empty()) {
    // Given surfaces are used as they are, keeping only the first 255.
    cell.surfaces.assign(options.surfaces.begin(), options.surfaces.begin() + std::min<std::size_t>(options.surfaces.size(), 0xFF));
  } else {
    const std::uint32_t surfaces = std::min<std::uint32_t>(options.surface_count, 0xFF);
    // Each seeded surface is 0x0100 plus a seeded value below 0x0F00.
    for (std::uint32_t i = 0; i < surfaces; ++i) cell.surfaces.push_back(static_cast<std::uint16_t>(0x0100 + rng.below(0x0F00)));
  }
  cell.environment_id = options.environment ? *options.environment : static_cast<std::uint16_t>(0x0100 + rng.below(0x0700));
  cell.cell_structure = options.cell_structure ? *options.cell_structure : static_cast<std::uint16_t>(rng.below(16));
  cell.cell_position = placement(rng);

  // Neighbours are other cells of the same landblock, numbered from 0x0100.
  const std::uint16_t own = static_cast<std::uint16_t>(options.id & 0xFFFF);
  // Zero means the landblock's cells are unknown, so neighbours are drawn from a fixed range above
  // 0x0100.
  const std::uint32_t neighbours = options.landblock_cells;
  const auto other_cell = [&]() -> std::uint16_t {
    if (neighbours == 0) return static_cast<std::uint16_t>(0x0100 + rng.below(0x0200));
    return static_cast<std::uint16_t>(0x0100 + rng.below(neighbours));
  };
  const std::uint32_t portals = std::min<std::uint32_t>(options.portal_count, 0xFF);
  for (std::uint32_t i = 0; i < portals; ++i) {
    CellPortal p;
    p.flags = static_cast<std::uint16_t>(rng.chance(20) ? 0x0002 : 0x0000);
    p.polygon_id = static_cast<std::uint16_t>(rng.below(std::max<std::uint32_t>(options.portal_polygons, 1)));
    // 0xFFFF: the portal opens onto the outside.
    p.other_cell_id = rng.chance(10) || neighbours == 1 ? 0xFFFF : other_cell();
    p.other_portal_id = static_cast<std::uint16_t>(rng.below(4));
    cell.cell_portals.push_back(p);
  }
  std::uint32_t visible = std::min<std::uint32_t>(options.visible_cell_count, 0xFFFF);
  if (neighbours == 0) {
    // Without a known landblock, ids climb from above 0x0100 by 1 to 3 and step past the cell's
    // own index.
    std::uint32_t next = 0x0100;
    for (std::uint32_t i = 0; i < visible; ++i) {
      next += 1 + rng.below(3);
      if (static_cast<std::uint16_t>(next) == own) ++next;
      cell.visible_cells.push_back(static_cast<std::uint16_t>(next));
    }
  } else {
    // An ascending choice of `visible` of the landblock's other cells, each equally likely.
    std::uint32_t others = neighbours - (own >= 0x0100 && own < 0x0100 + neighbours ? 1 : 0);
    visible = std::min(visible, others);
    for (std::uint32_t c = 0x0100; c < 0x0100 + neighbours && visible > 0; ++c) {
      if (c == own) continue;
      if (rng.below(others) < visible) {
        cell.visible_cells.push_back(static_cast<std::uint16_t>(c));
        --visible;
      }
      --others;
    }
  }
  if (options.stabs) {
    for (std::uint32_t i = 0; i < options.stab_count; ++i) {
      std::uint32_t model = 0;
      if (!options.stab_models.empty()) {
        model = options.stab_models[rng.below(static_cast<std::uint32_t>(options.stab_models.size()))];
      } else {
        // Placed objects are graphics objects or setups.
        model = (rng.chance(50) ? 0x01000000u : 0x02000000u) | rng.below(0x2000);
      }
      cell.stabs.push_back({model, placement(rng)});
    }
  }
  // The id is 0x7F000000 with a seeded low half.
  if (options.restriction) cell.restriction_id = 0x7F000000u | rng.below(0x10000);
  return cell;
}

std::vector<std::uint8_t> sample_env_cell(std::uint64_t seed, CellSampleOptions options) {
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  // The counts were clamped to their widths, so packing cannot fail.
  (void)build_sample_env_cell(seed, options).pack(w);
  return out;
}

std::vector<std::uint8_t> truncated_env_cell(std::uint64_t seed, CellSampleOptions options) {
  std::vector<std::uint8_t> bytes = sample_env_cell(seed, options);
  // A separate generator from the seed mixed with a fixed constant, so the cut does not reuse the
  // cell's sequence.
  Rng rng(seed ^ 0x7472756E63617465ull);
  // The cut lands at 12 or more and below the full size. Example: 40 bytes give a cut from 12 to
  // 39, so at least one byte is always removed.
  const std::size_t cut = 12 + rng.below(static_cast<std::uint32_t>(bytes.size() - 12));
  bytes.resize(cut);
  return bytes;
}

}  // namespace qm
