// The per-entry step: classify, filter, read and (under the stripping profiles) prune one file.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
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

// What one worker thread reuses from file to file.
struct EntryBuffers {
  DatReadBuffers read;
  std::vector<std::uint8_t> pruned;
};

struct EntryPayload {
  std::span<const std::uint8_t> bytes;  // lives in the window or the buffers until their next use
  bool pruned = false;
};

// The per-entry step comes in two halves, so that a worker can read the files it keeps together.
// The first classifies the file and asks the rules: nullopt when they leave it out, which advances
// the progress bar by one and reads nothing; otherwise the file type.
std::optional<std::uint32_t> admit_entry(EntryContext& context, const LoadedDatInput& input, std::uint32_t id);

// The second reads an admitted file (through `window` when it holds the file's chain) and prunes it
// under the stripping profiles. Absent when it cannot be read (logged as a warning). Never fails,
// and advances the progress bar by exactly one.
std::optional<EntryPayload> read_entry(EntryContext& context, const LoadedDatInput& input, const DatFileEntry& file,
                                       std::uint32_t file_type, const DatWindow* window, EntryBuffers& buffers);

}  // namespace qm
