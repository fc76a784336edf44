// Writing the sample portal and cell DATs of a plan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "dat/error.h"
#include "tools/datgen/plan.h"

namespace qm {

inline constexpr const char* kSamplePortalName = "client_portal.dat";
inline constexpr const char* kSampleCellName = "client_cell_1.dat";

struct SampleDatSummary {
  std::filesystem::path path;
  std::uint64_t files = 0;
  std::uint64_t payload_bytes = 0;  // before LRS compression
  std::uint64_t file_bytes = 0;     // the DAT file's length
  std::uint64_t lrs_files = 0;      // stored LRS-compressed
  std::uint64_t damaged = 0;        // payloads that do not parse, on purpose
  // Payload bytes by family (portal) or record kind (cell), in the order written.
  std::vector<std::pair<std::string_view, std::uint64_t>> family_bytes;
};

struct SamplePairSummary {
  SampleDatSummary portal;
  SampleDatSummary cell;
};

// The portal DAT (block size 1024, dataset 1). Every setup and motion table parses, and every
// animation that a motion table's derived cycle plays exists and parses.
DatResult<SampleDatSummary> write_sample_portal(const std::filesystem::path& path, const SamplePlan& plan,
                                                std::uint64_t seed);
// The cell DAT (block size 256, dataset 2): per landblock its environment cells, then 0xFFFE and 0xFFFF.
DatResult<SampleDatSummary> write_sample_cell(const std::filesystem::path& path, const SamplePlan& plan,
                                              std::uint64_t seed);

// Both DATs, named kSamplePortalName and kSampleCellName, in `dir` (created when missing).
DatResult<SamplePairSummary> write_sample_pair(const std::filesystem::path& dir, double scale, std::uint64_t seed,
                                               CellMix cell_mix = CellMix::Standard);

}  // namespace qm
