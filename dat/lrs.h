// The LRS compression of DAT payloads: a 4-byte decoded length, then flag-byte groups of literals and back-references.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qm {

// Never fails: damaged input yields a short output, never a read outside the input or the output.
std::vector<std::uint8_t> decompress_lrs(std::span<const std::uint8_t> data);
// The same bytes, decoded into `out`, which only ever grows so that a thread decoding file after file
// allocates nothing; the result views `out` until its next use.
std::span<const std::uint8_t> decompress_lrs(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);

// Greedy encoder, so that fixtures and sample data can carry compressed payloads.
std::vector<std::uint8_t> compress_lrs(std::span<const std::uint8_t> data);

}  // namespace qm
