// The one walk of a DAT block chain, over blocks held in memory or read from the file as it goes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "dat/error.h"

namespace qm {

// Bytes [begin, begin + bytes.size()) of the file, already in memory.
struct FileExtent {
  std::uint64_t begin = 0;
  std::span<const std::uint8_t> bytes;

  bool holds(std::uint64_t offset, std::uint64_t size) const {
    return offset >= begin && offset - begin <= bytes.size() && size <= bytes.size() - (offset - begin);
  }
  const std::uint8_t* at(std::uint64_t offset) const { return bytes.data() + (offset - begin); }
};

// The block chains of one open DAT file. Only positioned reads, so one value serves many threads.
class BlockChains {
 public:
  BlockChains() = default;
  BlockChains(int fd, std::uint64_t file_length, std::uint32_t block_size)
      : fd_(fd), file_length_(file_length), block_size_(block_size) {}

  std::uint64_t file_length() const { return file_length_; }

  // The `size` payload bytes of the chain whose first block is at `offset`. Blocks that `extent`
  // holds are taken from it, the others read from the file, with the same bytes and errors either
  // way. The result views `extent` when it holds the whole payload in one piece, else `out`, which
  // must have room for `size` bytes. A size beyond the file's length fails before anything is read.
  DatResult<std::span<const std::uint8_t>> read(std::uint32_t offset, std::uint32_t size, const FileExtent& extent,
                                                std::uint8_t* out) const;
  // The same into `buffer`, grown to `size` only once the file can hold that much. `buffer` is kept
  // from call to call, and dropped when a huge payload grew it and a small one follows.
  DatResult<std::span<const std::uint8_t>> read(std::uint32_t offset, std::uint32_t size, const FileExtent& extent,
                                                std::vector<std::uint8_t>& buffer) const;

  // Bytes that a chain of `size` payload bytes covers when its blocks follow each other, link words
  // included: what an extent must hold to serve it from memory.
  std::uint64_t consecutive_extent(std::uint32_t size) const;
  // Reads [begin, end), cut at the end of the file, into `buffer` (which only ever grows).
  DatResult<FileExtent> read_extent(std::uint64_t begin, std::uint64_t end, std::vector<std::uint8_t>& buffer) const;

 private:
  // Blocks of a chain are distinct ranges of the file, so a longer chain is damage.
  std::uint64_t max_blocks() const { return file_length_ / std::max<std::uint32_t>(block_size_, 1) + 1; }

  int fd_ = -1;
  std::uint64_t file_length_ = 0;
  std::uint32_t block_size_ = 0;
};

}  // namespace qm
