// Driver: input loading, the chunked parallel pipeline with in-order writes, and the summary.
#include "tools/dat2zep/driver.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_pipeline.h>

#include "dat/archive/zep_compressor.h"
#include "dat/archive/zep_writer.h"
#include "dat/manifest.h"
#include "dat/namespace.h"
#include "tools/dat2zep/entry.h"
#include "tools/dat2zep/kinematics.h"
#include "tools/dat2zep/output_guard.h"
#include "tools/dat2zep/progress.h"

namespace qm {

namespace {

constexpr const char* kPortalLabel = "eor/portal";
constexpr const char* kCellLabel = "eor/cell";

std::string quoted_path(const std::filesystem::path& p) { return debug_quoted(p.string()); }

// Consecutive ids travel the pipeline together: enough work per step to make the pipeline's own
// cost negligible, few enough that a large file at the head of the order rarely holds up the writer.
constexpr std::size_t kBatchSize = 64;
// Batches in flight at once: about two chunks of entries, the bound the chunked design kept.
constexpr std::size_t kBatchesInFlight = 2 * kChunkSize / kBatchSize;
// A batch also ends once its files' stored sizes reach this, so that a damaged directory whose
// entries all claim one large shared chain cannot multiply it by the number of files in flight.
constexpr std::uint64_t kBatchBytes = std::uint64_t{256} << 10;

struct Batch {
  const LoadedDatInput* input = nullptr;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::vector<StoredEntry> entries;  // the kept files, compressed on the worker that read them
  StoredBytes bytes;                 // their stored bytes, back to back
};

struct Worker {
  ZepCompressor compressor;
  EntryBuffers buffers;
  EntryTally tally;
  std::vector<DatFileEntry> admitted;
  std::vector<std::uint32_t> admitted_types;
};

// Reads, prunes and compresses the inputs' files on the pool, and writes them input by input in id
// order: a pipeline whose first and last stages run in order, one batch at a time, while the middle
// stage runs on every thread. Writing overlaps processing, and no thread waits at chunk or input
// boundaries; the writer sees exactly the calls of a sequential run, whatever the thread count.
ToolStatus write_inputs(std::span<const LoadedDatInput> inputs, EntryContext& context,
                        tbb::enumerable_thread_specific<Worker>& workers, ZepStreamWriter& writer,
                        const std::filesystem::path& output) {
  std::size_t input = 0;
  std::size_t next = 0;
  std::atomic<bool> failed{false};
  ToolStatus written;
  auto take = [&](tbb::flow_control& flow) {
    while (input < inputs.size() && next >= inputs[input].database.entries().size()) {
      ++input;
      next = 0;
    }
    if (input >= inputs.size() || failed.load(std::memory_order_relaxed)) {
      flow.stop();
      return Batch{};
    }
    // One entry per id, ascending by id.
    const std::span<const DatFileEntry> files = inputs[input].database.entries();
    const std::size_t limit = std::min(next + kBatchSize, files.size());
    std::size_t end = next;
    for (std::uint64_t bytes = 0; end < limit && (end == next || bytes < kBatchBytes); ++end) bytes += files[end].size;
    Batch batch{&inputs[input], next, end, {}, {}};
    next = end;
    return batch;
  };
  auto process = [&](Batch batch) {
    const LoadedDatInput& in = *batch.input;
    const std::span<const DatFileEntry> files = in.database.entries();
    Worker& worker = workers.local();
    worker.admitted.clear();
    worker.admitted_types.clear();
    for (std::size_t i = batch.begin; i < batch.end; ++i) {
      if (auto type = admit_entry(context, in, files[i].id, worker.tally)) {
        worker.admitted.push_back(files[i]);
        worker.admitted_types.push_back(*type);
      }
    }
    worker.buffers.payloads.plan(in.database, worker.admitted);
    batch.entries.reserve(worker.admitted.size());
    // Room for every frame at its worst (zstd's bound is within 1/256 and 64 bytes of the payload),
    // so that the buffer rarely moves. Sizes come from the directory and may be damaged: a large
    // file grows the buffer when it is actually read.
    std::uint64_t room = 0;
    for (const DatFileEntry& file : worker.admitted) room += file.size + file.size / 256 + 64;
    batch.bytes.reserve(static_cast<std::size_t>(std::min(room, 2 * kBatchBytes)));
    for (std::size_t k = 0; k < worker.admitted.size(); ++k) {
      const DatFileEntry& file = worker.admitted[k];
      const std::uint32_t type = worker.admitted_types[k];
      auto payload = read_entry(context, file, type, worker.buffers, worker.tally);
      if (!payload) continue;
      const StoredView stored = worker.compressor.compress_append(payload->bytes, batch.bytes);
      batch.entries.push_back({file.id, type, stored.uncompressed_size,
                               static_cast<std::uint32_t>(stored.bytes.size()), stored.compressed, payload->pruned,
                               std::string(stored.compression_error)});
    }
    worker.tally.add_to(context);
    return batch;
  };
  auto write = [&](Batch batch) {
    if (failed.load(std::memory_order_relaxed)) return;
    if (auto st = writer.add_stored_run(batch.input->ns, batch.entries, batch.bytes); !st) {
      written = std::unexpected(ToolError::zep_write(output, st.error().message()));
      failed.store(true, std::memory_order_relaxed);
    }
  };
  tbb::parallel_pipeline(kBatchesInFlight, tbb::make_filter<void, Batch>(tbb::filter_mode::serial_in_order, take) &
                                               tbb::make_filter<Batch, Batch>(tbb::filter_mode::parallel, process) &
                                               tbb::make_filter<Batch, void>(tbb::filter_mode::serial_in_order, write));
  return written;
}

std::vector<LoadedDatInput> load_inputs(std::span<const DatInputSpec> inputs, std::uint64_t& total, ToolStatus& status) {
  std::vector<LoadedDatInput> loaded;
  std::set<std::string> labels;
  for (const auto& input_spec : inputs) {
    fmt::print("Opening {}...\n", quoted_path(input_spec.path));
    std::fflush(stdout);
    auto db = DatDatabase::open(input_spec.path);
    if (!db) {
      status = std::unexpected(ToolError::dat_open(input_spec.path, db.error().message()));
      return loaded;
    }
    std::string label;
    if (input_spec.ns) {
      if (auto check = ResourceNamespace::create(*input_spec.ns); !check) {
        status = std::unexpected(ToolError::validation(check.error().message()));
        return loaded;
      }
      label = *input_spec.ns;
    } else {
      label = infer_namespace(db->header(), input_spec.path);
    }
    if (!labels.insert(label).second) {
      status = std::unexpected(ToolError::validation(fmt::format("duplicate namespace '{}' in dat2zep inputs", label)));
      return loaded;
    }
    const DatHeader& h = db->header();
    fmt::print("Using namespace '{}' for {} (magic=0x{:08X}, block_size={}, dataset={})\n", label,
               quoted_path(input_spec.path), h.magic, h.block_size, h.dataset);
    std::fflush(stdout);
    total += db->file_count();
    loaded.push_back(LoadedDatInput{input_spec.path, std::move(label), std::move(*db)});
  }
  return loaded;
}

}  // namespace

std::string infer_namespace(const DatHeader& header, const std::filesystem::path& path) {
  switch (dat_kind_from_header(header.magic, header.block_size, header.dataset)) {
    case DatKind::Cell: return kCellLabel;
    case DatKind::Portal: return kPortalLabel;
    default: break;
  }
  const std::string stem = path.stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) return kPortalLabel;
  std::string lower = stem;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower.find("cell") != std::string::npos ? kCellLabel : kPortalLabel;
}

ToolStatus run(const Dat2ZepOptions& options) {
  const auto parent = options.output.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    if (!std::filesystem::exists(parent, ec)) {
      std::filesystem::create_directories(parent, ec);
      if (ec) return std::unexpected(ToolError::io(IoError::from_errno(ec.value())));
    }
  }
  std::optional<tbb::global_control> threads;
  if (options.threads > 0) threads.emplace(tbb::global_control::max_allowed_parallelism, options.threads);
  return process_inputs_with_boot_landblock(options.inputs, options.output, options.profile, options.boot_landblock);
}

ToolStatus process_inputs_with_boot_landblock(std::span<const DatInputSpec> inputs, const std::filesystem::path& output,
                                              ArchiveProfile profile, std::uint32_t boot_landblock) {
  if (inputs.empty()) return std::unexpected(ToolError::validation("dat2zep requires at least one DAT input"));
  std::uint64_t total = 0;
  ToolStatus status;
  std::vector<LoadedDatInput> loaded = load_inputs(inputs, total, status);
  if (!status) return status;

  std::optional<StripperManifest> rules;
  switch (profile) {
    case ArchiveProfile::Pruned: rules = StripperManifest::logic_only(); break;
    case ArchiveProfile::Full: break;
    case ArchiveProfile::Micro: rules = StripperManifest::micro(); break;
    case ArchiveProfile::Boot: rules = StripperManifest::boot(static_cast<std::uint16_t>(boot_landblock & 0xFFFF)); break;
  }

  if (auto st = check_output_path(output, loaded); !st) return st;

  fmt::print("Packing {} DAT input(s) into {}\n", loaded.size(), quoted_path(output));
  std::fflush(stdout);
  ProgressBar progress(total, stdout);

  auto created = ZepStreamWriter::create(output);
  if (!created) return std::unexpected(ToolError::zep_write(output, created.error().message()));
  ZepStreamWriter& writer = *created;

  EntryContext context{progress, rules ? &*rules : nullptr, profile != ArchiveProfile::Full};
  tbb::enumerable_thread_specific<Worker> workers;

  // Every file may be kept, and the derived asset follows them.
  writer.reserve(total + 1);
  if (auto st = write_inputs(loaded, context, workers, writer, output); !st) return st;

  if (auto st = derive_motion_kinematics(loaded, writer, output); !st) return st;
  if (auto st = writer.finish(); !st) return std::unexpected(ToolError::zep_write(output, st.error().message()));

  progress.finish_with_message(fmt::format("Done! Kept {}/{} files (Pruned {}, Profile {})", context.kept.load(), total,
                                           context.pruned.load(), profile_name(profile)));
  return {};
}

}  // namespace qm
