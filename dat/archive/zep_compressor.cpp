// zstd level 3 with a context kept across entries.
#include "dat/archive/zep_compressor.h"

#include <zstd.h>

#include <cstring>
#include <utility>

#include "common/reused_buffer.h"
#include "dat/archive/zep_format.h"

namespace qm {

// When zstd cannot allocate a context, cctx_ stays null and frame_into reports that through the
// view, so every payload is then stored as it is.
ZepCompressor::ZepCompressor() : cctx_(ZSTD_createCCtx()) {}

ZepCompressor::ZepCompressor(ZepCompressor&& other) noexcept
    : cctx_(std::exchange(other.cctx_, nullptr)), scratch_(std::move(other.scratch_)) {}

ZepCompressor& ZepCompressor::operator=(ZepCompressor&& other) noexcept {
  if (this != &other) {
    // The self-move guard above matters here: without it this line would free the very context the
    // next line takes back.
    ZSTD_freeCCtx(cctx_);
    cctx_ = std::exchange(other.cctx_, nullptr);
    scratch_ = std::move(other.scratch_);
  }
  return *this;
}

ZepCompressor::~ZepCompressor() { ZSTD_freeCCtx(cctx_); }

std::size_t ZepCompressor::frame_into(std::span<const std::uint8_t> payload, std::uint8_t* dst, StoredView& view) {
  if (cctx_ == nullptr) {
    view.compression_error = "could not allocate a compression context";
    return 0;
  }
  const std::size_t n = ZSTD_compressCCtx(cctx_, dst, ZSTD_compressBound(payload.size()), payload.data(), payload.size(),
                                          kZepCompressionLevel);
  if (ZSTD_isError(n)) {
    view.compression_error = ZSTD_getErrorName(n);
    return 0;
  }
  // A frame only as short as the payload is no gain. For example, a 100-byte payload that frames
  // to 100 bytes returns 0 and is stored raw.
  return n < payload.size() ? n : 0;
}

StoredView ZepCompressor::compress(std::span<const std::uint8_t> payload) {
  StoredView view{payload, static_cast<std::uint32_t>(payload.size()), false, {}};
  const std::size_t bound = ZSTD_compressBound(payload.size());
  drop_if_oversized(scratch_, bound);
  // The scratch grows only when it is short of the bound; a larger buffer left from an earlier
  // payload is reused as it is.
  if (scratch_.size() < bound) scratch_.resize(bound);
  if (const std::size_t n = frame_into(payload, scratch_.data(), view); n != 0) {
    // The view now points into scratch_, so the next compress call overwrites the bytes it shows.
    view.bytes = {scratch_.data(), n};
    view.compressed = true;
  }
  return view;
}

StoredView ZepCompressor::compress_append(std::span<const std::uint8_t> payload, StoredBytes& out) {
  const std::size_t start = out.size();
  StoredView view{{}, static_cast<std::uint32_t>(payload.size()), false, {}};
  // This leaves room for zstd's worst case. Growing through UninitializedAllocator leaves these
  // bytes unset, since zstd writes them before anything reads them.
  out.resize(start + ZSTD_compressBound(payload.size()));
  if (const std::size_t n = frame_into(payload, out.data() + start, view); n != 0) {
    out.resize(start + n);
    view.bytes = {out.data() + start, n};
    view.compressed = true;
    return view;
  }
  // On no gain or on an error, the frame's room is dropped and the raw payload takes its place.
  // Any compression_error stays in the view.
  out.resize(start);
  out.insert(out.end(), payload.begin(), payload.end());
  view.bytes = {out.data() + start, payload.size()};
  return view;
}

}  // namespace qm
