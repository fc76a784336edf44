// ZepReader: opens a finished ZEP archive, lists and finds entries, and reads one entry at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "dat/archive/zep_format.h"
#include "dat/error.h"


namespace qm {

class ZepReader {
 public:
  // Checks magic, version and that the archive was finished, and loads the namespace table and index.
  static DatResult<ZepReader> open(const std::filesystem::path& path);

  ZepReader(ZepReader&& other) noexcept;
  ZepReader& operator=(ZepReader&&) = delete;
  ~ZepReader();

  const ZepHeader& header() const { return header_; }
  std::uint64_t file_length() const { return file_length_; }
  std::span<const ZepNamespaceRecord> namespaces() const { return namespaces_; }
  std::span<const ZepIndexEntry> entries() const { return entries_; }

  // Bisects the index; nullptr when absent.
  const ZepIndexEntry* find(std::string_view ns, std::uint32_t file_id) const;

  // The bytes as stored (a zstd frame when the entry is compressed).
  DatResult<std::vector<std::uint8_t>> read_stored(const ZepIndexEntry& entry) const;
  // The payload, decoded to exactly its uncompressed size.
  DatResult<std::vector<std::uint8_t>> read(const ZepIndexEntry& entry) const;

 private:
  ZepReader(int fd, std::uint64_t length) : fd_(fd), file_length_(length) {}
  DatStatus pread_exact(void* buffer, std::size_t size, std::uint64_t offset) const;
  DatStatus load();

  int fd_ = -1;
  std::uint64_t file_length_ = 0;
  ZepHeader header_;
  std::vector<ZepNamespaceRecord> namespaces_;
  std::vector<ZepIndexEntry> entries_;
};

// Decodes one zstd frame that must produce exactly `size` bytes.
DatResult<std::vector<std::uint8_t>> decode_zep_frame(std::span<const std::uint8_t> frame, std::uint32_t size,
                                                      std::uint32_t file_id);

}  // namespace qm
