// Large arrays on transparent huge pages: one page fault per 2 MiB instead of one per 4 KiB.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

namespace qm {

inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

// Memory for `bytes`, aligned to a huge page and advised to be backed by huge pages where the
// system offers them (it may not: the memory then behaves as any other). Free with std::free.
// nullptr when there is no memory.
inline void* allocate_on_huge_pages(std::size_t bytes) {
  if (bytes > std::numeric_limits<std::size_t>::max() - kHugePageSize) return nullptr;
  const std::size_t rounded = (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
  void* p = std::aligned_alloc(kHugePageSize, rounded);
  if (p != nullptr) (void)::madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

// For arrays of a million records, filled once and kept for the run: faulting them in page by page
// costs more than filling them. Small arrays stay with the usual allocator.
template <class T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    if (!is_large(n)) return std::allocator<T>{}.allocate(n);
    void* p = allocate_on_huge_pages(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (is_large(n)) {
      std::free(p);
    } else {
      std::allocator<T>{}.deallocate(p, n);
    }
  }

  friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) = default;

 private:
  // Below half a huge page, rounding up would waste more than it saves.
  static bool is_large(std::size_t n) { return n * sizeof(T) >= kHugePageSize / 2; }
};

}  // namespace qm
