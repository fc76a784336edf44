// Per-entry step, run concurrently on the worker threads.
#include "tools/dat2zep/entry.h"

#include "dat/file_type.h"
#include "tools/dat2zep/logging.h"
#include "tools/dat2zep/prune.h"
#include "tools/dat2zep/tool_error.h"

namespace qm {

std::optional<std::uint32_t> admit_entry(const EntryContext& context, const LoadedDatInput& input, std::uint32_t id,
                                         EntryTally& tally) {
  // The type is derived from the id and the input's kind rather than from the payload, so the
  // rules can decide before anything is read.
  const std::uint32_t file_type = DatFileType::from_id_in_dat(id, input.kind());
  // With no rules (the full profile) every file is admitted; a rejected file still counts as done,
  // so the progress bar reaches its total.
  if (context.rules != nullptr && !context.rules->should_keep_entry(input.ns, id, file_type)) {
    ++tally.done;
    return std::nullopt;
  }
  return file_type;
}

std::optional<EntryPayload> read_entry(const EntryContext& context, const DatFileEntry& file, std::uint32_t file_type,
                                       EntryBuffers& buffers, EntryTally& tally) {
  auto payload = buffers.payloads.read(file);
  if (!payload) {
    // The level check skips building and formatting the error when warnings are not logged.
    if (auto logger = tool_logger(); logger->should_log(spdlog::level::warn)) {
      logger->warn("{}", ToolError::dat_read(file.id, std::move(payload.error())).message());
    }
    ++tally.done;
    return std::nullopt;
  }
  // At first the bytes view the reader's window; under pruning they are repointed at
  // buffers.pruned, which the next call overwrites.
  EntryPayload entry{*payload, false};
  if (context.prune) {
    PruneResult result = prune_payload(file_type, {payload->begin(), payload->end()});
    // The pruned bytes are used even when nothing was rewritten; only a rewrite flags the entry
    // and counts it as pruned.
    buffers.pruned = std::move(result.bytes);
    entry.bytes = buffers.pruned;
    if (result.rewritten) {
      entry.pruned = true;
      ++tally.pruned;
    }
  }
  // Kept counts every admitted file that could be read, pruned or not.
  ++tally.kept;
  ++tally.done;
  return entry;
}

}  // namespace qm
