// Classification of file ids by prefix (portal-like DATs) or by low 16 bits (cell DATs).
#include "dat/file_type.h"

#include <array>

namespace qm {

DatKind dat_kind_from_header(std::uint32_t magic, std::uint32_t block_size, std::uint32_t dataset) {
  // A wrong magic gives Unknown whatever the sizes. With the right magic, only two exact
  // block-size and dataset pairs are named, and any other pair is Other.
  if (magic != kDatMagic) return DatKind::Unknown;
  if (block_size == 1024 && dataset == 1) return DatKind::Portal;
  if (block_size == 256 && dataset == 2) return DatKind::Cell;
  return DatKind::Other;
}

namespace {

constexpr std::array<std::uint8_t, 256> make_prefix_table() {
  // The table starts all zero, so any prefix not set stays Unclassified. Each listed range maps a
  // prefix to itself, and 0x07 shares RenderSurface's code 0x06.
  std::array<std::uint8_t, 256> t{};
  auto same = [&t](unsigned lo, unsigned hi) {
    for (unsigned p = lo; p <= hi; ++p) t[p] = static_cast<std::uint8_t>(p);
  };
  same(0x01, 0x06);
  t[0x07] = 0x06;
  same(0x08, 0x0A);
  same(0x0D, 0x19);
  same(0x20, 0x27);
  same(0x30, 0x34);
  same(0x38, 0x39);
  same(0x40, 0x42);
  same(0x78, 0x78);
  return t;
}

constexpr auto kPrefixTable = make_prefix_table();

std::uint32_t classify_cell_low(std::uint32_t low) {
  // Only the low 16 bits matter here: FFFF and FFFE are the landblock records, zero is
  // unclassified, and any other value is an EnvCell.
  if (low == 0xFFFE) return DatFileType::LandblockInfo;
  if (low == 0xFFFF) return DatFileType::Landblock;
  if (low == 0) return DatFileType::Unclassified;
  return DatFileType::EnvCell;
}

}  // namespace

std::uint32_t DatFileType::classify_portal_prefix(std::uint8_t prefix) { return kPrefixTable[prefix]; }

std::uint32_t DatFileType::from_id_in_dat(std::uint32_t id, DatKind kind) {
  // Matched before the kind, so every kind gives SpecialRecord for this id.
  if (id == 0xFFFF0001) return SpecialRecord;
  const std::uint32_t low = id & 0xFFFF;
  const auto prefix = static_cast<std::uint8_t>(id >> 24);
  switch (kind) {
    case DatKind::Portal:
    case DatKind::Other: return classify_portal_prefix(prefix);
    case DatKind::Cell: return classify_cell_low(low);
    // Landblock low halves come first, then any nonzero prefix code, then the cell rules. For
    // example, 0xA9B40100 has the unset prefix 0xA9 and the low half 0x0100, so it becomes an
    // EnvCell.
    case DatKind::Unknown: {
      if (low == 0xFFFF) return Landblock;
      if (low == 0xFFFE) return LandblockInfo;
      if (auto code = classify_portal_prefix(prefix); code != 0) return code;
      return classify_cell_low(low);
    }
  }
  // Reached only for a kind value outside the enumerators.
  return Unclassified;
}

}  // namespace qm
