// Building blocks for hand-written payload fixtures: little-endian words and concatenation.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "common/byte_writer.h"

namespace qm::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes words(std::initializer_list<std::uint32_t> ws) {
  Bytes out;
  ByteWriter w(out);
  for (std::uint32_t v : ws) w.u32(v);
  return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Options with a few fields set (designated initializers would warn about the rest).
template <class T, class F>
T with(F&& set) {
  T options;
  set(options);
  return options;
}

}  // namespace qm::testing
