// The variable-length "compressed u32" and the smart vector of u32 values.
#pragma once

#include <cstdint>
#include <vector>

#include "common/byte_reader.h"
#include "common/byte_writer.h"

namespace qm {

inline constexpr std::uint32_t kCompressedU32Limit = 0x40000000;

RecordResult<std::uint32_t> read_compressed_u32(ByteReader& r);
// Appends the shortest form; values of 2^30 and above cannot be encoded and write nothing.
RecordStatus write_compressed_u32(ByteWriter& w, std::uint32_t value);

RecordResult<std::vector<std::uint32_t>> read_smart_vec(ByteReader& r);

}  // namespace qm
