// Landblock terrain records (0xXXYYFFFF): a 9 x 9 grid of terrain words and heights.
#pragma once

#include <array>
#include <cstdint>

#include "common/byte_reader.h"
#include "common/byte_writer.h"

namespace qm {

struct Landblock {
  static constexpr std::size_t kSide = 9;
  static constexpr std::size_t kPoints = kSide * kSide;
  // id, has_objects, the terrain words, the heights, then padding to a multiple of 4.
  static constexpr std::size_t kSize = (4 + 4 + 2 * kPoints + kPoints + 3) / 4 * 4;
  static_assert(kSize == 252);

  std::uint32_t id = 0;
  std::uint32_t has_objects = 0;  // kept as stored; non-zero when the landblock has placed objects
  // Both grids are indexed x * 9 + y: x runs west to east, y south to north.
  std::array<std::uint16_t, kPoints> terrain{};
  std::array<std::uint8_t, kPoints> heights{};

  std::uint8_t height(std::size_t x, std::size_t y) const { return heights[x * kSide + y]; }

  // The padding bytes are read (a record cut inside them is short) but not kept.
  static RecordResult<Landblock> read(ByteReader& r);
  // Writes zero padding.
  void write(ByteWriter& w) const;

  friend bool operator==(const Landblock&, const Landblock&) = default;
};

}  // namespace qm
