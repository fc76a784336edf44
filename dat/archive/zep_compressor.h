// ZepCompressor: one reusable zstd context that turns a payload into the bytes an archive stores.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ZSTD_CCtx_s;

namespace qm {

// A payload in its stored form.
struct StoredPayload {
  std::vector<std::uint8_t> bytes;  // a zstd frame when `compressed`, else the payload itself
  std::uint32_t uncompressed_size = 0;
  bool compressed = false;
  std::string compression_error;  // set when zstd failed and the payload is stored as it was
};

// A payload in its stored form, viewed where it lies: valid until the compressor or the payload is
// used again.
struct StoredView {
  std::span<const std::uint8_t> bytes;
  std::uint32_t uncompressed_size = 0;
  bool compressed = false;
  std::string_view compression_error;
};

// Not thread-safe: one per thread. The frame is exactly what ZSTD_compress gives at level 3.
class ZepCompressor {
 public:
  ZepCompressor();
  ZepCompressor(ZepCompressor&& other) noexcept;
  ZepCompressor& operator=(ZepCompressor&& other) noexcept;
  ZepCompressor(const ZepCompressor&) = delete;
  ZepCompressor& operator=(const ZepCompressor&) = delete;
  ~ZepCompressor();

  // Keeps the frame only when it is strictly shorter than the payload.
  StoredPayload compress(std::vector<std::uint8_t> payload);
  // The same choice without taking the payload: the frame stays in the compressor's own buffer.
  StoredView compress(std::span<const std::uint8_t> payload);

 private:
  ZSTD_CCtx_s* cctx_ = nullptr;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace qm
