// The rule for buffers that one thread reuses from call to call: kept, so that the next call
// allocates nothing, unless a huge call grew them and the next one is small.
#pragma once

#include <cstddef>

namespace qm {

// Past this a reused buffer is not worth pinning for the rest of the run.
inline constexpr std::size_t kReusedBufferKeep = std::size_t{8} << 20;

// Empties `buffer` (releasing its memory) when it holds more than kReusedBufferKeep bytes and the
// coming use needs at most that many: one huge file should not pin its buffer for the rest of the run.
template <class Buffer>
void drop_if_oversized(Buffer& buffer, std::size_t coming_size) {
  if (buffer.size() > kReusedBufferKeep && coming_size <= kReusedBufferKeep) buffer = {};
}

}  // namespace qm
