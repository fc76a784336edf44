// Block chains: one walk that takes a chain's blocks in runs, from memory or from the file.
#include "dat/block_chain.h"

#include <sys/uio.h>

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "common/file_io.h"
#include "common/reused_buffer.h"
#include "common/try.h"

namespace qm {

namespace {

// Chains are normally written as consecutive blocks, so the walk takes them in runs that assume so,
// up to this many blocks at once (two vectors per block stay within IOV_MAX), and checks each link
// word before it takes the next block. A run that an extent holds is copied from memory.
constexpr std::size_t kRunBlocks = 512;
// A run from the file up to this span is read in one plain read and taken apart here: for short
// chains (a directory node, a small file) the kernel costs more per piece than per byte. Longer
// runs are read straight into place.
constexpr std::size_t kSmallSpan = 8192;

}  // namespace

DatResult<std::span<const std::uint8_t>> BlockChains::read(std::uint32_t offset, std::uint32_t size,
                                                           const FileExtent& extent, std::uint8_t* out) const {
  if (size == 0) return std::span<const std::uint8_t>{};
  // Every payload byte comes from the file, so a size beyond its length cannot be satisfied.
  if (size > file_length_) return std::unexpected(DatError::io(IoError::end_of_data()));
  const std::uint32_t capacity = block_size_ - 4u;  // unsigned on purpose: tiny block sizes wrap
  // A first block that ends the chain, or holds all of it, holds the payload in one piece.
  if (extent.holds(offset, 4)) {
    std::uint32_t first_link = 0;
    std::memcpy(&first_link, extent.at(offset), 4);
    if ((first_link == 0 || size <= capacity) && extent.holds(std::uint64_t{offset} + 4, size)) {
      return std::span<const std::uint8_t>{extent.at(std::uint64_t{offset} + 4), size};
    }
  }

  const std::uint64_t limit = max_blocks();
  std::uint64_t block = offset;
  std::size_t position = 0;
  std::size_t remaining = size;
  std::uint64_t hops = 0;
  std::size_t run_hint = kRunBlocks;
  std::array<std::uint32_t, kRunBlocks> links;
  const auto too_long = [&] {
    return std::unexpected(DatError::corruption(
        fmt::format("block chain starting at offset 0x{:08X} is longer than the file can hold", offset)));
  };
  for (;;) {
    if (hops >= limit) return too_long();
    // The run: n blocks from `block`, each with a full share of the payload but the last.
    std::size_t n = 1;
    const auto last_chunk = [&](std::size_t blocks) {
      return std::min<std::size_t>(remaining - (blocks - 1) * std::size_t{capacity}, capacity);
    };
    const auto span_of = [&](std::size_t blocks) {
      return (blocks - 1) * std::uint64_t{block_size_} + 4 + last_chunk(blocks);
    };
    const auto fit = [&](std::uint64_t end) {  // the run cut to the whole blocks before `end`
      if (block + span_of(n) <= end) return n;
      return static_cast<std::size_t>(end > block ? std::max<std::uint64_t>((end - block) / block_size_, 1) : 1);
    };
    if (block_size_ > 4) {
      n = static_cast<std::size_t>(std::min<std::uint64_t>((remaining + capacity - 1) / capacity, run_hint));
      if (extent.holds(block, 4)) n = fit(extent.begin + extent.bytes.size());
      if (!extent.holds(block, span_of(n))) n = fit(file_length_);
    }
    const std::uint64_t span = span_of(n);
    const auto piece = [&](std::size_t i) { return i + 1 < n ? std::size_t{capacity} : last_chunk(n); };
    const auto take_apart = [&](const std::uint8_t* run) {
      for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(&links[i], run + i * block_size_, 4);
        std::memcpy(out + position + i * capacity, run + i * block_size_ + 4, piece(i));
      }
    };
    std::expected<std::size_t, int> got = span;
    if (extent.holds(block, span)) {
      take_apart(extent.at(block));
    } else if (span <= kSmallSpan) {
      std::array<std::uint8_t, kSmallSpan> raw;
      got = read_full_at(fd_, {raw.data(), static_cast<std::size_t>(span)}, block);
      if (got && *got == span) take_apart(raw.data());
    } else {
      std::array<iovec, 2 * kRunBlocks> iov;
      for (std::size_t i = 0; i < n; ++i) {
        iov[2 * i] = {&links[i], 4};
        iov[2 * i + 1] = {out + position + i * capacity, piece(i)};
      }
      got = read_full_at(fd_, iov.data(), static_cast<int>(2 * n), block);
    }
    if (!got || *got != span) {
      // A single block that the file cannot give is the error; a longer run goes again block by block.
      if (n == 1) return std::unexpected(full_read_status(got, span).error());
      run_hint = 1;
      continue;
    }

    std::size_t i = 0;
    for (; i < n; ++i) {
      if (i > 0 && hops >= limit) return too_long();
      const std::size_t chunk = std::min<std::size_t>(remaining, capacity);
      const std::uint32_t link = links[i];
      if (link == 0) {
        // The last block holds everything that remains, even past its nominal capacity.
        if (remaining > chunk) {
          const std::uint64_t rest = block + 4 + chunk;
          if (extent.holds(rest, remaining - chunk)) {
            std::memcpy(out + position + chunk, extent.at(rest), remaining - chunk);
          } else {
            QM_CHECK(full_read_status(read_full_at(fd_, {out + position + chunk, remaining - chunk}, rest),
                                      remaining - chunk));
          }
        }
        return std::span<const std::uint8_t>{out, size};
      }
      if (chunk == 0) {
        return std::unexpected(DatError::corruption(fmt::format(
            "block size {} leaves no room for payload in the chain at offset 0x{:08X}", block_size_, offset)));
      }
      position += chunk;
      remaining -= chunk;
      ++hops;
      // A chain may end at a block that links onward; that link is not followed.
      if (remaining == 0) return std::span<const std::uint8_t>{out, size};
      const bool consecutive = link == block + block_size_;
      block = link;
      if (!consecutive) break;
    }
    // The next run assumes as much as the chain has shown: one block after a jump, more after each
    // run that held.
    run_hint = i < n ? 1 : std::min(2 * run_hint, kRunBlocks);
  }
}

DatResult<std::span<const std::uint8_t>> BlockChains::read(std::uint32_t offset, std::uint32_t size,
                                                           const FileExtent& extent,
                                                           std::vector<std::uint8_t>& buffer) const {
  // Before sizing anything by it.
  if (size > file_length_) return std::unexpected(DatError::io(IoError::end_of_data()));
  drop_if_oversized(buffer, size);
  if (buffer.size() < size) buffer.resize(size);
  return read(offset, size, extent, buffer.data());
}

std::uint64_t BlockChains::consecutive_extent(std::uint32_t size) const {
  if (size == 0) return 0;
  if (block_size_ <= 4) return std::uint64_t{size} + 4;
  const std::uint32_t capacity = block_size_ - 4u;
  const std::uint64_t blocks = (std::uint64_t{size} + capacity - 1) / capacity;
  return (blocks - 1) * block_size_ + 4 + (size - (blocks - 1) * capacity);
}

DatResult<FileExtent> BlockChains::read_extent(std::uint64_t begin, std::uint64_t end,
                                               std::vector<std::uint8_t>& buffer) const {
  end = std::min(end, file_length_);
  if (begin >= end) return FileExtent{begin, {}};
  const auto length = static_cast<std::size_t>(end - begin);
  if (buffer.size() < length) buffer.resize(length);
  QM_CHECK(full_read_status(read_full_at(fd_, {buffer.data(), length}, begin), length));
  return FileExtent{begin, {buffer.data(), length}};
}

}  // namespace qm
