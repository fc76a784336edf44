// zep info: header facts, namespaces and byte totals; an unfinished archive is described, then fails.
#include "tools/zep/info.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "tools/zep/archive.h"
#include "tools/zep/text.h"

namespace qm::zep {

namespace {

constexpr std::string_view kCommand = "info";

void print_compression(std::FILE* out, const ArchiveSummary& s) {
  // Both totals must be nonzero, or the two divisions below would divide by zero.
  if (s.stored_bytes == 0 || s.uncompressed_bytes == 0) {
    fmt::print(out, "Compression:  none\n");
    return;
  }
  // For example, 1000 stored of 4000 uncompressed bytes prints 25.0% and 4.00:1.
  const double share = 100.0 * static_cast<double>(s.stored_bytes) / static_cast<double>(s.uncompressed_bytes);
  const double ratio = static_cast<double>(s.uncompressed_bytes) / static_cast<double>(s.stored_bytes);
  fmt::print(out, "Compression:  {:.1f}% of uncompressed ({:.2f}:1), {} of {} entries compressed\n", share, ratio,
             s.compressed_entries, s.entries);
}

}  // namespace

ArchiveSummary summarize(std::span<const ZepIndexEntry> entries) {
  ArchiveSummary s;
  // A std::map keeps namespaces in ascending key order and starts each new count at zero, which
  // gives namespaces its sorted order.
  std::map<ResourceNamespace, std::uint64_t> per_namespace;
  for (const auto& e : entries) {
    ++s.entries;
    ++per_namespace[e.ns];
    s.stored_bytes += e.stored_size;
    s.uncompressed_bytes += e.uncompressed_size;
    if (e.compressed()) ++s.compressed_entries;
    if (e.pruned()) ++s.pruned_entries;
  }
  for (const auto& [ns, count] : per_namespace) s.namespaces.push_back({ns, count});
  return s;
}

int run_info(const std::filesystem::path& path, std::FILE* out, std::FILE* err) {
  // A file that can be opened but not parsed still yields a probe. Only errors from the open
  // itself fail here.
  auto archive = ZepReader::probe(path);
  if (!archive) {
    print_failure(err, kCommand, path, archive.error().message());
    return kExitDamaged;
  }
  const ZepHeaderProbe& probe = archive->header_probe();
  // Without a readable header nothing is worth describing, so standard output stays empty.
  if (probe.state == ZepHeaderState::TooShort || probe.state == ZepHeaderState::BadMagic) {
    print_failure(err, kCommand, path, probe.problem());
    return kExitDamaged;
  }
  fmt::print(out, "Archive:      {}\n", quoted_path(path));
  fmt::print(out, "Version:      {}\n", probe.header.version);
  fmt::print(out, "File size:    {} bytes\n", probe.file_length);
  // Any state other than Finished, such as an unsupported version, still shows version and size,
  // but prints no Finished line.
  if (probe.state != ZepHeaderState::Finished) {
    if (probe.state == ZepHeaderState::Unfinished) {
      fmt::print(out, "Finished:     no (the writer stopped before the index; {} bytes after the header)\n",
                 probe.file_length - ZepHeader::kSize);
    }
    print_failure(err, kCommand, path, probe.problem());
    return kExitDamaged;
  }
  // The index is read only after the header is known to be finished, so index errors are reported
  // separately from header errors.
  if (auto loaded = archive->load_index(); !loaded) {
    fmt::print(out, "Finished:     yes, but its index cannot be read\n");
    print_failure(err, kCommand, path, loaded.error().message());
    return kExitDamaged;
  }
  const ArchiveSummary s = summarize(archive->entries());
  fmt::print(out, "Finished:     yes\n");
  fmt::print(out, "Entries:      {} ({} pruned)\n", s.entries, s.pruned_entries);
  fmt::print(out, "Namespaces:   {}\n", s.namespaces.size());
  // The widest displayed label sets the column width. The labels are kept so each one is escaped
  // only once.
  std::size_t width = 0;
  std::vector<std::string> labels;
  for (const auto& n : s.namespaces) {
    labels.push_back(display_label(n.ns.label()));
    width = std::max(width, labels.back().size());
  }
  for (std::size_t i = 0; i < labels.size(); ++i) {
    fmt::print(out, "  {:<{}}  {}\n", labels[i], width, counted(s.namespaces[i].entries, "entry", "entries"));
  }
  fmt::print(out, "Stored:       {} bytes\n", s.stored_bytes);
  fmt::print(out, "Uncompressed: {} bytes\n", s.uncompressed_bytes);
  print_compression(out, s);
  return kExitOk;
}

}  // namespace qm::zep
