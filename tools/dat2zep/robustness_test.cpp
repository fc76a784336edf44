// Damaged and hostile DAT files through the whole dat2zep command: a clear answer, never a crash, hang or runaway memory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/byte_writer.h"
#include "common/testing/temp_dir.h"
#include "dat/archive/zep_reader.h"
#include "dat/datwriter/dat_writer.h"
#include "dat/formats/cell_samples.h"
#include "dat/formats/gfx_samples.h"
#include "dat/formats/motion_samples.h"
#include "fuzz/harness/kinematics_check.h"
#include "tools/dat2zep/test_support.h"

extern char** environ;

namespace qm {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::TempDir;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// No single allocation may reach this, and no run may grow past kMaxRssKiB: far above what these
// small files need, far below what their damaged counts claim.
constexpr std::size_t kMaxAllocationMiB = 256;
constexpr long kMaxRssKiB = 400 * 1024;

constexpr const char* kProfiles[] = {"full", "pruned", "micro", "boot"};

struct BoundedRun {
  int status = -1;  // exit status, or 128 + signal
  std::string err;
  long max_rss_kib = 0;
};

// Runs dat2zep with the memory bounded: without AddressSanitizer its address space is capped (so
// an oversized reservation fails and aborts the run); with it, whose shadow memory needs a huge
// address space, the sanitizer refuses any allocation above the bound instead. Sanitizer reports
// get exit statuses of their own, so that they cannot pass for the tool's status 1. CPU time is
// capped so that a hang ends the run.
BoundedRun run_bounded(const std::vector<std::string>& args, const fs::path& scratch) {
  const std::string program = testing::dat2zep_path();
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_s;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var(*e);
    if (!var.starts_with("ASAN_OPTIONS=") && !var.starts_with("UBSAN_OPTIONS=")) env_s.emplace_back(var);
  }
  env_s.push_back("ASAN_OPTIONS=detect_leaks=1:exitcode=86:allocator_may_return_null=0:max_allocation_size_mb=" +
                  std::to_string(kMaxAllocationMiB));
  env_s.push_back("UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=87");
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string err_path = (scratch / "stderr").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null_fd < 0 || err_fd < 0) ::_exit(126);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(err_fd, 2);
    const rlimit cpu{60, 60};
    ::setrlimit(RLIMIT_CPU, &cpu);
    if (!kAddressSanitizer) {
      const rlimit space{rlim_t{1} << 30, rlim_t{1} << 30};
      ::setrlimit(RLIMIT_AS, &space);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  BoundedRun run;
  if (pid < 0) return run;
  int raw = 0;
  rusage usage{};
  while (::wait4(pid, &raw, 0, &usage) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  run.max_rss_kib = usage.ru_maxrss;
  run.err = testing::slurp(err_path);
  return run;
}

// What every run must show, whatever it was given: status 0 with a readable archive, or status 1
// with the error line, and neither a sanitizer report nor runaway memory.
void expect_clear_answer(const BoundedRun& run, const fs::path& archive) {
  EXPECT_TRUE(run.status == 0 || run.status == 1) << "exit status " << run.status << "\n" << run.err;
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
  EXPECT_LT(run.max_rss_kib, kMaxRssKiB);
  if (run.status == 1) {
    EXPECT_TRUE(run.err.starts_with("Error: ") || run.err.find("\nError: ") != std::string::npos) << run.err;
    // Whatever was begun stays unfinished: no reader may take it for a shorter archive.
    if (fs::exists(archive)) {
      EXPECT_FALSE(ZepReader::open(archive).has_value()) << "a failed run left an archive that opens";
    }
  }
  if (run.status == 0) {
    auto zep = ZepReader::open(archive);
    ASSERT_TRUE(zep) << zep.error().message();
    for (const ZepIndexEntry& e : zep->entries()) {
      auto bytes = zep->read(e);
      EXPECT_TRUE(bytes) << std::hex << e.file_id << ": " << (bytes ? "" : bytes.error().message());
    }
  }
}

// --- A small but realistic pair of inputs ---------------------------------------------------------

std::vector<DatFileSpec> portal_files() {
  GfxSampleOptions gfx;
  gfx.vertex_count = 16;
  gfx.physics_polygon_count = 4;
  gfx.drawing_polygon_count = 12;
  GfxSampleOptions physics_only = gfx;
  physics_only.drawing = false;
  std::vector<DatFileSpec> files = {
      {0x01000001, sample_gfx_obj(1, gfx), false},
      {0x01000002, sample_gfx_obj(2, gfx), true},
      {0x01000003, sample_gfx_obj(3, physics_only), false},
      {0x06000001, Bytes(700, 0x5A), true},
      {0x0A000001, Bytes(90, 0x33), false},
  };
  for (std::uint32_t i = 1; i <= 3; ++i) {
    SetupSampleOptions setup;
    if (i != 3) setup.default_motion_table = 0x09000000 | i;
    files.push_back({0x02000000 | i, sample_setup_model(i, 0x02000000 | i, setup), i == 2});
    files.push_back({0x03000000 | i, sample_animation(i, 0x03000000 | i), i == 1});
  }
  for (std::uint32_t i = 1; i <= 2; ++i) {
    MotionTableSampleOptions table;
    table.animation_ids = {0x03000000 | i, 0x03000003};
    files.push_back({0x09000000 | i, sample_motion_table(i, 0x09000000 | i, table), i == 2});
  }
  return files;
}

std::vector<DatFileSpec> cell_files() {
  std::vector<DatFileSpec> files = {{0xA9B4FFFF, Bytes(252, 0x01), false}, {0xA9B4FFFE, Bytes(60, 0x02), false}};
  for (std::uint32_t c = 0x100; c < 0x104; ++c) {
    CellSampleOptions cell;
    cell.id = 0xA9B40000 | c;
    files.push_back({cell.id, sample_env_cell(c, cell), c == 0x101});
  }
  return files;
}

// Several directory levels, so that damage can hit inner nodes too.
DatWriterOptions portal_options() {
  DatWriterOptions options = DatWriterOptions::portal();
  options.max_entries_per_node = 4;
  return options;
}

struct Damaged {
  std::string name;
  Bytes portal;
  Bytes cell;
};

void flip(Bytes& image, std::uint64_t at, unsigned bit) {
  if (at < image.size()) image[at] ^= static_cast<std::uint8_t>(1u << bit);
}

std::vector<Damaged> damaged_inputs() {
  DatLayout layout;
  const Bytes portal = build_dat(portal_options(), portal_files(), &layout);
  const Bytes cell = build_dat(DatWriterOptions::cell(), cell_files());
  std::vector<Damaged> out;
  const auto add = [&](std::string name, auto&& damage, bool in_cell = false) {
    Damaged d{std::move(name), portal, cell};
    damage(in_cell ? d.cell : d.portal);
    out.push_back(std::move(d));
  };

  // Cut short: inside the header, right after it, inside the directory and payload blocks, one byte short.
  std::vector<std::uint64_t> cuts = {0, DatHeader::kFileOffset + 6, DatHeader::kFileOffset + DatHeader::kSize};
  for (int i = 1; i <= 8; ++i) cuts.push_back(portal.size() * i / 9 + 13);
  cuts.push_back(portal.size() - 1);
  for (std::uint64_t cut : cuts) {
    add("portal cut at " + std::to_string(cut), [cut](Bytes& b) { b.resize(std::min<std::size_t>(cut, b.size())); });
  }
  add("cell cut in half", [](Bytes& b) { b.resize(b.size() / 2); }, true);

  // Header fields: magic, block size (low bit, the 1024 bit, the top bit), file size, dataset, root offset.
  const std::pair<std::uint32_t, unsigned> header_flips[] = {{0, 0},  {4, 0},  {4, 10}, {4, 31}, {8, 20},
                                                             {12, 1}, {32, 0}, {32, 12}, {32, 31}};
  for (const auto& [field, bit] : header_flips) {
    add("header byte " + std::to_string(field) + " bit " + std::to_string(bit), [field, bit](Bytes& b) {
      flip(b, DatHeader::kFileOffset + field + bit / 8, bit % 8);
    });
  }
  add("cell block size bit 3", [](Bytes& b) { flip(b, DatHeader::kFileOffset + 4, 3); }, true);

  // Directory nodes: first branch, entry count, and the fields of entries in the root and a leaf.
  const auto node_byte = [](std::uint32_t node, std::size_t k) { return std::uint64_t{node} + 4 + k; };
  const std::uint32_t root = layout.node_offsets.front();
  const std::uint32_t leaf = layout.node_offsets.back();
  const std::pair<std::size_t, unsigned> node_flips[] = {
      {0, 2},        // first branch
      {3, 7},        // first branch, top bit
      {248, 6},      // entry count to 64 and more
      {251, 7},      // entry count, top bit
      {252 + 4, 0},  // first entry's id
      {252 + 8, 3},  // first entry's offset
      {252 + 15, 7}, // first entry's size, top bit
      {252, 0},      // first entry's compressed flag
  };
  for (const auto& [k, bit] : node_flips) {
    add("root node byte " + std::to_string(k), [&, k, bit](Bytes& b) { flip(b, node_byte(root, k), bit); });
    add("leaf node byte " + std::to_string(k), [&, k, bit](Bytes& b) { flip(b, node_byte(leaf, k), bit); });
  }

  // Payloads: the first and a middle byte of every file's chain, and the link word of long chains.
  for (const DatFileEntry& e : layout.entries) {
    if (e.size == 0) continue;
    const std::uint32_t id = e.id;
    add(fmt::format("payload {:08X} start", id), [e](Bytes& b) { flip(b, std::uint64_t{e.offset} + 4 + 2, 5); });
    add(fmt::format("payload {:08X} middle", id),
        [e](Bytes& b) { flip(b, std::uint64_t{e.offset} + 4 + std::min<std::uint32_t>(e.size / 2, 1010), 1); });
    if (e.size > 1020) add(fmt::format("link {:08X}", id), [e](Bytes& b) { flip(b, std::uint64_t{e.offset} + 1, 4); });
  }

  // Bit rot: a few flips anywhere past the header.
  SplitMix64 rng(0xB17207);
  for (int i = 0; i < 6; ++i) {
    add("bit rot " + std::to_string(i), [&rng](Bytes& b) {
      for (int n = 0; n < 8; ++n) {
        const std::uint32_t span = static_cast<std::uint32_t>(b.size() - DatHeader::kFileOffset - DatHeader::kSize);
        flip(b, DatHeader::kFileOffset + DatHeader::kSize + rng.below(span), rng.below(8));
      }
    });
  }
  return out;
}

TEST(DamagedDats, EveryProfileAnswersWithAnArchiveOrAnError) {
  TempDir dir;
  const fs::path portal = dir / "client_portal.dat";
  const fs::path cell = dir / "client_cell_1.dat";
  const fs::path archive = dir / "out.zep";
  int converted = 0;
  int refused = 0;
  for (const Damaged& d : damaged_inputs()) {
    testing::write_file(portal, d.portal);
    testing::write_file(cell, d.cell);
    for (const char* profile : kProfiles) {
      SCOPED_TRACE(d.name + ", profile " + profile);
      fs::remove(archive);
      const BoundedRun run = run_bounded({portal.string(), cell.string(), archive.string(), "--profile", profile}, dir.path());
      expect_clear_answer(run, archive);
      (run.status == 0 ? converted : refused) += 1;
    }
  }
  // Both answers occur: the damage reaches files that are skipped and files that stop the run.
  EXPECT_GT(converted, 0);
  EXPECT_GT(refused, 0);
}

// --- Counts and sizes that claim gigabytes ----------------------------------------------------------

Bytes words(std::initializer_list<std::uint32_t> values, std::size_t zeros = 0) {
  Bytes out;
  ByteWriter w(out);
  for (std::uint32_t v : values) w.u32(v);
  out.resize(out.size() + zeros, 0);
  return out;
}

// The sample portal files with some replaced or added.
std::vector<DatFileSpec> with(std::vector<DatFileSpec> replacements) {
  std::vector<DatFileSpec> files = portal_files();
  for (DatFileSpec& r : replacements) {
    auto it = std::find_if(files.begin(), files.end(), [&](const DatFileSpec& f) { return f.id == r.id; });
    if (it != files.end()) {
      *it = std::move(r);
    } else {
      files.push_back(std::move(r));
    }
  }
  return files;
}

// A portal DAT of `files` (at most 61, so that the root node holds every entry), with the entry of
// `id` marked compressed whatever its payload.
Bytes portal_marking_compressed(const std::vector<DatFileSpec>& files, std::uint32_t id) {
  DatLayout layout;
  Bytes image = build_dat(DatWriterOptions::portal(), files, &layout);
  const auto& entries = layout.entries;
  const auto it = std::find_if(entries.begin(), entries.end(), [id](const DatFileEntry& e) { return e.id == id; });
  const std::uint64_t flags_at = std::uint64_t{layout.root_offset} + 4 + 252 + 24 * (it - entries.begin());
  image[flags_at] |= 1;
  return image;
}

struct Hostile {
  const char* name;
  Bytes portal;
  int status;           // the answer expected under every profile
  const char* message;  // a part of the error line, for status 1
};

std::vector<Hostile> hostile_inputs() {
  constexpr std::uint32_t kHuge = 0xFFFFFFFF;
  Bytes many_vertices;
  {
    ByteWriter w(many_vertices);
    w.u32(0x01000002);
    w.u32(1);  // physics
    w.u8(0);   // no surfaces
    w.u32(1);  // software vertices
    w.u32(kHuge);
    many_vertices.resize(many_vertices.size() + 40, 0);
  }
  const auto portal = [](std::vector<DatFileSpec> replacements) {
    return build_dat(DatWriterOptions::portal(), with(std::move(replacements)));
  };
  return {
      // Copied as read: the pruning step cannot parse it and keeps it as it was.
      {"graphics object with 4 billion vertices", portal({{0x01000002, many_vertices, false}}), 0, nullptr},
      {"compressed file announcing 4 GiB",
       portal_marking_compressed(with({{0x06000002, words({kHuge, 0x00414243}), false}}), 0x06000002), 0, nullptr},
      {"physics tree 200,000 levels deep", portal({{0x01000004, deep_bsp_gfx_obj(0x01000004, 200000), false}}), 0,
       nullptr},
      // The motion kinematics derivation reads every setup and motion table: a bad one ends the run.
      {"setup with 4 billion parts", portal({{0x02000002, words({0x02000002, 3, kHuge}, 40), false}}), 1,
       "setup model 0x02000002"},
      {"motion table with 4 billion cycles", portal({{0x09000001, words({0x09000001, 0, 0, kHuge}, 40), false}}), 1,
       "motion table 0x09000001"},
      {"animation with 4 billion key frames", portal({{0x03000003, words({0x03000003, 1, 2, kHuge}, 60), false}}), 1,
       "animation 0x03000003"},
  };
}

TEST(HostileDats, ClaimsOfGigabytesAreAnsweredWithSmallMemory) {
  TempDir dir;
  const fs::path portal = dir / "client_portal.dat";
  const fs::path archive = dir / "out.zep";
  for (const Hostile& h : hostile_inputs()) {
    testing::write_file(portal, h.portal);
    for (const char* profile : kProfiles) {
      SCOPED_TRACE(std::string(h.name) + ", profile " + profile);
      const BoundedRun run = run_bounded({portal.string(), archive.string(), "--profile", profile}, dir.path());
      expect_clear_answer(run, archive);
      EXPECT_EQ(run.status, h.status) << run.err;
      if (h.message != nullptr) {
        EXPECT_NE(run.err.find(h.message), std::string::npos) << run.err;
      }
    }
  }
}

TEST(HostileDats, DirectoryEntryClaimingGigabytesIsSkipped) {
  TempDir dir;
  DatLayout layout;
  Bytes image = build_dat(DatWriterOptions::portal(), portal_files(), &layout);
  // The size field of the entry of 0x0A000001 in the root node, set to nearly 4 GiB.
  const auto& entries = layout.entries;
  const auto it = std::find_if(entries.begin(), entries.end(), [](const DatFileEntry& e) { return e.id == 0x0A000001; });
  ASSERT_NE(it, entries.end());
  const std::size_t slot = static_cast<std::size_t>(it - entries.begin());
  const std::uint64_t size_at = std::uint64_t{layout.root_offset} + 4 + 252 + 24 * slot + 12;
  const std::uint32_t huge = 0xFFFFFFF0;
  std::memcpy(image.data() + size_at, &huge, 4);
  testing::write_file(dir / "client_portal.dat", image);
  const fs::path archive = dir / "out.zep";
  const BoundedRun run = run_bounded({(dir / "client_portal.dat").string(), archive.string()}, dir.path());
  expect_clear_answer(run, archive);
  ASSERT_EQ(run.status, 0) << run.err;
  auto zep = ZepReader::open(archive);
  ASSERT_TRUE(zep);
  EXPECT_EQ(zep->find("eor/portal", 0x0A000001), nullptr);
  EXPECT_NE(zep->find("eor/portal", 0x01000001), nullptr);
}

// --- Inputs kept from fuzzing the derivation ------------------------------------------------------

TEST(FuzzRegressions, KeptKinematicsInputsPassTheirCheck) {
  const fs::path dir = fs::path(DAT2ZEP_SOURCE_DIR) / "fuzz" / "regressions" / "kinematics";
  std::size_t replayed = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    const fuzz::Verdict verdict = fuzz::check_kinematics(testing::read_file(entry.path()));
    EXPECT_FALSE(verdict) << verdict.value_or("");
    ++replayed;
  }
  EXPECT_GT(replayed, 0u);
}

}  // namespace
}  // namespace qm
