// zep info: what an archive holds in a few lines, and whether it was finished at all.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <vector>

#include "dat/archive/zep_format.h"
#include "dat/namespace.h"

namespace qm::zep {

struct NamespaceCount {
  ResourceNamespace ns;
  std::uint64_t entries = 0;
};

struct ArchiveSummary {
  std::uint64_t entries = 0;
  std::vector<NamespaceCount> namespaces;  // from the index records, ascending
  std::uint64_t stored_bytes = 0;
  std::uint64_t uncompressed_bytes = 0;
  std::uint64_t compressed_entries = 0;
  std::uint64_t pruned_entries = 0;
};

ArchiveSummary summarize(std::span<const ZepIndexEntry> entries);

int run_info(const std::filesystem::path& path, std::FILE* out, std::FILE* err);

}  // namespace qm::zep
