// zep verify: header, namespace table, index, payload layout and zstd frames, checked in that order.
#include "tools/zep/verify.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "dat/archive/zep_format.h"
#include "tools/zep/archive.h"
#include "tools/zep/text.h"

namespace qm::zep {

namespace {

// Index and namespace records are read in batches of this many, so the raw read buffer stays
// bounded however large the index is; 2500 records, for example, are read as 1024, 1024 and 452.
constexpr std::size_t kRecordsPerRead = 1024;

// What is wrong with a stored label, if anything: it must be 1 to 32 bytes, zero-padded.
std::optional<std::string> label_problem(const ResourceNamespace& ns) {
  // The label is taken to end at its first zero, so every byte from the label's length to the end
  // of the stored field must be zero; a label of "eor/cell" in the field, for instance, needs its
  // remaining bytes all zero.
  const auto& bytes = ns.bytes();
  const std::size_t length = ns.label().size();
  if (length == 0) return "namespace label is empty";
  for (std::size_t i = length; i < bytes.size(); ++i) {
    if (bytes[i] != 0) return fmt::format("namespace label has a non-zero byte at {} after its terminating zero", i);
  }
  return std::nullopt;
}

class Verifier {
 public:
  Verifier(const ZepReader& archive, const std::function<void(const Violation&)>& sink) : archive_(archive), sink_(sink) {}

  // The order is load-bearing: the namespace table marks coverage over the loaded index, and the
  // payload checks use the payload end that the table check sets. Frames are decoded only for
  // records already placed inside the payload region. Violations never fail the run; only read
  // errors return an error.
  DatResult<VerifyReport> run() {
    auto located = check_header();
    if (!located) return std::unexpected(std::move(located.error()));
    if (!*located) {
      // A header that cannot be trusted ends the run with a report, not an error, so the caller
      // still prints the one violation.
      report_.stopped_early = true;
      return report_;
    }
    if (auto ok = load_index(); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = check_namespace_table(); !ok) return std::unexpected(std::move(ok.error()));
    check_index_records();
    check_duplicates();
    auto placed = check_payload_layout();
    if (auto ok = check_frames(placed); !ok) return std::unexpected(std::move(ok.error()));
    return report_;
  }

 private:
  // Reports a violation that concerns no single index record, so it carries no entry position and
  // an empty key.
  void flag(std::string_view name, std::string message) {
    ++report_.violations;
    sink_(Violation{name, std::nullopt, {}, std::move(message)});
  }
  // The caller must pass a position inside entries_; the key is built from that record's namespace
  // and id.
  void flag_entry(std::string_view name, std::uint64_t i, std::string message) {
    ++report_.violations;
    sink_(Violation{name, i, entry_key(entries_[i].ns, entries_[i].file_id), std::move(message)});
  }
  std::string describe(std::uint64_t i) const {
    return fmt::format("entry #{} ({})", i, entry_key(entries_[i].ns, entries_[i].file_id));
  }

  // True when the index can be located; false after a violation that leaves nothing further to check.
  DatResult<bool> check_header() {
    // Only a Finished header goes on; every other state is reported under its own check name and
    // stops the run.
    const ZepHeaderProbe& probe = archive_.header_probe();
    switch (probe.state) {
      case ZepHeaderState::TooShort: flag(check::kHeader, probe.problem()); return false;
      case ZepHeaderState::BadMagic: flag(check::kMagic, probe.problem()); return false;
      case ZepHeaderState::BadVersion: flag(check::kVersion, probe.problem()); return false;
      case ZepHeaderState::Unfinished: flag(check::kUnfinished, probe.problem()); return false;
      case ZepHeaderState::Finished: break;
    }
    header_ = probe.header;
    const std::uint64_t length = archive_.file_length();
    // The entry count is widened before multiplying, so the index size cannot wrap even for the
    // largest 32-bit count.
    const std::uint64_t index_bytes = std::uint64_t{header_.entry_count} * ZepIndexEntry::kSize;
    // The smallest finished archive has a header and a namespace table count before its index.
    if (header_.index_offset < ZepHeader::kSize + 4) {
      flag(check::kIndexBounds, fmt::format("index offset {} leaves no room for the header and the namespace table",
                                            header_.index_offset));
      return false;
    }
    // Testing the offset first lets the size be compared with the room left after it, which avoids
    // overflowing offset plus size. For example, in a 1000-byte file an index at 700 with 6
    // records needs 360 bytes but only 300 remain, so it is flagged.
    if (header_.index_offset > length || index_bytes > length - header_.index_offset) {
      flag(check::kIndexBounds,
           fmt::format("index of {} ({}) at offset {} runs past the end of the {}-byte file",
                       counted(header_.entry_count, "record"), counted(index_bytes, "byte"), header_.index_offset,
                       length));
      return false;
    }
    // Trailing bytes are reported but are not fatal, because the index itself is still fully
    // inside the file.
    if (header_.index_offset + index_bytes < length) {
      flag(check::kTrailingBytes,
           fmt::format("{} after the last index record (the header gives {} at offset {})",
                       counted(length - header_.index_offset - index_bytes, "byte"),
                       counted(header_.entry_count, "record"), header_.index_offset));
    }
    return true;
  }

  DatStatus load_index() {
    // Each batch is read at its own offset and appended, so entries_ ends up holding the records
    // in index order.
    entries_.reserve(header_.entry_count);
    std::vector<std::uint8_t> chunk;
    for (std::uint64_t first = 0; first < header_.entry_count; first += kRecordsPerRead) {
      const std::uint64_t n = std::min<std::uint64_t>(kRecordsPerRead, header_.entry_count - first);
      chunk.resize(static_cast<std::size_t>(n * ZepIndexEntry::kSize));
      if (auto ok = archive_.read_at(chunk, header_.index_offset + first * ZepIndexEntry::kSize); !ok) return ok;
      decode_records<ZepIndexEntry>(chunk, static_cast<std::size_t>(n), entries_);
    }
    report_.entries = entries_.size();
    return {};
  }

  DatStatus check_namespace_table() {
    const std::uint64_t size = header_.namespace_table_size;
    // This default keeps a bound for the payload checks even when the table size is impossible;
    // payload_end_known_ stays false then, so no gap is claimed before a table whose start is
    // unknown.
    payload_end_ = header_.index_offset;
    // check_header guarantees index_offset is at least the header size plus 4, so this subtraction
    // cannot wrap.
    if (size < 4 || size > header_.index_offset - ZepHeader::kSize) {
      flag(check::kNamespaceTable,
           fmt::format("namespace table size {} does not fit between the header and the index at offset {}", size,
                       header_.index_offset));
      // An impossible size is a violation rather than a read failure, so the run continues; no
      // coverage is checked in that case.
      return {};
    }
    const std::uint64_t table_start = header_.index_offset - size;
    payload_end_ = table_start;
    payload_end_known_ = true;

    std::array<std::uint8_t, 4> count_raw{};
    if (auto ok = archive_.read_at(count_raw, table_start); !ok) return ok;
    std::uint32_t count = 0;
    std::memcpy(&count, count_raw.data(), count_raw.size());
    // The number of whole records the table's size can hold. If the size is 20 bytes over a
    // 124-byte, 3-record table, room is (144 - 4) / 40 = 3, while the count check fails because 3
    // * 40 + 4 is 124, not 144.
    const std::uint64_t room = (size - 4) / ZepNamespaceRecord::kSize;
    if (std::uint64_t{count} * ZepNamespaceRecord::kSize + 4 != size) {
      flag(check::kNamespaceCount,
           fmt::format("namespace table announces {} records ({} bytes) but its size is {} bytes", count,
                       4 + std::uint64_t{count} * ZepNamespaceRecord::kSize, size));
    }
    // Taking the smaller of the count and the room keeps every read inside the table even when the
    // count word is wrong.
    const std::uint64_t records = std::min<std::uint64_t>(count, room);

    std::vector<bool> covered(entries_.size(), false);
    std::optional<ResourceNamespace> previous;
    std::uint64_t expected_first = 0;
    std::vector<std::uint8_t> chunk;
    for (std::uint64_t first = 0; first < records; first += kRecordsPerRead) {
      const std::uint64_t n = std::min<std::uint64_t>(kRecordsPerRead, records - first);
      chunk.resize(static_cast<std::size_t>(n * ZepNamespaceRecord::kSize));
      if (auto ok = archive_.read_at(chunk, table_start + 4 + first * ZepNamespaceRecord::kSize); !ok) return ok;
      for (std::uint64_t k = 0; k < n; ++k) {
        const auto rec = ZepNamespaceRecord::decode(
            std::span<const std::uint8_t>(chunk).subspan(k * ZepNamespaceRecord::kSize).first<ZepNamespaceRecord::kSize>());
        check_namespace_record(first + k, rec, previous, expected_first, covered);
        // Every record, including a faulty one, becomes the reference for the next, so order is
        // only ever judged against the record directly before.
        previous = rec.ns;
        ++report_.namespaces;
      }
    }
    report_missing(covered);
    return {};
  }

  void check_namespace_record(std::uint64_t position, const ZepNamespaceRecord& rec,
                              const std::optional<ResourceNamespace>& previous, std::uint64_t& expected_first,
                              std::vector<bool>& covered) {
    const std::string label = display_label(rec.ns.label());
    const std::string where = fmt::format("namespace record #{} ({})", position, label);
    if (auto problem = label_problem(rec.ns)) flag(check::kNamespaceLabel, fmt::format("{}: {}", where, *problem));
    // Equal labels fail too, so the records must be strictly ascending.
    if (previous && !(*previous < rec.ns)) {
      flag(check::kNamespaceOrder, fmt::format("{} does not sort after the record before it ({})", where,
                                               display_label(previous->label())));
    }
    if (rec.entry_count == 0) flag(check::kNamespaceRange, fmt::format("{} holds no index records", where));
    if (rec.first_entry != expected_first) {
      flag(check::kNamespaceRange, fmt::format("{} starts at index record {}, but the records before it end at {}",
                                               where, rec.first_entry, expected_first));
    }
    // Widened before adding, so a large first_entry plus count cannot wrap.
    const std::uint64_t end = std::uint64_t{rec.first_entry} + rec.entry_count;
    if (end > entries_.size()) {
      flag(check::kNamespaceRange, fmt::format("{} covers index records {} to {}, past the {} the index holds", where,
                                               rec.first_entry, end - 1, entries_.size()));
    }
    // Continue from this record's own end, so that one bad record is not blamed on all that follow.
    expected_first = end;
    // The loop is clamped to the index size, so a range past the end marks only records that
    // exist.
    for (std::uint64_t i = rec.first_entry; i < std::min<std::uint64_t>(end, entries_.size()); ++i) {
      covered[i] = true;
      if (entries_[i].ns != rec.ns) {
        flag_entry(check::kNamespaceMismatch, i,
                   fmt::format("lies in the range of {}, but its namespace differs", where));
      }
    }
  }

  void report_missing(const std::vector<bool>& covered) {
    // Runs of uncovered records are reported as one violation, named by the run's first position;
    // if records 5 to 7 are uncovered, one violation at #5 names records 5 to 7.
    for (std::uint64_t i = 0; i < covered.size();) {
      if (covered[i]) {
        ++i;
        continue;
      }
      std::uint64_t j = i;
      while (j < covered.size() && !covered[j]) ++j;
      flag_entry(check::kNamespaceMissing, i,
                 j - i == 1 ? std::string("no namespace record covers this index record")
                            : fmt::format("no namespace record covers index records {} to {}", i, j - 1));
      i = j;
    }
  }

  void check_index_records() {
    for (std::uint64_t i = 0; i < entries_.size(); ++i) {
      const ZepIndexEntry& e = entries_[i];
      if (auto problem = label_problem(e.ns)) flag_entry(check::kIndexLabel, i, *problem);
      if (i > 0) {
        const ZepIndexEntry& p = entries_[i - 1];
        // Keys are compared by namespace and then id. Equal keys are not an order fault here;
        // check_duplicates reports them.
        if (e.ns < p.ns || (e.ns == p.ns && e.file_id < p.file_id)) {
          flag_entry(check::kIndexOrder, i, fmt::format("sorts before the record before it, {}", describe(i - 1)));
        }
      }
      // Any bit outside this mask is flagged; with 0x80 set, for example, 0x80 & ~0x05 is
      // non-zero.
      const std::uint8_t known = kZepCompressedFlag | kZepPrunedFlag;
      if ((e.flags & ~known) != 0) {
        flag_entry(check::kFlags, i, fmt::format("flags 0x{:02X} set bits other than compressed (0x01) and pruned (0x04)",
                                                 e.flags));
      }
      if (e.reserved != std::array<std::uint8_t, 3>{}) {
        flag_entry(check::kReserved, i,
                   fmt::format("reserved bytes are {:02X} {:02X} {:02X}, not zero", e.reserved[0], e.reserved[1],
                               e.reserved[2]));
      }
      // A compressed record must save space, and a raw one must store exactly its uncompressed
      // size; these two checks split the cases on the flag.
      if (e.compressed() && e.stored_size >= e.uncompressed_size) {
        flag_entry(check::kCompressedNotSmaller, i,
                   fmt::format("marked compressed, but its {} stored bytes are not fewer than its {} uncompressed",
                               e.stored_size, e.uncompressed_size));
      }
      if (!e.compressed() && e.stored_size != e.uncompressed_size) {
        flag_entry(check::kSizeMismatch, i,
                   fmt::format("stored uncompressed, but its stored size {} differs from its uncompressed size {}",
                               e.stored_size, e.uncompressed_size));
      }
    }
  }

  // Duplicates need not be neighbours in a damaged index, so they are found in key order.
  void check_duplicates() {
    std::vector<std::uint32_t> order(entries_.size());
    // Positions fit in 32 bits because the header's entry count does.
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    auto key_less = [&](std::uint32_t a, std::uint32_t b) {
      const auto& x = entries_[a];
      const auto& y = entries_[b];
      if (x.ns != y.ns) return x.ns < y.ns;
      return x.file_id < y.file_id;
    };
    // The stable sort keeps equal keys in index order, so the later position is flagged and its
    // earlier twin is named. Three copies give two violations, each naming the one before it.
    std::stable_sort(order.begin(), order.end(), key_less);
    for (std::size_t k = 1; k < order.size(); ++k) {
      const auto& a = entries_[order[k - 1]];
      const auto& b = entries_[order[k]];
      if (a.ns == b.ns && a.file_id == b.file_id) {
        flag_entry(check::kIndexDuplicate, order[k],
                   fmt::format("has the same namespace and id as entry #{}", order[k - 1]));
      }
    }
  }

  // Returns the positions of the records whose stored bytes lie inside the payload region, in file order.
  std::vector<std::uint32_t> check_payload_layout() {
    std::vector<std::uint32_t> placed;
    placed.reserve(entries_.size());
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
      const ZepIndexEntry& e = entries_[i];
      // The offset is checked against the region's end before the subtraction, so payload_end_ -
      // offset cannot wrap. A zero-size record placed exactly at the region's end still passes.
      if (e.offset < ZepHeader::kSize || e.offset > payload_end_ || e.stored_size > payload_end_ - e.offset) {
        flag_entry(check::kPayloadBounds, i,
                   fmt::format("{} stored bytes at offset {} lie outside the payload region {}..{}", e.stored_size,
                               e.offset, ZepHeader::kSize, payload_end_));
        continue;
      }
      placed.push_back(i);
    }
    // Records at the same offset are ordered shortest first, so the longer one becomes the owner
    // that later records are measured against.
    std::stable_sort(placed.begin(), placed.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (entries_[a].offset != entries_[b].offset) return entries_[a].offset < entries_[b].offset;
      return entries_[a].stored_size < entries_[b].stored_size;
    });
    // Payloads are written back to back from the end of the header: in file order each one starts
    // where the one before it ended.
    std::uint64_t cursor = ZepHeader::kSize;
    std::optional<std::uint32_t> owner;  // the record whose bytes end at `cursor`
    for (const std::uint32_t i : placed) {
      const ZepIndexEntry& e = entries_[i];
      const std::uint64_t end = e.offset + e.stored_size;
      if (e.offset > cursor) {
        flag_entry(check::kPayloadGap, i,
                   fmt::format("stored bytes start at offset {}, but the data before them ends at {} ({} "
                               "belonging to no entry)",
                               e.offset, cursor, counted(e.offset - cursor, "byte")));
      } else if (e.offset < cursor) {
        flag_entry(check::kPayloadOverlap, i,
                   fmt::format("stored bytes at {}..{} overlap the data of {}, which ends at {}", e.offset, end,
                               owner ? describe(*owner) : std::string("another entry"), cursor));
      }
      // The cursor only moves forward. If A covers 100..150 and B covers 120..130, B is reported
      // as an overlap and the cursor stays at 150, with A as owner.
      if (end >= cursor) {
        cursor = end;
        owner = i;
      }
    }
    // Any bytes left between the furthest payload end and the namespace table belong to no entry.
    if (payload_end_known_ && cursor < payload_end_) {
      flag(check::kPayloadGap, fmt::format("no entry's data covers the {} at {}..{}, before the namespace table",
                                           counted(payload_end_ - cursor, "byte"), cursor, payload_end_));
    }
    return placed;
  }

  DatStatus check_frames(const std::vector<std::uint32_t>& placed) {
    for (const std::uint32_t i : placed) {
      const ZepIndexEntry& e = entries_[i];
      if (!e.compressed()) continue;
      // The count includes frames that then fail to decode.
      ++report_.frames;
      // The decoder is reused across entries. The callback discards each chunk, because decoding
      // is done only to prove the frame is exact.
      auto done = for_each_payload_chunk(archive_, e, decoder_, [](std::span<const std::uint8_t>) -> DatStatus { return {}; });
      if (done) continue;
      // Only corruption becomes a violation on this record; any other error is returned and ends
      // the run.
      if (done.error().kind() != DatError::Kind::Corruption) return done;  // the file itself cannot be read
      flag_entry(check::kFrame, i, done.error().text());
    }
    return {};
  }

  // Both references point at objects that verify_archive's caller keeps alive; the Verifier lives
  // only for that one call.
  const ZepReader& archive_;
  const std::function<void(const Violation&)>& sink_;
  VerifyReport report_;
  ZepHeader header_;
  std::vector<ZepIndexEntry> entries_;
  ZepFrameDecoder decoder_;
  std::uint64_t payload_end_ = 0;
  bool payload_end_known_ = false;
};

}  // namespace

DatResult<VerifyReport> verify_archive(const ZepReader& archive, const std::function<void(const Violation&)>& sink) {
  return Verifier(archive, sink).run();
}

std::string format_violation(const Violation& v) {
  // A violation without an entry position prints without the entry and key part.
  if (!v.entry) return fmt::format("{}: {}", v.check, v.message);
  return fmt::format("{}: entry #{} {}: {}", v.check, *v.entry, v.key, v.message);
}

int run_verify(const std::filesystem::path& path, std::FILE* out, std::FILE* err) {
  // A file the reader cannot even probe counts as damaged, just like a file that fails
  // verification.
  auto archive = ZepReader::probe(path);
  if (!archive) {
    print_failure(err, "verify", path, archive.error().message());
    return kExitDamaged;
  }
  // Each violation is printed as soon as it is found, before the summary line.
  auto report = verify_archive(*archive, [&](const Violation& v) { fmt::print(out, "{}\n", format_violation(v)); });
  if (!report) {
    print_failure(err, "verify", path, report.error().message());
    return kExitDamaged;
  }
  // Any violation at all makes the exit code damaged; the OK line is printed only when none were
  // found.
  if (report->violations > 0) {
    fmt::print(out, "FAILED: {} in {}\n", counted(report->violations, "problem"), quoted_path(path));
    return kExitDamaged;
  }
  fmt::print(out, "OK: {}: {} in {}, {} decoded\n", quoted_path(path),
             counted(report->entries, "entry", "entries"), counted(report->namespaces, "namespace"),
             counted(report->frames, "zstd frame"));
  return kExitOk;
}

}  // namespace qm::zep
