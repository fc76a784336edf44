// Building blocks for hand-written payload fixtures: little-endian words and concatenation.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "common/byte_reader.h"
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

// Unpacks a T from the whole of `bytes`; `position`, when given, gets where the reader stopped.
template <class T>
auto unpack_all(std::span<const std::uint8_t> bytes, std::size_t* position = nullptr) {
  ByteReader r(bytes);
  auto out = T::unpack(r);
  if (position != nullptr) *position = r.position();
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

namespace qm::testing {

// Every strict prefix of a valid payload must fail with the end-of-data error, never crash or
// succeed; `read` takes a span and returns the reader's expected result.
template <class Read>
void expect_every_prefix_ends_early(std::span<const std::uint8_t> payload, Read read) {
  for (std::size_t n = 0; n < payload.size(); ++n) {
    auto cut = read(payload.first(n));
    ASSERT_FALSE(cut.has_value()) << "length " << n;
    ASSERT_TRUE(cut.error().is_end_of_data()) << "length " << n << ": " << cut.error().to_string();
  }
}

}  // namespace qm::testing
