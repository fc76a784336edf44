// The per-entry step: classify, filter, read and (under the stripping profiles) prune one file.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dat/manifest.h"
#include "dat/payload_reader.h"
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

// What a worker counts over one batch and adds to the context once: counters shared by every
// worker and bumped per file would bounce their cache line between the cores.
struct EntryTally {
  std::uint64_t done = 0;  // files finished, kept or not (the progress bar's unit)
  std::uint64_t kept = 0;
  std::uint64_t pruned = 0;

  void add_to(EntryContext& context) {
    if (done != 0) context.progress.inc(done);
    if (kept != 0) context.kept.fetch_add(kept, std::memory_order_relaxed);
    if (pruned != 0) context.pruned.fetch_add(pruned, std::memory_order_relaxed);
    *this = {};
  }
};

// What one worker thread reuses from file to file.
struct EntryBuffers {
  DatPayloadReader payloads;  // planned by the caller over the batch's admitted files
  std::vector<std::uint8_t> pruned;
};

struct EntryPayload {
  std::span<const std::uint8_t> bytes;  // a view into the buffers (the reader's window included) until their next use
  bool pruned = false;
};

// The per-entry step comes in two halves, so that the files a batch keeps can be read together.
// The first classifies the file and asks the rules: nullopt when they leave it out, which advances
// the tally's finished files by one and reads nothing; otherwise the file type.
std::optional<std::uint32_t> admit_entry(const EntryContext& context, const LoadedDatInput& input, std::uint32_t id,
                                         EntryTally& tally);

// The second reads an admitted file through `buffers.payloads` and prunes it under the stripping
// profiles. Absent when it cannot be read (logged as a warning). Never fails, and advances the
// tally's finished files by exactly one.
std::optional<EntryPayload> read_entry(const EntryContext& context, const DatFileEntry& file, std::uint32_t file_type,
                                       EntryBuffers& buffers, EntryTally& tally);

}  // namespace qm
