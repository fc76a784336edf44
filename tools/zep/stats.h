// zep stats: counts and byte totals per file type.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <vector>

#include "dat/archive/zep_format.h"

namespace qm::zep {

struct TypeStats {
  std::uint32_t file_type = 0;
  std::uint64_t count = 0;
  std::uint64_t stored_bytes = 0;
  std::uint64_t uncompressed_bytes = 0;
  std::uint64_t pruned = 0;
};

// One row per type present, ascending by code.
std::vector<TypeStats> collect_type_stats(std::span<const ZepIndexEntry> entries);

void print_type_stats(std::FILE* out, const std::vector<TypeStats>& rows);

int run_stats(const std::filesystem::path& path, std::FILE* out, std::FILE* err);

}  // namespace qm::zep
