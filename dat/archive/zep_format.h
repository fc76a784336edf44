// The ZEP archive's fixed records: header, namespace record and index entry, with their sizes, flags
// and byte forms; and what a header alone says about an archive.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "dat/error.h"
#include "dat/namespace.h"

namespace qm {

static_assert(std::endian::native == std::endian::little, "ZEP records are encoded in host order");

inline constexpr std::array<std::uint8_t, 4> kZepMagic = {'Z', 'E', 'P', 0};
inline constexpr std::uint32_t kZepVersion = 2;
inline constexpr int kZepCompressionLevel = 3;

namespace zep_detail {
template <class T>
void put(std::uint8_t*& p, T value) {
  std::memcpy(p, &value, sizeof(value));
  p += sizeof(value);
}
template <class T>
T get(const std::uint8_t*& p) {
  T value;
  std::memcpy(&value, p, sizeof(value));
  p += sizeof(value);
  return value;
}
inline void put_label(std::uint8_t*& p, const ResourceNamespace& ns) {
  std::memcpy(p, ns.bytes().data(), ResourceNamespace::kMaxLength);
  p += ResourceNamespace::kMaxLength;
}
inline ResourceNamespace get_label(const std::uint8_t*& p) {
  std::array<std::uint8_t, ResourceNamespace::kMaxLength> raw;
  std::memcpy(raw.data(), p, raw.size());
  p += raw.size();
  return ResourceNamespace::from_raw(raw);
}
}  // namespace zep_detail

// "ZEP\0", version u32, entry count u32, index offset u64, namespace table size u32.
struct ZepHeader {
  static constexpr std::size_t kSize = 24;
  std::uint32_t version = kZepVersion;
  std::uint32_t entry_count = 0;
  std::uint64_t index_offset = 0;  // 0 until the archive is finished
  std::uint32_t namespace_table_size = 0;

  std::array<std::uint8_t, kSize> encode() const {
    std::array<std::uint8_t, kSize> out;
    std::memcpy(out.data(), kZepMagic.data(), kZepMagic.size());
    std::uint8_t* p = out.data() + kZepMagic.size();
    zep_detail::put(p, version);
    zep_detail::put(p, entry_count);
    zep_detail::put(p, index_offset);
    zep_detail::put(p, namespace_table_size);
    return out;
  }
  // The fields after the magic, which is not checked here.
  static ZepHeader decode(std::span<const std::uint8_t, kSize> raw) {
    const std::uint8_t* p = raw.data() + kZepMagic.size();
    ZepHeader h;
    h.version = zep_detail::get<std::uint32_t>(p);
    h.entry_count = zep_detail::get<std::uint32_t>(p);
    h.index_offset = zep_detail::get<std::uint64_t>(p);
    h.namespace_table_size = zep_detail::get<std::uint32_t>(p);
    return h;
  }
};

// 32-byte zero-padded label, first index position u32, entry count u32.
struct ZepNamespaceRecord {
  static constexpr std::size_t kSize = 40;
  ResourceNamespace ns;
  std::uint32_t first_entry = 0;
  std::uint32_t entry_count = 0;

  void encode(std::span<std::uint8_t, kSize> out) const {
    std::uint8_t* p = out.data();
    zep_detail::put_label(p, ns);
    zep_detail::put(p, first_entry);
    zep_detail::put(p, entry_count);
  }
  static ZepNamespaceRecord decode(std::span<const std::uint8_t, kSize> raw) {
    const std::uint8_t* p = raw.data();
    ZepNamespaceRecord r;
    r.ns = zep_detail::get_label(p);
    r.first_entry = zep_detail::get<std::uint32_t>(p);
    r.entry_count = zep_detail::get<std::uint32_t>(p);
    return r;
  }
};

enum ZepEntryFlags : std::uint8_t {
  kZepCompressedFlag = 0x01,
  kZepPrunedFlag = 0x04,
};

// 32-byte label, id u32, file type u32, offset u64, uncompressed size u32, stored size u32, flags u8,
// three reserved bytes.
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

  void encode(std::span<std::uint8_t, kSize> out) const {
    std::uint8_t* p = out.data();
    zep_detail::put_label(p, ns);
    zep_detail::put(p, file_id);
    zep_detail::put(p, file_type);
    zep_detail::put(p, offset);
    zep_detail::put(p, uncompressed_size);
    zep_detail::put(p, stored_size);
    zep_detail::put(p, flags);
    std::memcpy(p, reserved.data(), reserved.size());
  }
  static ZepIndexEntry decode(std::span<const std::uint8_t, kSize> raw) {
    const std::uint8_t* p = raw.data();
    ZepIndexEntry e;
    e.ns = zep_detail::get_label(p);
    e.file_id = zep_detail::get<std::uint32_t>(p);
    e.file_type = zep_detail::get<std::uint32_t>(p);
    e.offset = zep_detail::get<std::uint64_t>(p);
    e.uncompressed_size = zep_detail::get<std::uint32_t>(p);
    e.stored_size = zep_detail::get<std::uint32_t>(p);
    e.flags = zep_detail::get<std::uint8_t>(p);
    std::memcpy(e.reserved.data(), p, e.reserved.size());
    return e;
  }
};
static_assert(ResourceNamespace::kMaxLength + 4 + 4 == ZepNamespaceRecord::kSize);
static_assert(ResourceNamespace::kMaxLength + 4 + 4 + 8 + 4 + 4 + 1 + 3 == ZepIndexEntry::kSize);

// Decodes `count` fixed-size records laid end to end in `bytes`, appending them to `out`.
// REQUIRES: bytes.size() >= count * Record::kSize.
template <class Record, class Container>
void decode_records(std::span<const std::uint8_t> bytes, std::size_t count, Container& out) {
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(Record::decode(bytes.subspan(i * Record::kSize).template first<Record::kSize>()));
  }
}

// What the 24-byte header alone says about a file.
enum class ZepHeaderState : std::uint8_t {
  TooShort,    // fewer than 24 bytes
  BadMagic,    // not a ZEP archive
  BadVersion,  // a ZEP archive of another version
  Unfinished,  // the writer never wrote its index (index offset 0)
  Finished,    // the header claims a finished archive (its contents are not checked here)
};

struct ZepHeaderProbe {
  ZepHeaderState state = ZepHeaderState::TooShort;
  std::uint64_t file_length = 0;
  std::array<std::uint8_t, 4> magic{};
  ZepHeader header;  // meaningful from BadVersion on

  // Classifies the first bytes of a file of `file_length` bytes (as many of its first 24 as it has).
  static ZepHeaderProbe classify(std::span<const std::uint8_t> first, std::uint64_t file_length);

  // One line about a header that is not Finished, for example "archive was never finished: ...".
  std::string problem() const;
  // The same problem as an error (InvalidMagic, UnsupportedVersion or Corruption).
  DatError error() const;
};

}  // namespace qm
