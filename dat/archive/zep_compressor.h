// ZepCompressor: one reusable zstd context that turns a payload into the bytes an archive stores.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ZSTD_CCtx_s;

namespace qm {

// A payload in its stored form, viewed where it lies: valid until the compressor or the payload is
// used again.
struct StoredView {
  std::span<const std::uint8_t> bytes;
  std::uint32_t uncompressed_size = 0;
  bool compressed = false;
  std::string_view compression_error;
};

// Leaves the bytes uninitialised when a vector grows: for buffers written right after they grow.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Stored bytes of several entries, back to back.
using StoredBytes = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

// Not thread-safe: one per thread. The frame is exactly what ZSTD_compress gives at level 3.
class ZepCompressor {
 public:
  ZepCompressor();
  ZepCompressor(ZepCompressor&& other) noexcept;
  ZepCompressor& operator=(ZepCompressor&& other) noexcept;
  ZepCompressor(const ZepCompressor&) = delete;
  ZepCompressor& operator=(const ZepCompressor&) = delete;
  ~ZepCompressor();

  // Keeps the frame only when it is strictly shorter than the payload; the frame stays in the
  // compressor's own buffer, a payload kept as it is stays where it lies.
  StoredView compress(std::span<const std::uint8_t> payload);
  // The same choice, with the stored bytes appended to `out`: a frame goes there straight from zstd.
  // The view's bytes lie in `out` until it grows again.
  StoredView compress_append(std::span<const std::uint8_t> payload, StoredBytes& out);

 private:
  // The rule of both forms: zstd into `dst` (room for the payload's compress bound), and the frame's
  // length when it is strictly shorter than the payload, else 0 with any zstd error in `view`.
  std::size_t frame_into(std::span<const std::uint8_t> payload, std::uint8_t* dst, StoredView& view);

  ZSTD_CCtx_s* cctx_ = nullptr;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace qm
