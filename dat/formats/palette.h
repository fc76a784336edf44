// Palettes (0x04): the colours that indexed textures (P8, INDEX16) look up.
#pragma once

#include <cstdint>
#include <vector>

#include "common/byte_reader.h"
#include "common/byte_writer.h"

namespace qm {

struct Palette {
  std::uint32_t id = 0;
  std::vector<std::uint32_t> colours;  // 0xAARRGGBB, so stored as the bytes B, G, R, A

  static RecordResult<Palette> unpack(ByteReader& r);
  void pack(ByteWriter& w) const;

  friend bool operator==(const Palette&, const Palette&) = default;
};

}  // namespace qm
