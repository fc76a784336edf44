// DatDatabase: an opened DAT file, its header and its flattened directory, read with positioned reads.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "common/file_io.h"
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

// A range of the file read in one call. The chains of small files that lie inside it are then
// followed in memory, instead of with a read per file.
struct DatWindow {
  std::uint64_t begin = 0;
  std::size_t length = 0;
  std::vector<std::uint8_t> buffer;  // holds the range in its first `length` bytes; only ever grows

  bool holds(std::uint64_t offset, std::uint64_t size) const {
    return offset >= begin && offset - begin <= length && size <= length - (offset - begin);
  }
  const std::uint8_t* at(std::uint64_t offset) const { return buffer.data() + (offset - begin); }
};

// Buffers that one thread reuses from file to file, so that reading a payload allocates nothing.
struct DatReadBuffers {
  std::vector<std::uint8_t> stored;   // a chain gathered from its blocks
  std::vector<std::uint8_t> decoded;  // an LRS-compressed payload, decoded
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
  // Whether the directory was read as a sound B-tree, in key order, rather than walked node by node
  // and sorted (for tests and diagnostics).
  bool directory_in_key_order() const { return in_key_order_; }
  // The opened file itself, whatever name it was opened by.
  std::optional<FileIdentity> identity() const;

  // Reads `size` bytes of the block chain starting at `offset`. Safe to call from many threads.
  DatResult<std::vector<std::uint8_t>> read_file_data(std::uint32_t offset, std::uint32_t size) const;
  // The payload of one file, decoded when stored compressed. Safe to call from many threads.
  DatResult<std::vector<std::uint8_t>> get_file(std::uint32_t id) const;

  // Bytes that a chain of `size` payload bytes covers when its blocks follow each other, link words
  // included: what a window must hold to serve it.
  std::uint64_t chain_extent(std::uint32_t size) const;
  // Reads the range [begin, end), cut at the end of the file, into `window`, reusing its buffer.
  DatStatus read_window(std::uint64_t begin, std::uint64_t end, DatWindow& window) const;
  // The same bytes and errors as get_file(entry.id), without allocating: a view into `window` when the
  // stored payload lies there in one piece, else into `buffers`. `window` may be null. The view lasts
  // until the window or the buffers are used again.
  DatResult<std::span<const std::uint8_t>> get_file(const DatFileEntry& entry, const DatWindow* window,
                                                    DatReadBuffers& buffers) const;

 private:
  DatDatabase(UniqueFd fd, std::uint64_t file_length) : fd_(std::move(fd)), file_length_(file_length) {}
  DatStatus read_header();
  DatStatus read_directory();
  // The directory of a sound B-tree, read in key order; nullopt for any other shape or any failure.
  std::optional<std::vector<DatFileEntry>> read_directory_in_order() const;
  struct WalkLedger;
  using EntryPieces = std::vector<std::vector<DatFileEntry>>;
  std::optional<EntryPieces> walk_in_order(std::uint32_t offset, std::size_t depth, WalkLedger& ledger) const;
  bool read_tree_node(std::uint32_t offset, WalkLedger& ledger, std::vector<DatFileEntry>& entries,
                      std::vector<std::uint32_t>& children) const;
  // Appends a node's entries and its child node offsets.
  DatStatus read_node(std::uint32_t offset, std::vector<DatFileEntry>& entries,
                      std::vector<std::uint32_t>& children) const;
  // Fills out[0, size) from the chain at `offset`.
  DatStatus read_chain(std::uint32_t offset, std::uint32_t size, std::uint8_t* out) const;
  std::uint64_t max_chain_blocks() const;
  // Follows the chain in the window alone. False when it leaves the window or meets anything the
  // file walk reports as damage: the file walk then reads it again and gives the same error.
  bool chain_in_window(std::uint32_t offset, std::uint32_t size, const DatWindow& window,
                       std::vector<std::uint8_t>& buffer, std::span<const std::uint8_t>& view) const;

  UniqueFd fd_;
  std::uint64_t file_length_ = 0;
  DatHeader header_;
  std::vector<DatFileEntry> entries_;
  bool in_key_order_ = false;
};

}  // namespace qm
