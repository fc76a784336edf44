// zep ls: one line (or one JSON object) per index record, optionally filtered by namespace and type.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "dat/archive/zep_format.h"

namespace qm::zep {

struct ListOptions {
  std::optional<std::string> ns;          // exact label
  std::optional<std::uint32_t> file_type;  // exact code
  bool json = false;
};

bool list_matches(const ZepIndexEntry& entry, const ListOptions& options);

// Text: namespace, id, type, stored and uncompressed sizes, then "c" (compressed) and "p" (pruned) marks
// or "-" in their place. JSON: an array of objects.
void print_list(std::FILE* out, std::span<const ZepIndexEntry> entries, const ListOptions& options);

int run_list(const std::filesystem::path& path, const ListOptions& options, std::FILE* out, std::FILE* err);

}  // namespace qm::zep
