// zep diff: a merge of two sorted views of the indexes, with a streamed comparison of common payloads.
#include "tools/zep/diff.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "tools/zep/text.h"
#include "tools/zep/type_names.h"

namespace qm::zep {

namespace {

// The index in key order, whatever order a damaged archive stored it in.
std::vector<const ZepIndexEntry*> sorted_view(std::span<const ZepIndexEntry> entries) {
  // The view holds pointers into the reader's entries, so it is valid only while that reader
  // lives. stable_sort keeps duplicate keys in their stored order.
  std::vector<const ZepIndexEntry*> view;
  view.reserve(entries.size());
  for (const auto& e : entries) view.push_back(&e);
  std::stable_sort(view.begin(), view.end(), [](const ZepIndexEntry* a, const ZepIndexEntry* b) {
    if (a->ns != b->ns) return a->ns < b->ns;
    return a->file_id < b->file_id;
  });
  return view;
}

// A three-way comparison in the same (namespace, id) order as sorted_view, which the merge in
// diff_archives depends on.
int compare_keys(const ZepIndexEntry& a, const ZepIndexEntry& b) {
  if (a.ns != b.ns) return a.ns < b.ns ? -1 : 1;
  if (a.file_id != b.file_id) return a.file_id < b.file_id ? -1 : 1;
  return 0;
}

// Pairs each archive with its own decoder. same_payload reuses that decoder's output buffer as the
// side's read buffer.
struct Side {
  const OpenedArchive& archive;
  ZepFrameDecoder decoder;
};

std::expected<bool, DiffFailure> same_payload(Side& old_side, const ZepIndexEntry& old_entry, Side& new_side,
                                              const ZepIndexEntry& new_entry) {
  // Unequal sizes settle the answer from the index alone, without reading either payload.
  if (old_entry.uncompressed_size != new_entry.uncompressed_size) return false;
  ZepPayloadStream old_stream(old_side.archive.reader, old_entry, old_side.decoder);
  ZepPayloadStream new_stream(new_side.archive.reader, new_entry, new_side.decoder);
  // Payloads are compared 64 KiB at a time, so neither is ever held whole in memory.
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  std::vector<std::uint8_t>& old_buf = old_side.decoder.output();
  std::vector<std::uint8_t>& new_buf = new_side.decoder.output();
  old_buf.resize(kChunk);
  new_buf.resize(kChunk);
  std::size_t old_len = 0, old_pos = 0, new_len = 0, new_pos = 0;
  for (;;) {
    // A side refills only once its buffer is used up, so the two sides can refill on different
    // turns.
    if (old_pos == old_len) {
      auto n = old_stream.read(old_buf);
      if (!n) return std::unexpected(DiffFailure{false, entry_key(old_entry.ns, old_entry.file_id), std::move(n.error())});
      old_len = *n;
      old_pos = 0;
    }
    if (new_pos == new_len) {
      auto n = new_stream.read(new_buf);
      if (!n) return std::unexpected(DiffFailure{true, entry_key(new_entry.ns, new_entry.file_id), std::move(n.error())});
      new_len = *n;
      new_pos = 0;
    }
    // A read of 0 marks the end of a stream. The payloads match only if both streams ended, since
    // a side with unread bytes keeps a nonzero length.
    if (old_len == 0 || new_len == 0) return old_len == new_len;
    // Compares the overlap of the two unread windows. With 65536 old bytes and 1000 new bytes
    // left, 1000 are compared and only the new side refills next.
    const std::size_t n = std::min(old_len - old_pos, new_len - new_pos);
    if (std::memcmp(old_buf.data() + old_pos, new_buf.data() + new_pos, n) != 0) return false;
    old_pos += n;
    new_pos += n;
  }
}

}  // namespace

std::expected<DiffCounts, DiffFailure> diff_archives(const OpenedArchive& old_archive,
                                                     const OpenedArchive& new_archive,
                                                     const std::function<void(const DiffLine&)>& sink) {
  // Both views are in key order, so one pass pairs common keys and leaves the rest as added or
  // removed.
  const auto olds = sorted_view(old_archive.reader.entries());
  const auto news = sorted_view(new_archive.reader.entries());
  DiffCounts counts;
  Side old_side{old_archive, {}};
  Side new_side{new_archive, {}};
  std::size_t i = 0, j = 0;
  while (i < olds.size() || j < news.size()) {
    // Once one side is used up, the other side's remaining entries are added (order 1) or removed
    // (order -1).
    const int order = i == olds.size() ? 1 : j == news.size() ? -1 : compare_keys(*olds[i], *news[j]);
    DiffLine line;
    if (order < 0) {
      line.kind = DiffKind::Removed;
      line.old_entry = olds[i++];
      ++counts.removed;
      sink(line);
      continue;
    }
    if (order > 0) {
      line.kind = DiffKind::Added;
      line.new_entry = news[j++];
      ++counts.added;
      sink(line);
      continue;
    }
    line.old_entry = olds[i++];
    line.new_entry = news[j++];
    line.type_changed = line.old_entry->file_type != line.new_entry->file_type;
    line.pruned_changed = line.old_entry->pruned() != line.new_entry->pruned();
    // The first read failure stops the whole diff; lines already passed to the sink stay passed.
    auto same = same_payload(old_side, *line.old_entry, new_side, *line.new_entry);
    if (!same) return std::unexpected(std::move(same.error()));
    line.payload_changed = !*same;
    // Only changed entries reach the sink; unchanged ones are only counted.
    if (line.type_changed || line.pruned_changed || line.payload_changed) {
      ++counts.changed;
      sink(line);
    } else {
      ++counts.unchanged;
    }
  }
  return counts;
}

void print_diff_line(std::FILE* out, const DiffLine& line) {
  switch (line.kind) {
    case DiffKind::Added:
    case DiffKind::Removed: {
      // Added lines describe the new entry and removed lines the old one, e.g. "-
      // eor/cell:0xA9B4FFFF  0x000000FE Landblock, 16 bytes".
      const ZepIndexEntry& e = line.kind == DiffKind::Added ? *line.new_entry : *line.old_entry;
      fmt::print(out, "{} {}  {}, {} bytes{}\n", line.kind == DiffKind::Added ? '+' : '-', entry_key(e.ns, e.file_id),
                 describe_type(e.file_type), e.uncompressed_size, e.pruned() ? ", pruned" : "");
      return;
    }
    case DiffKind::Changed: {
      const ZepIndexEntry& a = *line.old_entry;
      const ZepIndexEntry& b = *line.new_entry;
      std::vector<std::string> what;
      if (line.type_changed) {
        what.push_back(fmt::format("type {} -> {}", describe_type(a.file_type), describe_type(b.file_type)));
      }
      if (line.pruned_changed) {
        what.push_back(a.pruned() ? "pruned -> not pruned" : "not pruned -> pruned");
      }
      if (line.payload_changed) {
        // Equal sizes mean the bytes themselves differ, so only the shared size is named.
        // Otherwise the size change is what gets reported.
        what.push_back(a.uncompressed_size == b.uncompressed_size
                           ? fmt::format("payload differs ({} bytes)", a.uncompressed_size)
                           : fmt::format("payload {} -> {} bytes", a.uncompressed_size, b.uncompressed_size));
      }
      // The key comes from the new entry, which equals the old entry's key on a changed line.
      fmt::print(out, "~ {}  {}\n", entry_key(b.ns, b.file_id), fmt::join(what, "; "));
      return;
    }
  }
}

int run_diff(const std::filesystem::path& old_path, const std::filesystem::path& new_path, std::FILE* out,
             std::FILE* err) {
  constexpr std::string_view kCommand = "diff";
  // The old archive is opened first, so when both archives fail to open, only the old one is
  // reported.
  auto old_archive = open_archive(old_path);
  if (!old_archive) {
    print_failure(err, kCommand, old_path, old_archive.error().message());
    return kExitDamaged;
  }
  auto new_archive = open_archive(new_path);
  if (!new_archive) {
    print_failure(err, kCommand, new_path, new_archive.error().message());
    return kExitDamaged;
  }
  // Lines are printed as the merge finds them, ahead of the summary.
  auto counts = diff_archives(*old_archive, *new_archive, [&](const DiffLine& line) { print_diff_line(out, line); });
  if (!counts) {
    // in_new chooses which path to name, and the entry key leads the message.
    print_failure(err, kCommand, counts.error().in_new ? new_path : old_path,
                  fmt::format("entry {}: {}", counts.error().key, counts.error().error.message()));
    return kExitDamaged;
  }
  // The summary is printed only when the whole diff ran to the end.
  fmt::print(out, "{} added, {} removed, {} changed, {} unchanged\n", counts->added, counts->removed, counts->changed,
             counts->unchanged);
  return kExitOk;
}

}  // namespace qm::zep
