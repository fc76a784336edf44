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

StoredView ZepCompressor::compress(std::span<const std::uint8_t> payload) {
  StoredView out{payload, static_cast<std::uint32_t>(payload.size()), false, {}};
  if (cctx_ == nullptr) {
    out.compression_error = "could not allocate a compression context";
    return out;
  }
  const std::size_t bound = ZSTD_compressBound(payload.size());
  // One huge entry should not pin its scratch buffer for the rest of the run.
  constexpr std::size_t kKeep = std::size_t{8} << 20;
  if (scratch_.size() > kKeep && bound <= kKeep) scratch_ = {};
  if (scratch_.size() < bound) scratch_.resize(bound);
  const std::size_t n =
      ZSTD_compressCCtx(cctx_, scratch_.data(), bound, payload.data(), payload.size(), kZepCompressionLevel);
  if (ZSTD_isError(n)) {
    out.compression_error = ZSTD_getErrorName(n);
    return out;
  }
  if (n < payload.size()) {
    out.bytes = {scratch_.data(), n};
    out.compressed = true;
  }
  return out;
}

StoredView ZepCompressor::compress_append(std::span<const std::uint8_t> payload, StoredBytes& out) {
  const std::size_t start = out.size();
  StoredView view{{}, static_cast<std::uint32_t>(payload.size()), false, {}};
  if (cctx_ == nullptr) {
    view.compression_error = "could not allocate a compression context";
  } else {
    const std::size_t bound = ZSTD_compressBound(payload.size());
    out.resize(start + bound);
    const std::size_t n =
        ZSTD_compressCCtx(cctx_, out.data() + start, bound, payload.data(), payload.size(), kZepCompressionLevel);
    if (ZSTD_isError(n)) {
      view.compression_error = ZSTD_getErrorName(n);
    } else if (n < payload.size()) {
      out.resize(start + n);
      view.bytes = {out.data() + start, n};
      view.compressed = true;
      return view;
    }
  }
  out.resize(start);
  out.insert(out.end(), payload.begin(), payload.end());
  view.bytes = {out.data() + start, payload.size()};
  return view;
}

StoredPayload ZepCompressor::compress(std::vector<std::uint8_t> payload) {
  const StoredView view = compress(std::span<const std::uint8_t>(payload));
  StoredPayload out;
  out.uncompressed_size = view.uncompressed_size;
  out.compressed = view.compressed;
  out.compression_error = view.compression_error;
  // The frame is shorter, so it fits the payload's own buffer: no allocation per entry.
  if (view.compressed) payload.assign(view.bytes.begin(), view.bytes.end());
  out.bytes = std::move(payload);
  return out;
}

}  // namespace qm
