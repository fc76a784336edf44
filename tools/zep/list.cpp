// zep ls: the index as a table for people or as JSON for scripts.
#include "tools/zep/list.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "tools/zep/archive.h"
#include "tools/zep/text.h"
#include "tools/zep/type_names.h"

namespace qm::zep {

namespace {

// There is always one character per flag, so the last column keeps a fixed width of two.
std::string marks(const ZepIndexEntry& e) {
  std::string m;
  m += e.compressed() ? 'c' : '-';
  m += e.pruned() ? 'p' : '-';
  return m;
}

void print_text(std::FILE* out, std::span<const ZepIndexEntry> entries, const ListOptions& options) {
  // Two passes keep the columns aligned without holding the formatted lines.
  std::size_t label_width = 0;
  for (const auto& e : entries) {
    // The width comes from the escaped label, so labels with control characters still line up.
    if (list_matches(e, options)) label_width = std::max(label_width, display_label(e.ns.label()).size());
  }
  for (const auto& e : entries) {
    if (!list_matches(e, options)) continue;
    // Codes without a known name print "-", which keeps the column count the same on every row.
    const std::string_view name = type_name(e.file_type);
    fmt::print(out, "{:<{}}  0x{:08X}  0x{:08X} {:<16}  {:>10}  {:>10}  {}\n", display_label(e.ns.label()),
               label_width, e.file_id, e.file_type, name.empty() ? "-" : name, e.stored_size, e.uncompressed_size,
               marks(e));
  }
}

void print_json(std::FILE* out, std::span<const ZepIndexEntry> entries, const ListOptions& options) {
  fmt::print(out, "[");
  // Each object after the first is preceded by a comma, so there is never a trailing comma. With
  // no matching entries the output is "[]" and a newline.
  bool first = true;
  for (const auto& e : entries) {
    if (!list_matches(e, options)) continue;
    const std::string_view name = type_name(e.file_type);
    fmt::print(out,
               "{}\n  {{\"namespace\": {}, \"id\": {}, \"id_hex\": \"0x{:08X}\", \"type\": {}, \"type_name\": {}, "
               "\"offset\": {}, \"stored_size\": {}, \"uncompressed_size\": {}, \"compressed\": {}, \"pruned\": {}}}",
               first ? "" : ",", json_string(e.ns.label()), e.file_id, e.file_id, e.file_type,
               name.empty() ? std::string("null") : json_string(name), e.offset, e.stored_size, e.uncompressed_size,
               e.compressed(), e.pruned());
    first = false;
  }
  fmt::print(out, "{}]\n", first ? "" : "\n");
}

}  // namespace

bool list_matches(const ZepIndexEntry& entry, const ListOptions& options) {
  // Namespace matching compares the whole label, so "eor" does not match "eor/portal". An unset
  // filter accepts everything.
  if (options.ns && entry.ns.label() != *options.ns) return false;
  if (options.file_type && entry.file_type != *options.file_type) return false;
  return true;
}

void print_list(std::FILE* out, std::span<const ZepIndexEntry> entries, const ListOptions& options) {
  if (options.json) {
    print_json(out, entries, options);
  } else {
    print_text(out, entries, options);
  }
}

int run_list(const std::filesystem::path& path, const ListOptions& options, std::FILE* out, std::FILE* err) {
  auto archive = open_archive(path);
  if (!archive) {
    print_failure(err, "ls", path, archive.error().message());
    return kExitDamaged;
  }
  print_list(out, archive->reader.entries(), options);
  return kExitOk;
}

}  // namespace qm::zep
