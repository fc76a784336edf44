// DatPayloadReader: plans one window per batch over its small files, then reads through it.
#include "dat/payload_reader.h"

#include <algorithm>

#include "common/reused_buffer.h"
#include "common/try.h"
#include "dat/lrs.h"

namespace qm {

namespace {

// Files whose chains span at most this are read through the window; larger ones are read straight
// into their buffer, which costs no extra copy and few calls.
constexpr std::uint64_t kWindowFileBytes = std::uint64_t{64} << 10;

}  // namespace

void DatPayloadReader::plan(const DatDatabase& db, std::span<const DatFileEntry> files) {
  db_ = &db;
  window_ = {};
  const BlockChains& chains = db.chains();
  std::uint64_t lo = UINT64_MAX;
  std::uint64_t hi = 0;
  std::uint64_t sum = 0;
  std::size_t count = 0;
  for (const DatFileEntry& file : files) {
    const std::uint64_t extent = chains.consecutive_extent(file.size);
    if (extent == 0 || extent > kWindowFileBytes) continue;
    lo = std::min<std::uint64_t>(lo, file.offset);
    hi = std::max<std::uint64_t>(hi, file.offset + extent);
    sum += extent;
    ++count;
  }
  // Gaps (free blocks, files left out) may be read too, but never more than the files themselves.
  if (count < 2 || hi - lo > 2 * sum + kWindowFileBytes) return;
  if (auto window = chains.read_extent(lo, hi, window_bytes_)) window_ = *window;
}

DatResult<std::span<const std::uint8_t>> DatPayloadReader::read(const DatFileEntry& file) {
  std::span<const std::uint8_t> stored;
  QM_TRY(stored, db_->chains().read(file.offset, file.size, window_, stored_));
  if (!file.compressed()) return stored;
  // Decoding rarely gives more than 16 bytes per stored byte.
  drop_if_oversized(decoded_, stored.size() * 16);
  return decompress_lrs(stored, decoded_);
}

}  // namespace qm
