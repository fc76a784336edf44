// Tests of the LRS decoder's edge cases and of the encoder's round trip.
#include "dat/lrs.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

// Exactly as long as given, so that a read past the end is outside the allocation, where the
// sanitizer build sees it.
std::vector<std::uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

std::string text(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

// A stream announcing `expected` bytes that opens with the sixteen literals "A".."P" (two flag
// bytes of literals), then goes on with `rest`.
std::vector<std::uint8_t> after_sixteen_literals(int expected, std::initializer_list<int> rest) {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(expected), 0, 0, 0, 0x00};
  for (char c = 'A'; c <= 'H'; ++c) out.push_back(static_cast<std::uint8_t>(c));
  out.push_back(0x00);
  for (char c = 'I'; c <= 'P'; ++c) out.push_back(static_cast<std::uint8_t>(c));
  for (int b : rest) out.push_back(static_cast<std::uint8_t>(b));
  out.shrink_to_fit();  // exactly as long, as bytes() makes it
  return out;
}

struct DecodeCase {
  const char* name;
  std::vector<std::uint8_t> input;
  std::string expected;
};

TEST(DecompressLrs, Cases) {
  const DecodeCase cases[] = {
      {"three bytes are returned unchanged", bytes({1, 2, 3}), "\x01\x02\x03"},
      {"a bare length gives nothing", bytes({5, 0, 0, 0}), ""},
      {"zero expected length", bytes({0, 0, 0, 0, 0x00, 'A'}), ""},
      {"literals", bytes({5, 0, 0, 0, 0x00, 'A', 'B', 'C', 'D', 'E'}), "ABCDE"},
      // flag 0x40: literal A, then distance 1 length 4.
      {"back-reference repeats the last byte", bytes({5, 0, 0, 0, 0x40, 'A', 0x01, 0x02}), "AAAAA"},
      {"flag byte as last byte", bytes({9, 0, 0, 0, 0x00, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0x00}), "ABCDEFGH"},
      {"expected length reached by a group of eight literals",
       bytes({8, 0, 0, 0, 0x00, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0x00, 'I', 'J'}), "ABCDEFGH"},
      {"a group of eight literals ends the stream", bytes({20, 0, 0, 0, 0x00, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}),
       "ABCDEFGH"},
      {"distance 0 ends the decode", bytes({9, 0, 0, 0, 0x20, 'A', 'B', 0x00, 0x05, 'C'}), "AB"},
      {"back-reference without its second byte", bytes({9, 0, 0, 0, 0x40, 'A', 0x01}), "A"},
      {"output cut at the expected length inside a copy", bytes({3, 0, 0, 0, 0x40, 'A', 0x01, 0x0F}), "AAA"},
      {"distance beyond the output reads from the first byte", bytes({4, 0, 0, 0, 0x20, 'X', 'Y', 0xFF, 0x00}), "XYXX"},
      {"back-reference before any output", bytes({4, 0, 0, 0, 0x80, 0x01, 0x02}), ""},
      // Seventeen literals (flag 0x40: Q, then a back-reference), then distance 17: the copy cannot
      // overlap what it writes.
      {"far back-reference of full length",
       after_sixteen_literals(34, {0x40, 'Q', 0x11, 0x0F}),
       "ABCDEFGHIJKLMNOPQABCDEFGHIJKLMNOPQ"},
      {"far back-reference cut at the expected length",
       after_sixteen_literals(20, {0x40, 'Q', 0x11, 0x0F}),
       "ABCDEFGHIJKLMNOPQABC"},
      {"overlapping back-reference at distance 15",
       bytes({32, 0, 0, 0, 0x00, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0x01, 'I', 'J', 'K', 'L', 'M', 'N', 'O', 0x0F, 0x0F}),
       "ABCDEFGHIJKLMNOABCDEFGHIJKLMNOAB"},
      {"far distance one past the output reads from the first byte",
       after_sixteen_literals(20, {0x40, 'Q', 0x12, 0x01}),
       "ABCDEFGHIJKLMNOPQAAB"},
      {"short far back-reference, then a literal",
       after_sixteen_literals(21, {0x40, 'Q', 0x11, 0x01, 'z'}),
       "ABCDEFGHIJKLMNOPQABCz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(decompress_lrs(c.input)), c.expected) << c.name;
  }
}

// A reader decodes file after file into one buffer: what an earlier, longer payload left in it must
// never show through.
TEST(DecompressLrs, ReusedBufferGivesWhatAFreshDecodeGives) {
  std::vector<std::vector<std::uint8_t>> payloads;
  std::vector<std::vector<std::uint8_t>> originals;
  std::uint32_t x = 99;
  for (const std::size_t size : {30000, 17, 5000, 0, 1, 40000, 300}) {
    std::vector<std::uint8_t> p;
    for (std::size_t i = 0; i < size; ++i) {
      x = x * 1103515245 + 12345;
      p.push_back(i % 200 < 60 ? static_cast<std::uint8_t>(x >> 24) : static_cast<std::uint8_t>(i % 29 + (i / 997)));
    }
    payloads.push_back(compress_lrs(p));
    originals.push_back(std::move(p));
  }
  payloads.push_back(bytes({1, 2}));
  payloads.push_back(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 'a', 'b', 'c', 'd'}));
  std::vector<std::uint8_t> reused;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      const auto view = decompress_lrs(payloads[i], reused);
      const std::vector<std::uint8_t> decoded(view.begin(), view.end());
      EXPECT_EQ(decoded, decompress_lrs(payloads[i])) << "payload " << i;
      if (i < originals.size()) {
        EXPECT_EQ(decoded, originals[i]) << "payload " << i;
      }
    }
  }
}

TEST(DecompressLrs, HugeDeclaredLengthDoesNotReserveIt) {
  // 4 GiB declared, four literal bytes available: the result is the four bytes.
  auto out = decompress_lrs(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 'a', 'b', 'c', 'd'}));
  EXPECT_EQ(text(out), "abcd");
  EXPECT_LT(out.capacity(), 1024u);
}

TEST(CompressLrs, RoundTrips) {
  std::vector<std::vector<std::uint8_t>> inputs;
  inputs.emplace_back();
  inputs.push_back(bytes({42}));
  std::vector<std::uint8_t> zeros(10000, 0);
  inputs.push_back(zeros);
  std::vector<std::uint8_t> mixed;
  std::uint32_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1103515245 + 12345;
    mixed.push_back(i % 300 < 150 ? static_cast<std::uint8_t>(x >> 24) : static_cast<std::uint8_t>(i % 13));
  }
  inputs.push_back(mixed);
  for (const auto& input : inputs) {
    const auto packed = compress_lrs(input);
    EXPECT_EQ(decompress_lrs(packed), input) << "size " << input.size();
  }
  EXPECT_LT(compress_lrs(zeros).size(), zeros.size() / 5);
}

}  // namespace
}  // namespace qm
