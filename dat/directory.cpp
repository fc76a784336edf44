// The directory walk: the tree of nodes flattened into entries ascending by id.
#include "dat/directory.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_set>

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include "common/byte_reader.h"
#include "common/try.h"

namespace qm {

namespace {

// What the walks of one directory share: every node may be met once, and no more nodes than the
// file can hold.
struct WalkLedger {
  std::uint64_t max_nodes = 0;
  std::mutex mutex;
  std::unordered_set<std::uint32_t> visited;

  bool first_visit(std::uint32_t offset) {
    std::lock_guard lock(mutex);
    return visited.insert(offset).second && visited.size() <= max_nodes;
  }
};

// A B-tree of 2^32 ids is nowhere near this deep; the bound keeps a damaged chain of nodes from
// holding one parsed node per level.
constexpr std::size_t kMaxDirectoryDepth = 32;
// Entries go out in pieces, joined once at the end: a piece stops growing at this size, so that
// the directory is never moved as a whole while it grows.
constexpr std::size_t kDirectoryPiece = 8192;

// Two walks of one tree. The walk in key order is the fast road for a sound B-tree; the walk in
// node order is the one that defines the result, and it decides whenever the tree is not sound.
class Walk {
 public:
  Walk(const BlockChains& chains, std::uint32_t root) : chains_(chains), root_(root) {}

  // The directory of a sound B-tree, read in key order; nullopt for any other shape or any failure.
  std::optional<std::vector<DatFileEntry>> in_key_order() const;
  // Depth-first in branch order, then sorted; the last of repeated ids wins.
  DatResult<std::vector<DatFileEntry>> in_node_order() const;

 private:
  using EntryPieces = std::vector<std::vector<DatFileEntry>>;
  std::optional<EntryPieces> walk_in_order(std::uint32_t offset, std::size_t depth, WalkLedger& ledger) const;
  bool read_tree_node(std::uint32_t offset, WalkLedger& ledger, std::vector<DatFileEntry>& entries,
                      std::vector<std::uint32_t>& children) const;
  // Appends a node's entries and its child node offsets.
  DatStatus read_node(std::uint32_t offset, std::vector<DatFileEntry>& entries,
                      std::vector<std::uint32_t>& children) const;

  const BlockChains& chains_;
  std::uint32_t root_;
};

DatResult<std::vector<DatFileEntry>> Walk::in_node_order() const {
  std::vector<DatFileEntry> entries;
  // An explicit stack keeps a deep tree off the call stack; each node offset may be met once, so a
  // cyclic directory fails instead of looping.
  std::vector<std::uint32_t> pending{root_};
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
    QM_CHECK(read_node(offset, entries, children));
    // Nodes of a sound directory lie in disjoint blocks. Overlapping nodes (or chains that share a
    // tail) could list entries without end from a small file, so the file's length bounds the walk.
    if (visited.size() > chains_.file_length() / DatNode::kSize) {
      return std::unexpected(DatError::corruption(
          fmt::format("directory has more nodes than a file of {} bytes can hold", chains_.file_length())));
    }
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  // Later occurrences in walk order win: stable sort keeps walk order within an id.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const DatFileEntry& a, const DatFileEntry& b) { return a.id < b.id; });
  std::size_t out = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].id == entries[i].id) continue;
    entries[out++] = entries[i];
  }
  entries.resize(out);
  entries.shrink_to_fit();
  return entries;
}

// In a B-tree, child j holds the ids between entries j-1 and j, so taking each node's children and
// entries alternately gives every id in ascending order: no sort, and no temporary copy of the
// directory. The top levels are read first, down to enough subtrees to keep every thread busy,
// and the subtrees are then walked in parallel and joined in order. Only a tree that proves sound
// on the way is taken this way; anything else (an id out of order or repeated, a missing branch, a
// read error, a node met twice, an implausible depth) returns nullopt, whatever the thread count,
// and the walk in node order decides which of repeated ids wins and which error is reported.
std::optional<std::vector<DatFileEntry>> Walk::in_key_order() const {
  constexpr std::size_t kSubtrees = 16;
  constexpr std::size_t kTopLevels = 3;
  WalkLedger ledger;
  ledger.max_nodes = chains_.file_length() / DatNode::kSize;
  struct Item {
    std::uint32_t subtree = 0;  // a node to walk (offsets of nodes are never 0), or else `entry`
    DatFileEntry entry;
  };
  std::vector<Item> top{{root_, {}}};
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
bool Walk::read_tree_node(std::uint32_t offset, WalkLedger& ledger, std::vector<DatFileEntry>& entries,
                                 std::vector<std::uint32_t>& children) const {
  if (!ledger.first_visit(offset) || !read_node(offset, entries, children)) return false;
  return children.empty() || children.size() == entries.size() + 1;
}

// The walk in key order of the subtree at `offset`, whose root lies `depth` levels down.
std::optional<Walk::EntryPieces> Walk::walk_in_order(std::uint32_t offset, std::size_t depth,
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

DatStatus Walk::read_node(std::uint32_t offset, std::vector<DatFileEntry>& entries,
                                 std::vector<std::uint32_t>& children) const {
  // As read_file_data reads it, without a buffer from the heap for each node.
  std::array<std::uint8_t, DatNode::kSize> data;
  std::span<const std::uint8_t> node;
  QM_TRY(node, chains_.read(offset, DatNode::kSize, {}, data.data()));
  ByteReader r(node);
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

}  // namespace

DatResult<DatDirectory> read_directory(const BlockChains& chains, std::uint32_t root_offset) {
  DatDirectory directory;
  if (root_offset == 0) return directory;
  const Walk walk(chains, root_offset);
  if (auto sorted = walk.in_key_order()) {
    directory.entries = std::move(*sorted);
    directory.in_key_order = true;
    return directory;
  }
  QM_TRY(directory.entries, walk.in_node_order());
  return directory;
}

}  // namespace qm
