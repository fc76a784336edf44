// ResourceNamespace: a validated label of 1 to 32 bytes, held zero-padded and ordered by its bytes.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "dat/error.h"

namespace qm {

class ResourceNamespace {
 public:
  static constexpr std::size_t kMaxLength = 32;

  static DatResult<ResourceNamespace> create(std::string_view label);
  // For bytes read from an archive: no validation.
  static ResourceNamespace from_raw(const std::array<std::uint8_t, kMaxLength>& bytes) {
    ResourceNamespace ns;
    ns.bytes_ = bytes;
    return ns;
  }

  const std::array<std::uint8_t, kMaxLength>& bytes() const { return bytes_; }
  // The bytes before the first zero byte.
  std::string_view label() const;

  friend bool operator==(const ResourceNamespace&, const ResourceNamespace&) = default;
  friend std::strong_ordering operator<=>(const ResourceNamespace& a, const ResourceNamespace& b) {
    return a.bytes_ <=> b.bytes_;
  }

 private:
  std::array<std::uint8_t, kMaxLength> bytes_{};
};

}  // namespace qm
