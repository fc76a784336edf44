// Label validation for ResourceNamespace.
#include "dat/namespace.h"

#include <cstring>

#include <fmt/format.h>

namespace qm {

DatResult<ResourceNamespace> ResourceNamespace::create(std::string_view label) {
  // The checks run in order (empty, length, NUL), so a label that is too long and holds a NUL
  // reports its length.
  if (label.empty()) return std::unexpected(DatError::invalid_namespace("namespace label cannot be empty"));
  // The limit counts bytes, not characters.
  if (label.size() > kMaxLength) {
    return std::unexpected(DatError::invalid_namespace(
        fmt::format("namespace label '{}' exceeds {} bytes", label, kMaxLength)));
  }
  if (label.find('\0') != std::string_view::npos) {
    return std::unexpected(
        DatError::invalid_namespace(fmt::format("namespace label '{}' contains a NUL byte", label)));
  }
  ResourceNamespace ns;
  // The bytes after the label stay zero, so labels compare as if zero-padded.
  std::memcpy(ns.bytes_.data(), label.data(), label.size());
  return ns;
}

std::string_view ResourceNamespace::label() const {
  const char* p = reinterpret_cast<const char*>(bytes_.data());
  // strnlen stops at 32, since a full-length label has no zero byte after it.
  return {p, strnlen(p, kMaxLength)};
}

}  // namespace qm
