// zep diff: entries added, removed and changed from one archive to another, keyed by namespace and id.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "dat/archive/zep_format.h"
#include "dat/error.h"
#include "tools/zep/archive.h"

namespace qm::zep {

enum class DiffKind : std::uint8_t { Added, Removed, Changed };

struct DiffLine {
  DiffKind kind = DiffKind::Changed;
  const ZepIndexEntry* old_entry = nullptr;  // null when added
  const ZepIndexEntry* new_entry = nullptr;  // null when removed
  bool type_changed = false;
  bool pruned_changed = false;
  bool payload_changed = false;  // the decoded payloads differ; the stored form alone does not count
};

struct DiffCounts {
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  std::uint64_t changed = 0;
  std::uint64_t unchanged = 0;
};

struct DiffFailure {
  bool in_new = false;  // which archive could not be read
  std::string key;      // the entry being compared
  DatError error;
};

// Walks both indexes in (namespace, id) order; payloads are compared one pair at a time, streamed.
std::expected<DiffCounts, DiffFailure> diff_archives(const OpenedArchive& old_archive,
                                                     const OpenedArchive& new_archive,
                                                     const std::function<void(const DiffLine&)>& sink);

void print_diff_line(std::FILE* out, const DiffLine& line);

int run_diff(const std::filesystem::path& old_path, const std::filesystem::path& new_path, std::FILE* out,
             std::FILE* err);

}  // namespace qm::zep
