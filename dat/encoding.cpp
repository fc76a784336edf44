// Compressed u32 and smart vector codecs.
#include "dat/encoding.h"

#include "common/try.h"

namespace qm {

// Three forms, picked by the first byte. If its top bit is clear, that byte is the value
// (0..0x7F). If its top bits are 10, the low six bits and the next byte give 14 bits. If they are
// 11, the low six bits, the next byte and a little-endian u16 give 30 bits; for example C0 00 00
// 40 reads as 0x4000.
RecordResult<std::uint32_t> read_compressed_u32(ByteReader& r) {
  std::uint8_t b0 = 0;
  QM_TRY(b0, r.u8());
  if ((b0 & 0x80) == 0) return b0;
  std::uint8_t b1 = 0;
  QM_TRY(b1, r.u8());
  if ((b0 & 0x40) == 0) return (std::uint32_t{b0 & 0x3Fu} << 8) | b1;
  std::uint16_t low = 0;
  QM_TRY(low, r.u16());
  return (std::uint32_t{b0 & 0x3Fu} << 24) | (std::uint32_t{b1} << 16) | low;
}

RecordStatus write_compressed_u32(ByteWriter& w, std::uint32_t v) {
  // The limit is checked before any byte is appended, so a refused value leaves the writer
  // untouched.
  if (v >= kCompressedU32Limit) {
    return std::unexpected(
        RecordError::custom("u32 value too large for compressed format (>30 bits)", w.position()));
  }
  // Each branch is the shortest form that fits: below 0x80 one byte, below 0x4000 two (0x3FFF
  // gives BF FF), otherwise four.
  if (v < 0x80) {
    w.u8(static_cast<std::uint8_t>(v));
  } else if (v < 0x4000) {
    w.u8(static_cast<std::uint8_t>((v >> 8) | 0x80));
    w.u8(static_cast<std::uint8_t>(v & 0xFF));
  } else {
    w.u8(static_cast<std::uint8_t>((v >> 24) | 0xC0));
    w.u8(static_cast<std::uint8_t>((v >> 16) & 0xFF));
    w.u16(static_cast<std::uint16_t>(v & 0xFFFF));
  }
  return {};
}

RecordResult<std::vector<std::uint32_t>> read_smart_vec(ByteReader& r) {
  std::uint32_t count = 0;
  QM_TRY(count, read_compressed_u32(r));
  std::vector<std::uint32_t> values;
  // The count only bounds the loop. The reservation is bounded by the reader at 4 bytes per value,
  // so a count larger than the data fails on the first missing value.
  reserve_bounded(values, count, r, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t v = 0;
    QM_TRY(v, r.u32());
    values.push_back(v);
  }
  return values;
}

}  // namespace qm
