// DatDatabase: an opened DAT file, its header and its flattened directory, read with positioned reads.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "dat/error.h"
#include "dat/file_type.h"

namespace qm {

struct DatHeader {
  static constexpr std::uint64_t kFileOffset = 0x140;
  static constexpr std::size_t kSize = 80;

  std::uint32_t magic = 0;
  std::uint32_t block_size = 0;
  std::uint32_t file_size = 0;
  std::uint32_t dataset = 0;
  std::uint32_t subset = 0;
  std::uint32_t free_head = 0;
  std::uint32_t free_tail = 0;
  std::uint32_t free_count = 0;
  std::uint32_t root_offset = 0;
  std::uint32_t new_lru = 0;
  std::uint32_t old_lru = 0;
  std::uint32_t use_lru = 0;
  std::uint32_t master_map_id = 0;
  std::uint32_t engine_version = 0;
  std::uint32_t game_version = 0;
  std::array<std::uint8_t, 16> version_string{};
  std::uint32_t version_minor = 0;
};

struct DatFileEntry {
  static constexpr std::size_t kSize = 24;

  std::uint32_t bit_flags = 0;
  std::uint32_t id = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t version = 0;

  bool compressed() const { return (bit_flags & 1) != 0; }
};

// Layout of one directory node.
struct DatNode {
  static constexpr std::size_t kBranches = 62;
  // Some writers fill unused branch slots with this instead of 0; in the first slot it marks a leaf.
  static constexpr std::uint32_t kUnusedBranchFiller = 0xCDCDCDCD;
  static constexpr std::size_t kEntrySlots = 61;
  static constexpr std::size_t kEntriesOffset = 4 * kBranches + 4;  // 252
  static constexpr std::uint32_t kSize = kEntriesOffset + kEntrySlots * DatFileEntry::kSize;  // 1716
};

// A file's device and inode: the same file under any name (symlink, hard link, relative path).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class DatDatabase {
 public:
  // Opens the file, reads the header and loads the whole directory; nothing stays open on failure.
  static DatResult<DatDatabase> open(const std::filesystem::path& path);

  DatDatabase(DatDatabase&& other) noexcept;
  DatDatabase& operator=(DatDatabase&& other) noexcept;
  DatDatabase(const DatDatabase&) = delete;
  DatDatabase& operator=(const DatDatabase&) = delete;
  ~DatDatabase();

  const DatHeader& header() const { return header_; }
  DatKind kind() const { return dat_kind_from_header(header_.magic, header_.block_size, header_.dataset); }
  std::size_t file_count() const { return entries_.size(); }
  // One entry per distinct id, ascending by id.
  std::span<const DatFileEntry> entries() const { return entries_; }
  std::vector<std::uint32_t> file_ids() const;
  const DatFileEntry* find(std::uint32_t id) const;
  // The opened file itself, whatever name it was opened by.
  std::optional<FileIdentity> identity() const;

  // Reads `size` bytes of the block chain starting at `offset`. Safe to call from many threads.
  DatResult<std::vector<std::uint8_t>> read_file_data(std::uint32_t offset, std::uint32_t size) const;
  // The payload of one file, decoded when stored compressed. Safe to call from many threads.
  DatResult<std::vector<std::uint8_t>> get_file(std::uint32_t id) const;

 private:
  DatDatabase(int fd, std::uint64_t file_length) : fd_(fd), file_length_(file_length) {}
  DatStatus read_header();
  DatStatus read_directory();
  DatStatus read_node(std::uint32_t offset, std::vector<std::uint32_t>& children);

  int fd_ = -1;
  std::uint64_t file_length_ = 0;
  DatHeader header_;
  std::vector<DatFileEntry> entries_;
};

}  // namespace qm
