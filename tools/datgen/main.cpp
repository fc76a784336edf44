// datgen: writes the sample portal and cell DAT pair for the demo, the tests and the benchmark.
#include <cstdint>
#include <filesystem>
#include <map>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tools/datgen/generator.h"

int main(int argc, char** argv) {
  // The help text names both output files from the shared constants.
  CLI::App app{"Writes a seeded sample pair of DAT files: " + std::string(qm::kSamplePortalName) + " and " +
                   qm::kSampleCellName,
               "datgen"};
  std::filesystem::path out_dir = ".";
  double scale = qm::kDemoScale;
  std::uint64_t seed = 1;
  app.add_option("--out", out_dir, "Directory for the two DAT files (created when missing)")->capture_default_str();
  // Values outside 1e-6 to kMaxScale are rejected during parsing, before anything is written.
  app.add_option("--scale", scale,
                 "Size relative to a real pair: 1 gives about 80,000 portal and 600,000 cell files, 2 GB in all")
      ->capture_default_str()
      ->check(CLI::Range(1e-6, qm::kMaxScale));
  app.add_option("--seed", seed, "Seed: the same seed and scale give the same bytes")->capture_default_str();
  qm::CellMix cell_mix = qm::CellMix::Standard;
  const std::map<std::string, qm::CellMix> mixes{{"standard", qm::CellMix::Standard},
                                                 {"small", qm::CellMix::SmallCells}};
  // CheckedTransformer maps the words in `mixes` to CellMix values and rejects any other word.
  app.add_option("--cells", cell_mix,
                 "Cell side: standard, or small (about 300,000 cells of 100 to 400 bytes at scale 1)")
      ->transform(CLI::CheckedTransformer(mixes))
      ->default_str("standard");
  bool families = false;
  app.add_flag("--families", families, "Also print the payload bytes of each portal family");
  // Returns from main on a parse error or --help, with CLI11's exit code.
  CLI11_PARSE(app, argc, argv);

  auto pair = qm::write_sample_pair(out_dir, scale, seed, cell_mix);
  // Errors from writing either DAT, or from creating the directory, end the run with status 1
  // after a message on stderr.
  if (!pair) {
    fmt::print(stderr, "datgen: {}\n", pair.error().message());
    return 1;
  }
  const auto& p = pair->portal;
  const auto& c = pair->cell;
  fmt::print("{}: {} files, {} bytes ({} LRS-compressed, {} damaged graphics objects)\n", p.path.string(), p.files,
             p.file_bytes, p.lrs_files, p.damaged);
  fmt::print("{}: {} files, {} bytes ({} damaged environment cells)\n", c.path.string(), c.files, c.file_bytes,
             c.damaged);
  if (families) {
    for (const auto& [name, bytes] : p.family_bytes) {
      // Each family's share is its bytes over the portal's payload total, counted before LRS
      // compression; rows follow the write order.
      fmt::print("  {:<20} {:>14} bytes {:5.1f}%\n", name, bytes, 100.0 * static_cast<double>(bytes) / static_cast<double>(p.payload_bytes));
    }
  }
  return 0;
}
