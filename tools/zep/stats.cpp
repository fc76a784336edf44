// zep stats: the index folded by file type, with a total row.
#include "tools/zep/stats.h"

#include <map>

#include <fmt/format.h>

#include "tools/zep/archive.h"
#include "tools/zep/type_names.h"

namespace qm::zep {

// A std::map keeps type codes ascending. operator[] creates a zeroed row the first time a type
// appears, so count and bytes start from zero.
std::vector<TypeStats> collect_type_stats(std::span<const ZepIndexEntry> entries) {
  std::map<std::uint32_t, TypeStats> by_type;
  for (const auto& e : entries) {
    TypeStats& row = by_type[e.file_type];
    row.file_type = e.file_type;
    ++row.count;
    row.stored_bytes += e.stored_size;
    row.uncompressed_bytes += e.uncompressed_size;
    if (e.pruned()) ++row.pruned;
  }
  std::vector<TypeStats> rows;
  rows.reserve(by_type.size());
  for (const auto& [code, row] : by_type) rows.push_back(row);
  return rows;
}

void print_type_stats(std::FILE* out, const std::vector<TypeStats>& rows) {
  // Header, type rows and total row share one format, so the columns line up.
  constexpr std::string_view kRow = "{:<10}  {:<16}  {:>8}  {:>12}  {:>12}  {:>8}\n";
  fmt::print(out, fmt::runtime(kRow), "type", "name", "count", "stored", "uncompressed", "pruned");
  // The total is summed from the rows, not from the index again.
  TypeStats total;
  for (const auto& r : rows) {
    // Type codes with no known name print "-".
    const std::string_view name = type_name(r.file_type);
    fmt::print(out, fmt::runtime(kRow), fmt::format("0x{:08X}", r.file_type), name.empty() ? "-" : name, r.count,
               r.stored_bytes, r.uncompressed_bytes, r.pruned);
    total.count += r.count;
    total.stored_bytes += r.stored_bytes;
    total.uncompressed_bytes += r.uncompressed_bytes;
    total.pruned += r.pruned;
  }
  fmt::print(out, fmt::runtime(kRow), "total", "", total.count, total.stored_bytes, total.uncompressed_bytes,
             total.pruned);
}

// An archive that will not open returns the damaged status; otherwise the run always exits ok.
int run_stats(const std::filesystem::path& path, std::FILE* out, std::FILE* err) {
  auto archive = open_archive(path);
  if (!archive) {
    print_failure(err, "stats", path, archive.error().message());
    return kExitDamaged;
  }
  print_type_stats(out, collect_type_stats(archive->reader.entries()));
  return kExitOk;
}

}  // namespace qm::zep
