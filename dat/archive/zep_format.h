// The ZEP archive's fixed records: header, namespace record and index entry, with their sizes and flags.
#pragma once

#include <array>
#include <cstdint>

#include "dat/namespace.h"

namespace qm {

inline constexpr std::array<std::uint8_t, 4> kZepMagic = {'Z', 'E', 'P', 0};
inline constexpr std::uint32_t kZepVersion = 2;
inline constexpr int kZepCompressionLevel = 3;

struct ZepHeader {
  static constexpr std::size_t kSize = 24;
  std::uint32_t version = kZepVersion;
  std::uint32_t entry_count = 0;
  std::uint64_t index_offset = 0;  // 0 until the archive is finished
  std::uint32_t namespace_table_size = 0;
};

struct ZepNamespaceRecord {
  static constexpr std::size_t kSize = 40;
  ResourceNamespace ns;
  std::uint32_t first_entry = 0;
  std::uint32_t entry_count = 0;
};

enum ZepEntryFlags : std::uint8_t {
  kZepCompressedFlag = 0x01,
  kZepPrunedFlag = 0x04,
};

struct ZepIndexEntry {
  static constexpr std::size_t kSize = 60;
  ResourceNamespace ns;
  std::uint32_t file_id = 0;
  std::uint32_t file_type = 0;
  std::uint64_t offset = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint32_t stored_size = 0;
  std::uint8_t flags = 0;
  std::array<std::uint8_t, 3> reserved{};

  bool compressed() const { return (flags & kZepCompressedFlag) != 0; }
  bool pruned() const { return (flags & kZepPrunedFlag) != 0; }
};

}  // namespace qm
