// DatDatabase: an opened DAT file, its header and its flattened directory, read with positioned reads.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "common/file_io.h"
#include "dat/block_chain.h"
#include "dat/directory.h"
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

  DatDatabase(DatDatabase&& other) noexcept = default;
  DatDatabase& operator=(DatDatabase&& other) noexcept = default;
  DatDatabase(const DatDatabase&) = delete;
  DatDatabase& operator=(const DatDatabase&) = delete;
  ~DatDatabase() = default;

  const DatHeader& header() const { return header_; }
  DatKind kind() const { return dat_kind_from_header(header_.magic, header_.block_size, header_.dataset); }
  std::size_t file_count() const { return entries_.size(); }
  // One entry per distinct id, ascending by id.
  std::span<const DatFileEntry> entries() const { return entries_; }
  std::vector<std::uint32_t> file_ids() const;
  const DatFileEntry* find(std::uint32_t id) const;
  // Whether the directory was read as a sound B-tree, in key order (for tests and diagnostics).
  bool directory_in_key_order() const { return in_key_order_; }
  // The opened file itself, whatever name it was opened by.
  std::optional<FileIdentity> identity() const;

  // Reads `size` bytes of the block chain starting at `offset`. Safe to call from many threads.
  DatResult<std::vector<std::uint8_t>> read_file_data(std::uint32_t offset, std::uint32_t size) const;
  // The payload of one file, decoded when stored compressed. Safe to call from many threads.
  DatResult<std::vector<std::uint8_t>> get_file(std::uint32_t id) const;

  // The file's block chains, for the library's readers of many files (DatPayloadReader).
  const BlockChains& chains() const { return chains_; }

 private:
  DatDatabase(UniqueFd fd, std::uint64_t file_length) : fd_(std::move(fd)), file_length_(file_length) {}
  DatStatus read_header();

  UniqueFd fd_;
  std::uint64_t file_length_ = 0;
  DatHeader header_;
  BlockChains chains_;
  std::vector<DatFileEntry> entries_;
  bool in_key_order_ = false;
};

}  // namespace qm
