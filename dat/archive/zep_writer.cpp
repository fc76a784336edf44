// ZEP stream writer: payloads as they come, then the sorted namespace table and index, then the header.
#include "dat/archive/zep_writer.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <span>

#include <spdlog/spdlog.h>

#include "common/byte_writer.h"
#include "common/try.h"

namespace qm {

namespace {

// The closing records are encoded in pieces of this size.
constexpr std::size_t kRecordChunk = std::size_t{1} << 20;
std::uint8_t entry_flags(bool pruned, bool compressed) {
  return static_cast<std::uint8_t>((pruned ? kZepPrunedFlag : 0) | (compressed ? kZepCompressedFlag : 0));
}

// Failures while writing the closing records are reported as write errors.
DatError as_write_error(DatError e) {
  if (e.kind() != DatError::Kind::Io) return e;
  return DatError::write(e.io_error());
}

std::shared_ptr<spdlog::logger> archive_logger() {
  auto logger = spdlog::get("quillmarsh_dat::archive");
  if (!logger) logger = spdlog::default_logger()->clone("quillmarsh_dat::archive");
  return logger;
}

}  // namespace

ZepStreamWriter::ZepStreamWriter(SequentialOutput file) : file_(std::move(file)) {}

ZepStreamWriter::ZepStreamWriter(ZepStreamWriter&& other) noexcept
    : file_(std::move(other.file_)),
      records_(std::move(other.records_)),
      namespaces_(std::move(other.namespaces_)),
      labels_(std::move(other.labels_)),
      compressor_(std::move(other.compressor_)) {}

// The file closes with whatever was written: without finish its header stays the placeholder.
ZepStreamWriter::~ZepStreamWriter() = default;

DatResult<ZepStreamWriter> ZepStreamWriter::create(const std::filesystem::path& path) {
  // The placeholder header is written at once, so that a file that cannot take even that fails here.
  auto file = SequentialOutput::create(path, ZepHeader{}.encode());
  if (!file) return std::unexpected(std::move(file.error()));
  return ZepStreamWriter(std::move(*file));
}

DatResult<ZepStreamWriter::NamespaceState*> ZepStreamWriter::namespace_state(std::string_view label) {
  ResourceNamespace ns;
  QM_TRY(ns, ResourceNamespace::create(label));
  if (auto it = namespaces_.find(ns); it != namespaces_.end()) return &it->second;
  if (labels_.size() >= 0xFFFF) return std::unexpected(DatError::other("too many namespaces in one archive"));
  NamespaceState& state = namespaces_[ns];
  state.index = static_cast<std::uint16_t>(labels_.size());
  labels_.push_back(ns);
  return &state;
}

DatStatus ZepStreamWriter::claim_id(NamespaceState& state, std::string_view label, std::uint32_t file_id) {
  if (state.empty || (state.ascending && file_id > state.last_id)) {
    state.empty = false;
    state.last_id = file_id;
    return {};
  }
  if (state.ascending) {
    state.ascending = false;
    for (const auto& r : records_) {
      if (r.ns_index == state.index) state.ids.insert(r.file_id);
    }
  }
  if (!state.ids.insert(file_id).second) {
    return std::unexpected(DatError::duplicate_namespaced_id(std::string(label), file_id));
  }
  return {};
}

DatResult<std::uint16_t> ZepStreamWriter::claim_key(std::string_view label, std::uint32_t file_id) {
  NamespaceState* state = nullptr;
  QM_TRY(state, namespace_state(label));
  QM_CHECK(claim_id(*state, label, file_id));
  return state->index;
}

// Growing by a quarter, not by doubling: while the records move to a larger array both arrays are
// alive, and that moment sets the peak memory of a large conversion.
void ZepStreamWriter::reserve_records(std::size_t more) {
  const std::size_t needed = records_.size() + more;
  if (needed > records_.capacity()) records_.reserve(std::max(needed, records_.size() + records_.size() / 4 + 4096));
}

void ZepStreamWriter::reserve(std::size_t entries) { records_.reserve(entries); }

DatStatus ZepStreamWriter::append(std::string_view ns, std::uint16_t ns_index, std::uint32_t file_id,
                                  std::uint32_t file_type, const StoredView& stored, bool pruned) {
  if (!stored.compression_error.empty()) {
    archive_logger()->warn("Compression failed for {}:0x{:08X}: {}", ns, file_id, stored.compression_error);
  }
  const std::uint64_t offset = file_.position();
  QM_CHECK(file_.append(stored.bytes));
  reserve_records(1);
  records_.push_back({offset, file_id, file_type, stored.uncompressed_size,
                      static_cast<std::uint32_t>(stored.bytes.size()), ns_index, entry_flags(pruned, stored.compressed)});
  return {};
}

DatStatus ZepStreamWriter::add(std::string_view ns, std::uint32_t file_id, std::uint32_t file_type,
                               std::vector<std::uint8_t> bytes) {
  return write_entry(ns, file_id, file_type, bytes, false);
}

DatStatus ZepStreamWriter::add_pruned(std::string_view ns, std::uint32_t file_id, std::uint32_t file_type,
                                      std::vector<std::uint8_t> bytes) {
  return write_entry(ns, file_id, file_type, bytes, true);
}

DatStatus ZepStreamWriter::write_entry(std::string_view ns, std::uint32_t file_id, std::uint32_t file_type,
                                       std::span<const std::uint8_t> bytes, bool pruned) {
  // The key is checked before compressing, so a refused entry costs nothing.
  std::uint16_t ns_index = 0;
  QM_TRY(ns_index, claim_key(ns, file_id));
  return append(ns, ns_index, file_id, file_type, compressor_.compress(bytes), pruned);
}

DatStatus ZepStreamWriter::add_stored_run(std::string_view ns, std::span<const StoredEntry> entries,
                                          std::span<const std::uint8_t> bytes) {
  if (entries.empty()) return {};
  // The label once for the run; each record goes in as its id is claimed, so that an id repeated
  // within the run is refused like one repeated across runs.
  NamespaceState* state = nullptr;
  QM_TRY(state, namespace_state(ns));
  const std::size_t before = records_.size();
  reserve_records(entries.size());
  const std::uint64_t start = file_.position();
  std::uint64_t length = 0;
  DatStatus refused;
  std::size_t count = 0;
  for (; count < entries.size(); ++count) {
    const StoredEntry& e = entries[count];
    if (auto st = claim_id(*state, ns, e.file_id); !st) {
      refused = std::move(st);
      break;
    }
    records_.push_back({start + length, e.file_id, e.file_type, e.uncompressed_size, e.stored_size, state->index,
                        entry_flags(e.pruned, e.compressed)});
    length += e.stored_size;
  }
  // No record without its bytes in the file; the keys stay claimed.
  if (length > bytes.size()) {
    records_.resize(before);
    return std::unexpected(DatError::other("stored bytes shorter than their entries"));
  }
  if (auto st = file_.append(bytes.first(static_cast<std::size_t>(length))); !st) {
    records_.resize(before);
    return st;
  }
  for (const StoredEntry& e : entries.first(count)) {
    if (!e.compression_error.empty()) {
      archive_logger()->warn("Compression failed for {}:0x{:08X}: {}", ns, e.file_id, e.compression_error);
    }
  }
  return refused;
}

void ZepStreamWriter::sort_records(const std::vector<std::uint16_t>& rank) {
  // The driver adds each label's entries as one ascending run, so the index is those runs put in
  // label order: a few moves of whole runs instead of a sort. Any other order is sorted.
  constexpr std::size_t kMaxRuns = 16;
  struct Run {
    std::size_t begin;
    std::size_t size;
    std::uint16_t rank;
  };
  std::vector<Run> runs;
  bool in_runs = true;
  for (std::size_t i = 0; i < records_.size() && in_runs; ++i) {
    const Record& r = records_[i];
    if (i > 0 && r.ns_index == records_[i - 1].ns_index) {
      in_runs = r.file_id > records_[i - 1].file_id;
      ++runs.back().size;
      continue;
    }
    const std::uint16_t label_rank = rank[r.ns_index];
    in_runs = runs.size() < kMaxRuns &&
              std::none_of(runs.begin(), runs.end(), [label_rank](const Run& run) { return run.rank == label_rank; });
    runs.push_back({i, 1, label_rank});
  }
  if (!in_runs) {
    std::sort(records_.begin(), records_.end(), [&rank](const Record& a, const Record& b) {
      if (a.ns_index != b.ns_index) return rank[a.ns_index] < rank[b.ns_index];
      return a.file_id < b.file_id;
    });
    return;
  }
  // Rotate the run of the lowest remaining rank to the front of what is left.
  std::size_t placed = 0;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const auto next = std::min_element(runs.begin() + static_cast<std::ptrdiff_t>(k), runs.end(),
                                       [](const Run& a, const Run& b) { return a.rank < b.rank; });
    const auto first = records_.begin();
    std::rotate(first + static_cast<std::ptrdiff_t>(placed), first + static_cast<std::ptrdiff_t>(next->begin),
                first + static_cast<std::ptrdiff_t>(next->begin + next->size));
    for (auto it = runs.begin() + static_cast<std::ptrdiff_t>(k); it != next; ++it) it->begin += next->size;
    next->begin = placed;
    placed += next->size;
    std::rotate(runs.begin() + static_cast<std::ptrdiff_t>(k), next, next + 1);
  }
}

DatStatus ZepStreamWriter::finish() {
  if (!file_.is_open()) return std::unexpected(DatError::other("archive writer already finished"));
  // Rank each label once; records then sort by (label rank, id), the archive's (namespace, id) order.
  std::vector<std::uint16_t> rank(labels_.size());
  {
    std::uint16_t r = 0;
    for (const auto& [ns, state] : namespaces_) rank[state.index] = r++;
  }
  sort_records(rank);

  const std::uint64_t table_start = file_.position();
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  std::vector<std::pair<std::uint16_t, std::uint32_t>> groups;  // (ns_index, first)
  for (std::uint32_t i = 0; i < records_.size(); ++i) {
    if (i == 0 || records_[i].ns_index != records_[i - 1].ns_index) groups.emplace_back(records_[i].ns_index, i);
  }
  w.u32(static_cast<std::uint32_t>(groups.size()));
  out.resize(4 + groups.size() * ZepNamespaceRecord::kSize);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::uint32_t first = groups[g].second;
    const std::uint32_t end = g + 1 < groups.size() ? groups[g + 1].second : static_cast<std::uint32_t>(records_.size());
    const ZepNamespaceRecord record{labels_[groups[g].first], first, end - first};
    record.encode(std::span(out).subspan(4 + g * ZepNamespaceRecord::kSize).first<ZepNamespaceRecord::kSize>());
  }
  if (auto st = file_.append(out); !st) return std::unexpected(as_write_error(st.error()));

  const std::uint64_t index_offset = file_.position();
  // Fixed-size records stored field by field into a reused piece: a million entries encode in a
  // few milliseconds, and the writer's own tail is time that no other thread can share.
  constexpr std::size_t kRecordsPerChunk = kRecordChunk / ZepIndexEntry::kSize;
  out.resize(std::min(records_.size(), kRecordsPerChunk) * ZepIndexEntry::kSize);
  for (std::size_t first = 0; first < records_.size(); first += kRecordsPerChunk) {
    const std::size_t count = std::min(kRecordsPerChunk, records_.size() - first);
    std::span<std::uint8_t> at(out);
    for (const Record& r : std::span(records_).subspan(first, count)) {
      const ZepIndexEntry entry{labels_[r.ns_index], r.file_id, r.file_type, r.offset, r.uncompressed_size,
                                r.stored_size, r.flags, {}};
      entry.encode(at.first<ZepIndexEntry::kSize>());
      at = at.subspan(ZepIndexEntry::kSize);
    }
    if (auto st = file_.append({out.data(), count * ZepIndexEntry::kSize}); !st) {
      return std::unexpected(as_write_error(st.error()));
    }
  }
  ZepHeader header;
  header.entry_count = static_cast<std::uint32_t>(records_.size());
  header.index_offset = index_offset;
  header.namespace_table_size = static_cast<std::uint32_t>(index_offset - table_start);
  QM_CHECK(file_.finish(header.encode()));
  records_.clear();
  records_.shrink_to_fit();
  return {};
}

}  // namespace qm
