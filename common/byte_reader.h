// Bounds-checked little-endian cursor over one payload: a short read fails and consumes nothing.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/record_error.h"

namespace qm {

static_assert(std::endian::native == std::endian::little, "the byte cursors assume a little-endian host");

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::size_t position() const { return pos_; }
  std::size_t size() const { return data_.size(); }
  std::size_t remaining() const { return pos_ < data_.size() ? data_.size() - pos_ : 0; }
  std::span<const std::uint8_t> data() const { return data_; }

  // May move past the end (an alignment step does); the next read then fails.
  void seek(std::size_t position) { pos_ = position; }

  RecordResult<std::uint8_t> u8() { return read_le<std::uint8_t>(); }
  RecordResult<std::uint16_t> u16() { return read_le<std::uint16_t>(); }
  RecordResult<std::uint32_t> u32() { return read_le<std::uint32_t>(); }
  RecordResult<std::uint64_t> u64() { return read_le<std::uint64_t>(); }
  RecordResult<std::int16_t> i16() { return read_le<std::int16_t>(); }
  RecordResult<std::int32_t> i32() { return read_le<std::int32_t>(); }
  RecordResult<float> f32() {
    auto bits = read_le<std::uint32_t>();
    if (!bits) return std::unexpected(std::move(bits.error()));
    return std::bit_cast<float>(*bits);
  }

  // The next n bytes, as a view into the payload.
  RecordResult<std::span<const std::uint8_t>> take(std::size_t n) {
    if (n > remaining()) return std::unexpected(RecordError::end_of_data(pos_));
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

  // How many records of at least min_record_size bytes the rest of the payload could hold: the most
  // that a count read from the data may reserve ahead of reading.
  std::size_t max_records(std::size_t min_record_size) const {
    return min_record_size == 0 ? remaining() : remaining() / min_record_size;
  }

 private:
  template <class T>
  RecordResult<T> read_le() {
    if (sizeof(T) > remaining()) return std::unexpected(RecordError::end_of_data(pos_));
    T value;
    std::memcpy(&value, data_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return value;
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// Reserve for a count read from the data, never more than the remaining bytes could hold.
template <class Container>
void reserve_bounded(Container& c, std::uint64_t count, const ByteReader& reader, std::size_t min_record_size) {
  const std::uint64_t cap = reader.max_records(min_record_size);
  c.reserve(static_cast<std::size_t>(count < cap ? count : cap));
}

}  // namespace qm
