// Opening a DAT file: header, iterative directory walk, and block-chain reads with positioned I/O.
#include "dat/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include "common/byte_reader.h"
#include "common/file_io.h"
#include "common/try.h"
#include "dat/lrs.h"

namespace qm {

namespace {

// Reads exactly the bytes the vectors ask for at `offset`; the end of the file before that is the
// end-of-data error.
DatStatus pread_all(int fd, iovec* iov, int count, std::uint64_t offset) {
  std::size_t wanted = 0;
  for (int i = 0; i < count; ++i) wanted += iov[i].iov_len;
  return full_read_status(read_full_at(fd, iov, count, offset), wanted);
}

DatStatus pread_all(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  return full_read_status(read_full_at(fd, {static_cast<std::uint8_t*>(buffer), size}, offset), size);
}

// Chains are normally written as consecutive blocks. This reads up to kRunBlocks of them, assumed
// consecutive, in one call and accepts the blocks whose link words confirm it, advancing the chain
// state exactly as the block-by-block walk would. It never fails: on anything unexpected (a link
// elsewhere, the end of the file, a short read, the last block holding more than its capacity) it
// stops and leaves the rest, errors included, to that walk. Returns true when the payload is complete.
struct ChainState {
  std::uint64_t block;
  std::size_t position;
  std::size_t remaining;
  std::uint64_t hops;
};

bool read_consecutive_blocks(int fd, std::uint64_t file_length, std::uint32_t block_size, std::uint64_t max_blocks,
                             std::uint8_t* out, ChainState& s) {
  constexpr std::size_t kRunBlocks = 512;  // two vectors per block, within IOV_MAX
  constexpr std::size_t kSmallSpan = 8192;
  const std::uint32_t capacity = block_size - 4u;
  if (block_size <= 4) return false;
  std::array<std::uint32_t, kRunBlocks> links;
  std::array<iovec, 2 * kRunBlocks> iov;
  while (s.remaining > 0) {
    const std::uint64_t blocks_left = (s.remaining + capacity - 1) / capacity;
    const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(blocks_left, kRunBlocks));
    const std::size_t last_chunk = std::min<std::size_t>(s.remaining - (run - 1) * std::size_t{capacity}, capacity);
    const std::uint64_t span = (run - 1) * std::uint64_t{block_size} + 4 + last_chunk;
    if (s.block + span > file_length || s.hops + run > max_blocks) return false;
    // Block i of the run carries this much of the payload after its link word.
    auto piece = [&](std::size_t i) { return i + 1 < run ? std::size_t{capacity} : last_chunk; };
    ssize_t n = 0;
    if (span <= kSmallSpan) {
      // A short chain (a directory node, a small file) costs the kernel more per piece than per
      // byte: one plain read, then the pieces apart here.
      std::array<std::uint8_t, kSmallSpan> raw;
      do {
        n = ::pread(fd, raw.data(), span, static_cast<off_t>(s.block));
      } while (n < 0 && errno == EINTR);
      if (n < 0 || static_cast<std::uint64_t>(n) != span) return false;
      for (std::size_t i = 0; i < run; ++i) {
        const std::uint8_t* at = raw.data() + i * block_size;
        std::memcpy(&links[i], at, 4);
        std::memcpy(out + s.position + i * capacity, at + 4, piece(i));
      }
    } else {
      for (std::size_t i = 0; i < run; ++i) {
        iov[2 * i] = {&links[i], 4};
        iov[2 * i + 1] = {out + s.position + i * capacity, piece(i)};
      }
      do {
        n = ::preadv(fd, iov.data(), static_cast<int>(2 * run), static_cast<off_t>(s.block));
      } while (n < 0 && errno == EINTR);
      if (n < 0 || static_cast<std::uint64_t>(n) != span) return false;
    }
    for (std::size_t i = 0; i < run; ++i) {
      const std::size_t chunk = std::min<std::size_t>(s.remaining, capacity);
      if (links[i] == 0 && s.remaining > chunk) return false;  // the walk reads the rest past this block
      s.position += chunk;
      s.remaining -= chunk;
      ++s.hops;
      if (s.remaining == 0) return true;
      if (links[i] != s.block + block_size) {  // the chain goes elsewhere: continue there block by block
        s.block = links[i];
        return false;
      }
      s.block = links[i];
    }
  }
  return true;
}

struct HeaderField {
  const char* name;
  std::uint32_t DatHeader::*member;
};

}  // namespace

DatResult<DatDatabase> DatDatabase::open(const std::filesystem::path& path) {
  auto fd = UniqueFd::open(path, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::unexpected(DatError::path_error(path.string(), IoError::from_errno(fd.error())));
  auto st = file_status(fd->get());
  if (!st) return std::unexpected(DatError::io(IoError::from_errno(st.error())));
  if (S_ISDIR(st->st_mode)) return std::unexpected(DatError::path_error(path.string(), IoError::from_errno(EISDIR)));
  DatDatabase db(std::move(*fd), static_cast<std::uint64_t>(st->st_size));
  QM_CHECK(db.read_header());
  QM_CHECK(db.read_directory());
  return db;
}

DatStatus DatDatabase::read_header() {
  std::array<std::uint8_t, DatHeader::kSize> raw{};
  const auto got = read_full_at(fd_.get(), raw, DatHeader::kFileOffset);
  if (!got) return std::unexpected(DatError::io(IoError::from_errno(got.error())));
  ByteReader r({raw.data(), *got});
  static constexpr HeaderField kLeading[] = {
      {"magic", &DatHeader::magic},           {"block_size", &DatHeader::block_size},
      {"file_size", &DatHeader::file_size},   {"dataset", &DatHeader::dataset},
      {"subset", &DatHeader::subset},         {"free_head", &DatHeader::free_head},
      {"free_tail", &DatHeader::free_tail},   {"free_count", &DatHeader::free_count},
      {"root_offset", &DatHeader::root_offset}, {"new_lru", &DatHeader::new_lru},
      {"old_lru", &DatHeader::old_lru},       {"use_lru", &DatHeader::use_lru},
      {"master_map_id", &DatHeader::master_map_id}, {"engine_version", &DatHeader::engine_version},
      {"game_version", &DatHeader::game_version},
  };
  auto fail = [](RecordError e, const char* field) {
    e.add_context(field, "DatHeader");
    return std::unexpected(DatError::bin_read(std::move(e)));
  };
  for (const auto& field : kLeading) {
    auto v = r.u32();
    if (!v) return fail(std::move(v.error()), field.name);
    header_.*field.member = *v;
  }
  auto version = r.take(16);
  if (!version) return fail(std::move(version.error()), "version_string");
  std::copy(version->begin(), version->end(), header_.version_string.begin());
  auto minor = r.u32();
  if (!minor) return fail(std::move(minor.error()), "version_minor");
  header_.version_minor = *minor;
  return {};
}

DatStatus DatDatabase::read_directory() {
  if (header_.root_offset == 0) return {};
  if (auto sorted = read_directory_in_order()) {
    entries_ = std::move(*sorted);
    in_key_order_ = true;
    return {};
  }
  // An explicit stack keeps a deep tree off the call stack; each node offset may be met once, so a
  // cyclic directory fails instead of looping.
  std::vector<std::uint32_t> pending{header_.root_offset};
  std::unordered_set<std::uint32_t> visited;
  std::vector<std::uint32_t> children;
  while (!pending.empty()) {
    const std::uint32_t offset = pending.back();
    pending.pop_back();
    if (!visited.insert(offset).second) {
      return std::unexpected(
          DatError::corruption(fmt::format("directory node at offset 0x{:08X} is reached more than once", offset)));
    }
    children.clear();
    QM_CHECK(read_node(offset, entries_, children));
    // Nodes of a sound directory lie in disjoint blocks. Overlapping nodes (or chains that share a
    // tail) could list entries without end from a small file, so the file's length bounds the walk.
    if (visited.size() > file_length_ / DatNode::kSize) {
      return std::unexpected(DatError::corruption(
          fmt::format("directory has more nodes than a file of {} bytes can hold", file_length_)));
    }
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  // Later occurrences in walk order win: stable sort keeps walk order within an id.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const DatFileEntry& a, const DatFileEntry& b) { return a.id < b.id; });
  std::size_t out = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i + 1 < entries_.size() && entries_[i + 1].id == entries_[i].id) continue;
    entries_[out++] = entries_[i];
  }
  entries_.resize(out);
  entries_.shrink_to_fit();
  return {};
}

// What the walks of one directory share: every node may be met once, and no more nodes than the
// file can hold.
struct DatDatabase::WalkLedger {
  std::uint64_t max_nodes = 0;
  std::mutex mutex;
  std::unordered_set<std::uint32_t> visited;

  bool first_visit(std::uint32_t offset) {
    std::lock_guard lock(mutex);
    return visited.insert(offset).second && visited.size() <= max_nodes;
  }
};

namespace {

// A B-tree of 2^32 ids is nowhere near this deep; the bound keeps a damaged chain of nodes from
// holding one parsed node per level.
constexpr std::size_t kMaxDirectoryDepth = 32;
// Entries go out in pieces, joined once at the end: a piece stops growing at this size, so that
// the directory is never moved as a whole while it grows.
constexpr std::size_t kDirectoryPiece = 8192;

}  // namespace

// In a B-tree, child j holds the ids between entries j-1 and j, so taking each node's children and
// entries alternately gives every id in ascending order: no sort, and no temporary copy of the
// directory. The top levels are read first, down to enough subtrees to keep every thread busy,
// and the subtrees are then walked in parallel and joined in order. Only a tree that proves sound
// on the way is taken this way; anything else (an id out of order or repeated, a missing branch, a
// read error, a node met twice, an implausible depth) returns nullopt, whatever the thread count,
// and the walk in node order decides which of repeated ids wins and which error is reported.
std::optional<std::vector<DatFileEntry>> DatDatabase::read_directory_in_order() const {
  constexpr std::size_t kSubtrees = 16;
  constexpr std::size_t kTopLevels = 3;
  WalkLedger ledger;
  ledger.max_nodes = file_length_ / DatNode::kSize;
  struct Item {
    std::uint32_t subtree = 0;  // a node to walk (offsets of nodes are never 0), or else `entry`
    DatFileEntry entry;
  };
  std::vector<Item> top{{header_.root_offset, {}}};
  std::size_t depth = 0;
  std::vector<DatFileEntry> entries;
  std::vector<std::uint32_t> children;
  for (; depth < kTopLevels; ++depth) {
    const auto subtrees = std::count_if(top.begin(), top.end(), [](const Item& item) { return item.subtree != 0; });
    if (subtrees == 0 || static_cast<std::size_t>(subtrees) >= kSubtrees) break;
    std::vector<Item> next;
    for (const Item& item : top) {
      if (item.subtree == 0) {
        next.push_back(item);
        continue;
      }
      entries.clear();
      children.clear();
      if (!read_tree_node(item.subtree, ledger, entries, children)) return std::nullopt;
      for (std::size_t j = 0; j < entries.size(); ++j) {
        if (!children.empty()) next.push_back({children[j], {}});
        next.push_back({0, entries[j]});
      }
      if (!children.empty()) next.push_back({children.back(), {}});
    }
    top = std::move(next);
  }

  std::vector<std::size_t> subtrees;
  for (std::size_t i = 0; i < top.size(); ++i) {
    if (top[i].subtree != 0) subtrees.push_back(i);
  }
  std::vector<std::optional<EntryPieces>> walked(subtrees.size());
  tbb::parallel_for(std::size_t{0}, subtrees.size(),
                    [&](std::size_t k) { walked[k] = walk_in_order(top[subtrees[k]].subtree, depth, ledger); });

  std::size_t total = 0;
  for (const Item& item : top) total += item.subtree == 0 ? 1 : 0;
  for (const auto& pieces : walked) {
    if (!pieces) return std::nullopt;
    for (const auto& piece : *pieces) total += piece.size();
  }
  std::vector<DatFileEntry> sorted;
  sorted.reserve(total);
  auto append = [&sorted](const DatFileEntry& e) {
    if (!sorted.empty() && e.id <= sorted.back().id) return false;
    sorted.push_back(e);
    return true;
  };
  std::size_t k = 0;
  for (const Item& item : top) {
    if (item.subtree == 0) {
      if (!append(item.entry)) return std::nullopt;
      continue;
    }
    for (auto& piece : *walked[k++]) {
      for (const DatFileEntry& e : piece) {
        if (!append(e)) return std::nullopt;
      }
      piece = {};
    }
  }
  return sorted;
}

// A node met for the first time, read, and shaped like a B-tree node: a leaf, or one more child
// than entries.
bool DatDatabase::read_tree_node(std::uint32_t offset, WalkLedger& ledger, std::vector<DatFileEntry>& entries,
                                 std::vector<std::uint32_t>& children) const {
  if (!ledger.first_visit(offset) || !read_node(offset, entries, children)) return false;
  return children.empty() || children.size() == entries.size() + 1;
}

// The walk in key order of the subtree at `offset`, whose root lies `depth` levels down.
std::optional<DatDatabase::EntryPieces> DatDatabase::walk_in_order(std::uint32_t offset, std::size_t depth,
                                                                 WalkLedger& ledger) const {
  struct Frame {
    std::vector<DatFileEntry> entries;
    std::vector<std::uint32_t> children;
    std::size_t next = 0;     // the entry after child `next`
    bool child_done = false;  // whether child `next` has been taken
  };
  std::vector<Frame> frames;  // frames[0, levels): a level reuses the buffers of the last node read at it
  std::size_t levels = 0;
  EntryPieces pieces;
  auto enter = [&](std::uint32_t node) {
    if (depth + levels >= kMaxDirectoryDepth) return false;
    if (levels == frames.size()) frames.emplace_back();
    Frame& f = frames[levels];
    f.entries.clear();
    f.children.clear();
    f.next = 0;
    f.child_done = false;
    if (!read_tree_node(node, ledger, f.entries, f.children)) return false;
    ++levels;
    return true;
  };
  auto emit = [&](const DatFileEntry& e) {
    if (!pieces.empty() && e.id <= pieces.back().back().id) return false;
    if (pieces.empty() || pieces.back().size() == kDirectoryPiece) pieces.emplace_back();
    pieces.back().push_back(e);
    return true;
  };
  if (!enter(offset)) return std::nullopt;
  while (levels > 0) {
    Frame& f = frames[levels - 1];
    if (!f.children.empty() && !f.child_done) {
      f.child_done = true;
      if (!enter(f.children[f.next])) return std::nullopt;
      continue;
    }
    if (f.next < f.entries.size()) {
      if (!emit(f.entries[f.next])) return std::nullopt;
      ++f.next;
      f.child_done = false;
      continue;
    }
    --levels;
  }
  return pieces;
}

std::optional<FileIdentity> DatDatabase::identity() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

DatStatus DatDatabase::read_node(std::uint32_t offset, std::vector<DatFileEntry>& entries,
                                 std::vector<std::uint32_t>& children) const {
  // As read_file_data reads it, without a buffer from the heap for each node.
  if (DatNode::kSize > file_length_) return std::unexpected(DatError::io(IoError::end_of_data()));
  std::array<std::uint8_t, DatNode::kSize> data;
  QM_CHECK(read_chain(offset, DatNode::kSize, data.data()));
  ByteReader r(data);
  std::array<std::uint32_t, DatNode::kBranches> branches{};
  for (auto& b : branches) b = *r.u32();
  const std::uint32_t entry_count = *r.u32();
  static constexpr const char* kFields[] = {"bit_flags", "id", "offset", "size", "timestamp", "version"};
  for (std::uint32_t k = 0; k < entry_count; ++k) {
    std::array<std::uint32_t, 6> f{};
    for (std::size_t i = 0; i < f.size(); ++i) {
      auto v = r.u32();
      if (!v) {
        v.error().add_context(kFields[i], "DatFileEntry");
        return std::unexpected(DatError::bin_read(std::move(v.error())));
      }
      f[i] = *v;
    }
    entries.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
  }
  if (branches[0] != 0 && branches[0] != DatNode::kUnusedBranchFiller) {
    for (std::uint32_t j = 0; j <= entry_count && j < DatNode::kBranches; ++j) {
      if (branches[j] != 0) children.push_back(branches[j]);
    }
  }
  return {};
}

DatResult<std::vector<std::uint8_t>> DatDatabase::read_file_data(std::uint32_t offset, std::uint32_t size) const {
  if (size == 0) return std::vector<std::uint8_t>{};
  // Every payload byte comes from the file, so a size beyond its length cannot be satisfied: fail
  // before reserving memory for it.
  if (size > file_length_) return std::unexpected(DatError::io(IoError::end_of_data()));
  std::vector<std::uint8_t> out(size);
  QM_CHECK(read_chain(offset, size, out.data()));
  return out;
}

// Blocks of a chain are distinct ranges of the file, so a longer chain is damage.
std::uint64_t DatDatabase::max_chain_blocks() const {
  return file_length_ / std::max<std::uint32_t>(header_.block_size, 1) + 1;
}

DatStatus DatDatabase::read_chain(std::uint32_t offset, std::uint32_t size, std::uint8_t* out) const {
  const std::uint32_t capacity = header_.block_size - 4u;  // unsigned on purpose: tiny sizes wrap
  const std::uint64_t max_blocks = max_chain_blocks();
  ChainState state{offset, 0, size, 0};
  if (read_consecutive_blocks(fd_.get(), file_length_, header_.block_size, max_blocks, out, state)) return {};
  std::uint64_t block = state.block;
  std::size_t position = state.position;
  std::size_t remaining = state.remaining;
  for (std::uint64_t hops = state.hops;; ++hops) {
    if (hops >= max_blocks) {
      return std::unexpected(DatError::corruption(
          fmt::format("block chain starting at offset 0x{:08X} is longer than the file can hold", offset)));
    }
    std::uint32_t next = 0;
    const std::size_t chunk = std::min<std::size_t>(remaining, capacity);
    // The link word and this block's share of the payload in one positioned read.
    iovec iov[2] = {{&next, 4}, {out + position, chunk}};
    QM_CHECK(pread_all(fd_.get(), iov, chunk == 0 ? 1 : 2, block));
    if (next != 0) {
      if (chunk == 0) {
        return std::unexpected(DatError::corruption(fmt::format(
            "block size {} leaves no room for payload in the chain at offset 0x{:08X}", header_.block_size, offset)));
      }
      position += chunk;
      remaining -= chunk;
      if (remaining == 0) break;
      block = next;
    } else {
      // The last block holds everything that remains, even past its nominal capacity.
      if (remaining > chunk) {
        QM_CHECK(pread_all(fd_.get(), out + position + chunk, remaining - chunk, block + 4 + chunk));
      }
      break;
    }
  }
  return {};
}

std::uint64_t DatDatabase::chain_extent(std::uint32_t size) const {
  if (size == 0) return 0;
  const std::uint32_t capacity = header_.block_size - 4u;
  if (header_.block_size <= 4) return std::uint64_t{size} + 4;
  const std::uint64_t blocks = (std::uint64_t{size} + capacity - 1) / capacity;
  return (blocks - 1) * header_.block_size + 4 + (size - (blocks - 1) * capacity);
}

DatStatus DatDatabase::read_window(std::uint64_t begin, std::uint64_t end, DatWindow& window) const {
  end = std::min(end, file_length_);
  window.begin = begin;
  window.length = 0;
  if (begin >= end) return {};
  if (window.buffer.size() < end - begin) window.buffer.resize(end - begin);
  QM_CHECK(pread_all(fd_.get(), window.buffer.data(), end - begin, begin));
  window.length = end - begin;
  return {};
}

bool DatDatabase::chain_in_window(std::uint32_t offset, std::uint32_t size, const DatWindow& window,
                                  std::vector<std::uint8_t>& buffer, std::span<const std::uint8_t>& view) const {
  if (size > file_length_) return false;  // before sizing anything by it
  const std::uint32_t capacity = header_.block_size - 4u;
  auto link_at = [&](std::uint64_t block, std::uint32_t& link) {
    if (!window.holds(block, 4)) return false;
    std::memcpy(&link, window.at(block), 4);
    return true;
  };
  std::uint32_t link = 0;
  if (!link_at(offset, link)) return false;
  // One piece when the first block holds it all, or is the last and so holds everything that remains.
  if (link == 0 || size <= capacity) {
    if (!window.holds(std::uint64_t{offset} + 4, size)) return false;
    view = {window.at(std::uint64_t{offset} + 4), size};
    return true;
  }
  if (buffer.size() < size) buffer.resize(size);
  std::uint64_t block = offset;
  std::size_t position = 0;
  std::size_t remaining = size;
  const std::uint64_t max_blocks = max_chain_blocks();
  for (std::uint64_t hops = 0;; ++hops) {
    if (hops >= max_blocks || !link_at(block, link)) return false;
    const std::size_t chunk = link != 0 ? std::min<std::size_t>(remaining, capacity) : remaining;
    if (chunk == 0 || !window.holds(block + 4, chunk)) return false;
    std::memcpy(buffer.data() + position, window.at(block + 4), chunk);
    position += chunk;
    remaining -= chunk;
    if (remaining == 0) break;
    block = link;
  }
  view = {buffer.data(), size};
  return true;
}

DatResult<std::span<const std::uint8_t>> DatDatabase::get_file(const DatFileEntry& entry, const DatWindow* window,
                                                               DatReadBuffers& buffers) const {
  std::span<const std::uint8_t> stored;
  if (entry.size == 0) {
    stored = {};
  } else if (window == nullptr || !chain_in_window(entry.offset, entry.size, *window, buffers.stored, stored)) {
    if (entry.size > file_length_) return std::unexpected(DatError::io(IoError::end_of_data()));
    // One huge file should not pin its buffer for the rest of the run.
    constexpr std::size_t kKeep = std::size_t{8} << 20;
    if (buffers.stored.size() > kKeep && entry.size <= kKeep) buffers.stored = {};
    if (buffers.stored.size() < entry.size) buffers.stored.resize(entry.size);
    QM_CHECK(read_chain(entry.offset, entry.size, buffers.stored.data()));
    stored = {buffers.stored.data(), entry.size};
  }
  if (!entry.compressed()) return stored;
  // As for the stored bytes: a huge payload's buffer goes once a small one follows.
  constexpr std::size_t kKeepDecoded = std::size_t{8} << 20;
  if (buffers.decoded.size() > kKeepDecoded && stored.size() <= kKeepDecoded / 16) buffers.decoded = {};
  return decompress_lrs(stored, buffers.decoded);
}

DatResult<std::vector<std::uint8_t>> DatDatabase::get_file(std::uint32_t id) const {
  const DatFileEntry* entry = find(id);
  if (entry == nullptr) return std::unexpected(DatError::not_found(id));
  auto data = read_file_data(entry->offset, entry->size);
  if (!data || !entry->compressed()) return data;
  return decompress_lrs(*data);
}

std::vector<std::uint32_t> DatDatabase::file_ids() const {
  std::vector<std::uint32_t> ids;
  ids.reserve(entries_.size());
  for (const auto& e : entries_) ids.push_back(e.id);
  return ids;
}

const DatFileEntry* DatDatabase::find(std::uint32_t id) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                             [](const DatFileEntry& e, std::uint32_t v) { return e.id < v; });
  return it != entries_.end() && it->id == id ? &*it : nullptr;
}

}  // namespace qm
