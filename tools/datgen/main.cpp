// datgen: writes a sample portal DAT and cell DAT pair for the demo, tests and benchmarks.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "dat/datwriter/dat_writer.h"

namespace {

struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

std::vector<std::uint8_t> payload(SplitMix& rng, std::uint32_t id, std::size_t size, bool noisy) {
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = noisy ? static_cast<std::uint8_t>(rng.next()) : static_cast<std::uint8_t>((i / 7) ^ (id & 0xFF));
  }
  if (size >= 4) std::memcpy(out.data(), &id, 4);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Writes a sample portal DAT and cell DAT pair", "datgen"};
  std::filesystem::path out_dir = ".";
  std::uint32_t scale = 1;
  std::uint64_t seed = 1;
  app.add_option("--out", out_dir, "Directory for client_portal.dat and client_cell_1.dat")->capture_default_str();
  app.add_option("--scale", scale, "Size multiplier")->capture_default_str()->check(CLI::Range(1u, 100000u));
  app.add_option("--seed", seed, "Seed of the generator")->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  std::filesystem::create_directories(out_dir);
  SplitMix rng{seed};
  auto portal = qm::DatWriter::create(out_dir / "client_portal.dat", qm::DatWriterOptions::portal());
  if (!portal) {
    fmt::print(stderr, "datgen: {}\n", portal.error().message());
    return 1;
  }
  std::size_t files = 0;
  for (std::uint32_t prefix : {0x01u, 0x03u, 0x05u, 0x06u, 0x0Au, 0x0Eu, 0x0Fu, 0x13u, 0x20u, 0x32u}) {
    for (std::uint32_t n = 1; n <= 20 * scale; ++n) {
      const std::uint32_t id = (prefix << 24) | n;
      const bool noisy = prefix == 0x05 || prefix == 0x06;
      (void)portal->add_file(id, payload(rng, id, 64 + rng.next() % 3000, noisy), n % 5 == 0);
      ++files;
    }
  }
  if (auto done = portal->finish(); !done) {
    fmt::print(stderr, "datgen: {}\n", done.error().message());
    return 1;
  }
  auto cell = qm::DatWriter::create(out_dir / "client_cell_1.dat", qm::DatWriterOptions::cell());
  if (!cell) {
    fmt::print(stderr, "datgen: {}\n", cell.error().message());
    return 1;
  }
  for (std::uint32_t x = 0xA7; x <= 0xAB; ++x) {
    for (std::uint32_t y = 0xB2; y <= 0xB6; ++y) {
      const std::uint32_t base = (x << 24) | (y << 16);
      (void)cell->add_file(base | 0xFFFF, payload(rng, base | 0xFFFF, 252, false));
      (void)cell->add_file(base | 0xFFFE, payload(rng, base | 0xFFFE, 40 + rng.next() % 200, false));
      for (std::uint32_t c = 0x100; c < 0x100 + 4 * scale; ++c) {
        (void)cell->add_file(base | c, payload(rng, base | c, 100 + rng.next() % 400, false));
      }
      files += 2 + 4 * scale;
    }
  }
  if (auto done = cell->finish(); !done) {
    fmt::print(stderr, "datgen: {}\n", done.error().message());
    return 1;
  }
  fmt::print("Wrote {} files to {} and {}\n", files, (out_dir / "client_portal.dat").string(),
             (out_dir / "client_cell_1.dat").string());
  return 0;
}
