// zstd level 3 with a context kept across entries.
#include "dat/archive/zep_compressor.h"

#include <zstd.h>

#include <cstring>
#include <utility>

#include "dat/archive/zep_format.h"

namespace qm {

ZepCompressor::ZepCompressor() : cctx_(ZSTD_createCCtx()) {}

ZepCompressor::ZepCompressor(ZepCompressor&& other) noexcept
    : cctx_(std::exchange(other.cctx_, nullptr)), scratch_(std::move(other.scratch_)) {}

ZepCompressor& ZepCompressor::operator=(ZepCompressor&& other) noexcept {
  if (this != &other) {
    ZSTD_freeCCtx(cctx_);
    cctx_ = std::exchange(other.cctx_, nullptr);
    scratch_ = std::move(other.scratch_);
  }
  return *this;
}

ZepCompressor::~ZepCompressor() { ZSTD_freeCCtx(cctx_); }

StoredPayload ZepCompressor::compress(std::vector<std::uint8_t> payload) {
  StoredPayload out;
  out.uncompressed_size = static_cast<std::uint32_t>(payload.size());
  if (cctx_ == nullptr) {
    out.compression_error = "could not allocate a compression context";
    out.bytes = std::move(payload);
    return out;
  }
  const std::size_t bound = ZSTD_compressBound(payload.size());
  if (scratch_.size() < bound) scratch_.resize(bound);
  const std::size_t n =
      ZSTD_compressCCtx(cctx_, scratch_.data(), bound, payload.data(), payload.size(), kZepCompressionLevel);
  if (ZSTD_isError(n)) {
    out.compression_error = ZSTD_getErrorName(n);
    out.bytes = std::move(payload);
    return out;
  }
  if (n < payload.size()) {
    // The frame is shorter, so it fits the payload's own buffer: no allocation per entry.
    payload.assign(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(n));
    out.compressed = true;
  }
  out.bytes = std::move(payload);
  // One huge entry should not pin its scratch buffer for the rest of the run.
  if (scratch_.size() > (std::size_t{8} << 20)) {
    scratch_.clear();
    scratch_.shrink_to_fit();
  }
  return out;
}

}  // namespace qm
