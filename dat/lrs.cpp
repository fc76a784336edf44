// LRS decoder and a greedy hash-chain encoder.
#include "dat/lrs.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qm {

namespace {

// A back-reference copies at most this many bytes.
constexpr std::size_t kMaxMatch = 17;

}  // namespace

std::span<const std::uint8_t> decompress_lrs(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
  if (data.size() < 4) {
    if (out.size() < data.size()) out.resize(data.size());
    std::copy(data.begin(), data.end(), out.begin());
    return {out.data(), data.size()};
  }
  std::uint32_t expected = 0;
  std::memcpy(&expected, data.data(), 4);
  if (expected == 0) return {};
  const auto stream = data.subspan(4);
  if (stream.empty()) return {};
  // The output cannot outgrow what the stream can produce (17 bytes per 2), so a damaged length
  // never sizes it, and writing by index needs no check beyond the expected length.
  const std::size_t limit = std::min<std::uint64_t>(expected, std::uint64_t{stream.size()} * 9);
  // Room past the end lets a back-reference copy a whole match's worth of bytes at once; what it
  // writes past the match is overwritten later or never part of the result.
  if (out.size() < limit + kMaxMatch) out.resize(limit + kMaxMatch);
  std::uint8_t* const o = out.data();
  std::size_t n = 0;

  std::size_t i = 0;
  unsigned mask = 0;
  std::uint8_t flags = 0;
  for (;;) {
    if (mask == 0) {
      flags = stream[i++];
      mask = 0x80;
      // Eight literals in a row, none of them the last of the stream or of the output: one copy.
      if (flags == 0 && i + 8 < stream.size() && n + 8 < expected) {
        std::memcpy(o + n, stream.data() + i, 8);
        n += 8;
        i += 8;
        mask = 0;
        continue;
      }
    }
    if ((flags & mask) != 0) {
      if (i + 1 >= stream.size()) break;
      const std::uint8_t b0 = stream[i];
      const std::uint8_t b1 = stream[i + 1];
      const std::size_t distance = b0 + 256u * (b1 >> 4);
      const std::size_t length = std::min<std::size_t>((b1 & 0x0Fu) + 2, limit - n);
      // Nothing to copy from yet: treat like distance 0 and end the decode.
      if (distance == 0 || n == 0) break;
      i += 2;
      if (distance >= kMaxMatch && distance <= n) {
        // Source and destination cannot overlap, so one fixed-size copy serves any length.
        std::memcpy(o + n, o + n - distance, kMaxMatch);
        n += length;
      } else {
        // Byte by byte: a copy may overlap what it writes. Before `distance` bytes exist it reads
        // from the first byte.
        for (std::size_t k = 0; k < length; ++k, ++n) o[n] = o[n - std::min(n, distance)];
      }
    } else {
      if (i >= stream.size()) break;
      o[n++] = stream[i++];
    }
    if (n >= expected) break;
    mask >>= 1;
    if (i >= stream.size()) break;
  }
  return {o, n};
}

std::vector<std::uint8_t> decompress_lrs(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  const std::size_t n = decompress_lrs(data, out).size();
  out.resize(n);
  return out;
}

std::vector<std::uint8_t> compress_lrs(std::span<const std::uint8_t> data) {
  constexpr std::size_t kWindow = 4095;
  constexpr std::size_t kMaxLength = 17;
  constexpr std::size_t kMinLength = 3;  // a 2-byte match saves nothing over two literals
  constexpr std::size_t kHashBits = 12;
  constexpr int kMaxChain = 32;

  std::vector<std::uint8_t> out;
  out.reserve(4 + data.size() + data.size() / 8 + 1);
  const auto size = static_cast<std::uint32_t>(data.size());
  out.resize(4);
  std::memcpy(out.data(), &size, 4);

  std::array<std::int64_t, 1u << kHashBits> head;
  head.fill(-1);
  std::vector<std::int64_t> prev(data.size(), -1);
  auto hash = [&](std::size_t p) {
    return ((data[p] * 2654435761u) ^ (data[p + 1] * 40503u) ^ data[p + 2]) & ((1u << kHashBits) - 1);
  };
  auto insert = [&](std::size_t p) {
    if (p + 2 >= data.size()) return;
    const auto h = hash(p);
    prev[p] = head[h];
    head[h] = static_cast<std::int64_t>(p);
  };

  std::size_t pos = 0;
  std::size_t flag_at = 0;
  unsigned mask = 0;
  while (pos < data.size()) {
    if (mask == 0) {
      flag_at = out.size();
      out.push_back(0);
      mask = 0x80;
    }
    std::size_t best_len = 0;
    std::size_t best_dist = 0;
    if (pos + kMinLength <= data.size()) {
      std::int64_t cand = head[hash(pos)];
      for (int chain = 0; chain < kMaxChain && cand >= 0; ++chain) {
        const std::size_t c = static_cast<std::size_t>(cand);
        const std::size_t dist = pos - c;
        if (dist > kWindow) break;
        std::size_t len = 0;
        const std::size_t limit = std::min(kMaxLength, data.size() - pos);
        while (len < limit && data[c + len] == data[pos + len]) ++len;
        if (len > best_len) {
          best_len = len;
          best_dist = dist;
          if (len == kMaxLength) break;
        }
        cand = prev[c];
      }
    }
    if (best_len >= kMinLength) {
      out[flag_at] |= static_cast<std::uint8_t>(mask);
      out.push_back(static_cast<std::uint8_t>(best_dist & 0xFF));
      out.push_back(static_cast<std::uint8_t>(((best_dist >> 8) << 4) | (best_len - 2)));
      for (std::size_t k = 0; k < best_len; ++k) insert(pos + k);
      pos += best_len;
    } else {
      out.push_back(data[pos]);
      insert(pos);
      ++pos;
    }
    mask >>= 1;
  }
  return out;
}

}  // namespace qm
