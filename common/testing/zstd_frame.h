// One zstd frame of a payload, with or without its content size in the frame header, for tests that
// build archives by hand (the writer always states the size).
#pragma once

#include <zstd.h>

#include <cstdint>
#include <vector>

namespace qm::testing {

inline std::vector<std::uint8_t> zstd_frame(const std::vector<std::uint8_t>& payload, bool with_size = true) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, with_size ? 1 : 0);
  std::vector<std::uint8_t> frame(ZSTD_compressBound(payload.size()));
  const std::size_t n = ZSTD_compress2(cctx, frame.data(), frame.size(), payload.data(), payload.size());
  ZSTD_freeCCtx(cctx);
  frame.resize(ZSTD_isError(n) ? 0 : n);  // an empty frame fails every read that a test expects to pass
  return frame;
}

}  // namespace qm::testing
