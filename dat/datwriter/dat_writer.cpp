// DAT writer: payload block chains laid out one after another, then the directory nodes, then the header.
#include "dat/datwriter/dat_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/byte_writer.h"
#include "common/try.h"
#include "dat/lrs.h"

namespace qm {

namespace {

// The first byte after the header; payload blocks begin at the first block boundary at or after
// it.
constexpr std::uint64_t kHeaderEnd = DatHeader::kFileOffset + DatHeader::kSize;

}  // namespace

DatWriter::DatWriter(DatWriterOptions options, UniqueFd fd) : options_(options), fd_(std::move(fd)) {
  const std::uint64_t bs = std::max<std::uint32_t>(options_.block_size, 8);
  // Rounds the header end up to a whole block. For example, a header ending at byte 400 with
  // 256-byte blocks puts the first block at 512.
  next_block_ = (kHeaderEnd + bs - 1) / bs * bs;
  // The in-memory image starts as zeros up to the first block, so the header can later be written
  // in place.
  if (!fd_.valid()) image_.resize(next_block_);
}

DatWriter DatWriter::in_memory(DatWriterOptions options) { return DatWriter(options, UniqueFd()); }

DatResult<DatWriter> DatWriter::create(const std::filesystem::path& path, DatWriterOptions options) {
  auto fd = UniqueFd::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!fd) return std::unexpected(DatError::path_error(path.string(), IoError::from_errno(fd.error())));
  return DatWriter(options, std::move(*fd));
}

DatStatus DatWriter::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (!fd_.valid()) {
    // Growing with resize zero-fills any gap left before `offset`.
    if (image_.size() < offset + bytes.size()) image_.resize(offset + bytes.size());
    std::memcpy(image_.data() + offset, bytes.data(), bytes.size());
    return {};
  }
  if (auto written = write_full_at(fd_.get(), bytes, offset); !written) {
    return std::unexpected(DatError::io(write_failure_error(written.error())));
  }
  return {};
}

DatResult<std::uint32_t> DatWriter::write_chain(std::span<const std::uint8_t> payload) {
  const std::uint32_t bs = options_.block_size;
  const std::size_t capacity = bs - 4;
  // Each block spends 4 bytes on the link to the next block. With 1024-byte blocks a block holds
  // 1020 payload bytes, so 2500 bytes take 3 blocks. An empty payload still gets one block.
  const std::size_t blocks = std::max<std::size_t>(1, (payload.size() + capacity - 1) / capacity);
  const std::uint64_t first = next_block_;
  // Block offsets are stored as 32 bits, so the end of the chain must stay below 2^32.
  if (first + blocks * bs > 0xFFFFFFFFull) {
    return std::unexpected(DatError::other("DAT file would exceed the 4 GiB that block offsets can address"));
  }
  // Zeroing the scratch buffer pads the tail of the last block.
  scratch_.assign(blocks * bs, 0);
  for (std::size_t b = 0; b < blocks; ++b) {
    // Each link holds the absolute offset of the next block, and the last link holds 0. With first
    // = 1024 and 1024-byte blocks, block 0 links to 2048.
    const std::uint32_t next = b + 1 < blocks ? static_cast<std::uint32_t>(first + (b + 1) * bs) : 0;
    std::memcpy(scratch_.data() + b * bs, &next, 4);
    const std::size_t begin = b * capacity;
    const std::size_t len = std::min(capacity, payload.size() - begin);
    if (len > 0) std::memcpy(scratch_.data() + b * bs + 4, payload.data() + begin, len);
  }
  QM_CHECK(write_at(first, scratch_));
  // The cursor moves only after a successful write, so a failed chain takes no space.
  next_block_ += blocks * bs;
  return static_cast<std::uint32_t>(first);
}

DatStatus DatWriter::add_file(std::uint32_t id, std::span<const std::uint8_t> payload, bool compress) {
  std::vector<std::uint8_t> packed;
  if (compress) {
    // The entry records the packed size, and bit_flags 1 marks it as compressed.
    packed = compress_lrs(payload);
    payload = packed;
  }
  std::uint32_t offset = 0;
  // An empty payload writes no chain and keeps offset 0.
  if (!payload.empty()) QM_TRY(offset, write_chain(payload));
  entries_.push_back({compress ? 1u : 0u, id, offset, static_cast<std::uint32_t>(payload.size()), 0, 0});
  return {};
}

// Builds a B-tree over sorted entries: internal nodes hold the separators between their children.
DatResult<std::uint32_t> DatWriter::write_tree(std::span<const DatFileEntry> entries,
                                               std::vector<std::uint32_t>& nodes) {
  // Clamping keeps the entry count between 1 and the slots a node has.
  const std::size_t max = std::clamp<std::uint32_t>(options_.max_entries_per_node, 1, DatNode::kEntrySlots);
  std::vector<std::uint32_t> branches;
  std::vector<DatFileEntry> own;
  const std::size_t slot = nodes.size();
  // The slot is reserved before the recursion, so `nodes` lists parents before children. A
  // parent's own offset is written after its children's, so it lies higher in the file.
  nodes.push_back(0);  // pre-order position, filled once the node is placed
  if (entries.size() <= max) {
    own.assign(entries.begin(), entries.end());
  } else {
    // Uses ceil(n/max) children, at least 2 and at most max+1. With max 3 and 10 entries there are
    // 4 children and 3 separators. The remaining 7 entries split 2,2,2,1, as the next lines do.
    const std::size_t children = std::min(max + 1, std::max<std::size_t>(2, (entries.size() + max - 1) / max));
    const std::size_t in_children = entries.size() - (children - 1);
    std::size_t pos = 0;
    for (std::size_t c = 0; c < children; ++c) {
      const std::size_t take = in_children / children + (c < in_children % children ? 1 : 0);
      std::uint32_t child = 0;
      QM_TRY(child, write_tree(entries.subspan(pos, take), nodes));
      branches.push_back(child);
      pos += take;
      // The entry after each child except the last becomes a separator in this node, so an
      // internal node has one more branch than entries.
      if (c + 1 < children) own.push_back(entries[pos++]);
    }
  }
  std::vector<std::uint8_t> node;
  node.reserve(DatNode::kSize);
  ByteWriter w(node);
  for (std::size_t j = 0; j < DatNode::kBranches; ++j) w.u32(j < branches.size() ? branches[j] : options_.unused_branch);
  w.u32(static_cast<std::uint32_t>(own.size()));
  // Every entry slot is written, and unused slots are zero, so a node always has the fixed size
  // the reader expects. The field order matches the order the reader parses.
  for (std::size_t k = 0; k < DatNode::kEntrySlots; ++k) {
    const DatFileEntry e = k < own.size() ? own[k] : DatFileEntry{};
    for (std::uint32_t v : {e.bit_flags, e.id, e.offset, e.size, e.timestamp, e.version}) w.u32(v);
  }
  std::uint32_t offset = 0;
  QM_TRY(offset, write_chain(node));
  nodes[slot] = offset;
  return offset;
}

DatResult<DatLayout> DatWriter::finish() {
  DatLayout layout;
  // A stable sort keeps the order of adding among equal ids.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const DatFileEntry& a, const DatFileEntry& b) { return a.id < b.id; });
  // With no entries, root_offset stays 0, which read_directory takes as an empty directory.
  if (!entries_.empty()) QM_TRY(layout.root_offset, write_tree(entries_, layout.node_offsets));
  layout.entries = entries_;
  layout.file_length = next_block_;

  std::vector<std::uint8_t> header;
  // Also keeps GCC 12 from a false -Wstringop-overflow on the growing appends below.
  header.reserve(DatHeader::kSize);
  ByteWriter w(header);
  w.u32(options_.magic);
  w.u32(options_.block_size);
  // write_chain already keeps next_block_ within 32 bits, so this cap only guards the cast.
  w.u32(static_cast<std::uint32_t>(std::min<std::uint64_t>(next_block_, 0xFFFFFFFF)));
  w.u32(options_.dataset);
  w.u32(0);  // subset
  w.u32(0);  // free_head
  w.u32(0);  // free_tail
  w.u32(0);  // free_count
  w.u32(layout.root_offset);
  for (int i = 0; i < 6; ++i) w.u32(0);  // lru fields, master map, engine and game versions
  const char version[16] = "dat2zep sample";
  w.bytes({reinterpret_cast<const std::uint8_t*>(version), sizeof(version)});
  w.u32(0);  // version_minor
  // The header goes last because it needs the root offset, which is known only after the tree is
  // written.
  QM_CHECK(write_at(DatHeader::kFileOffset, header));
  if (fd_.valid()) {
    // Truncating to next_block_ makes the file length match the recorded length exactly.
    if (::ftruncate(fd_.get(), static_cast<off_t>(next_block_)) != 0) {
      return std::unexpected(DatError::io(IoError::from_errno(errno)));
    }
    fd_.reset();
  } else if (image_.size() < next_block_) {
    image_.resize(next_block_);
  }
  return layout;
}

std::vector<std::uint8_t> build_dat(const DatWriterOptions& options, std::span<const DatFileSpec> files,
                                    DatLayout* layout) {
  DatWriter writer = DatWriter::in_memory(options);
  // A file whose add_file fails is left out of the directory, and the image is still returned.
  for (const auto& f : files) (void)writer.add_file(f.id, f.payload, f.compress);
  auto result = writer.finish();
  // `layout` is filled only when finish succeeds.
  if (layout != nullptr && result) *layout = std::move(*result);
  return std::move(writer.image());
}

}  // namespace qm
