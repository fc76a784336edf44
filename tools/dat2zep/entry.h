// The per-entry step: classify, filter, read and (under the stripping profiles) prune one file.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "dat/manifest.h"
#include "tools/dat2zep/loaded_input.h"
#include "tools/dat2zep/progress.h"

namespace qm {

// Shared by every worker for one run.
struct EntryContext {
  ProgressBar& progress;
  const StripperManifest* rules = nullptr;  // none under the full profile
  bool prune = false;
  std::atomic<std::uint64_t> kept{0};
  std::atomic<std::uint64_t> pruned{0};
};

struct ProcessedEntry {
  std::vector<std::uint8_t> bytes;
  std::uint32_t id = 0;
  std::uint32_t file_type = 0;
  bool pruned = false;
};

// Absent when the rules leave the file out or it cannot be read (logged as a warning). Never fails,
// and advances the progress bar by exactly one.
std::optional<ProcessedEntry> process_entry(EntryContext& context, const LoadedDatInput& input, std::uint32_t id);

}  // namespace qm
