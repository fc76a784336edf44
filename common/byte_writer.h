// Little-endian append writer over a growable byte buffer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace qm {

// Holds a reference to the caller's vector, which must outlive the writer; bytes are only ever
// appended.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  // The vector's size, so bytes present before the writer was made count too.
  std::size_t position() const { return out_.size(); }

  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) { put(v); }
  void u32(std::uint32_t v) { put(v); }
  void u64(std::uint64_t v) { put(v); }
  void i16(std::int16_t v) { put(v); }
  void i32(std::int32_t v) { put(v); }
  void f32(float v) { put(std::bit_cast<std::uint32_t>(v)); }
  void bytes(std::span<const std::uint8_t> data) { out_.insert(out_.end(), data.begin(), data.end()); }

 private:
  template <class T>
  void put(T value) {
    // Copies the value's bytes as they lie in memory; on the little-endian host that ByteReader
    // asserts, that is the stored order.
    const std::size_t at = out_.size();
    out_.resize(at + sizeof(T));
    std::memcpy(out_.data() + at, &value, sizeof(T));
  }

  std::vector<std::uint8_t>& out_;
};

}  // namespace qm
