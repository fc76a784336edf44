// End-to-end tests of the dat2zep program: command line, output, exit statuses and archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "common/testing/temp_dir.h"
#include "dat/archive/zep_reader.h"
#include "dat/database.h"
#include "dat/datwriter/dat_writer.h"
#include "dat/file_type.h"
#include "tools/dat2zep/test_support.h"

namespace qm {
namespace {

using testing::run_program;
using testing::TempDir;

// Deterministic bytes derived from the id and the position, so each file's content differs and can
// be compared exactly after a round trip. n may be 0, giving an empty payload.
std::vector<std::uint8_t> payload(std::uint32_t id, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i / 5) ^ id ^ (i * 131 >> 3));
  return v;
}

// A portal DAT with files of several types (some LRS-compressed) and a cell DAT around landblock A9B4.
// No setups or motion tables: those must parse for the kinematics asset, and these payloads are noise.
struct SamplePair {
  // The paths and the specs written to them; tests compare archive contents against these specs.
  std::filesystem::path portal, cell;
  std::vector<DatFileSpec> portal_files, cell_files;
};

// Writes 9 prefixes × 30 = 270 portal files and 5 × 5 landblocks × 4 = 100 cell files, 370 in all.
// Portal sizes are 10 + n·37 % 2500: n=0 gives 10 bytes and n=1 gives 47. Every fourth file (n % 4
// == 0) sets the third spec field.
SamplePair write_sample_pair(const TempDir& dir) {
  SamplePair s{dir / "client_portal.dat", dir / "client_cell_1.dat", {}, {}};
  std::uint32_t n = 0;
  for (std::uint32_t prefix : {0x01u, 0x03u, 0x04u, 0x06u, 0x0Au, 0x0Eu, 0x13u, 0x20u, 0x0Bu}) {
    for (std::uint32_t i = 1; i <= 30; ++i, ++n) {
      // The type prefix goes in the top byte, e.g. prefix 0x0E with i=3 gives 0x0E000003.
      const std::uint32_t id = prefix << 24 | i;
      s.portal_files.push_back({id, payload(id, 10 + n * 37 % 2500), n % 4 == 0});
    }
  }
  for (std::uint32_t x = 0xA7; x <= 0xAB; ++x) {
    for (std::uint32_t y = 0xB2; y <= 0xB6; ++y) {
      // x and y fill the top two bytes: x=0xA9, y=0xB4 gives 0xA9B40000. The four low values then
      // give four ids per landblock.
      const std::uint32_t base = x << 24 | y << 16;
      for (std::uint32_t low : {0xFFFFu, 0xFFFEu, 0x0100u, 0x0101u}) {
        s.cell_files.push_back({base | low, payload(base | low, 60 + (x * y + low) % 700), false});
      }
    }
  }
  testing::write_file(s.portal, build_dat(DatWriterOptions::portal(), s.portal_files));
  testing::write_file(s.cell, build_dat(DatWriterOptions::cell(), s.cell_files));
  return s;
}

using Key = std::pair<std::string, std::uint32_t>;
Key key(const char* ns, std::uint32_t id) { return {ns, id}; }

// Maps (namespace label, file id) to the stored bytes. A failed open records a test failure and
// returns an empty map. An entry that cannot be read records a failure and maps to an empty
// vector.
std::map<Key, std::vector<std::uint8_t>> read_archive(const std::filesystem::path& p) {
  auto r = ZepReader::open(p);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  std::map<Key, std::vector<std::uint8_t>> out;
  if (!r) return out;
  for (const auto& e : r->entries()) {
    auto bytes = r->read(e);
    EXPECT_TRUE(bytes);
    out[{std::string(e.ns.label()), e.file_id}] = bytes ? *bytes : std::vector<std::uint8_t>{};
  }
  return out;
}

class Dat2ZepTest : public ::testing::Test {
 protected:
  // Runs the built program; callers pass through env either an environment assignment or shell
  // commands.
  testing::RunResult dat2zep(const std::vector<std::string>& args, const std::string& env = "") {
    return run_program(testing::dat2zep_path(), args, env);
  }
  TempDir dir_;
};

// Help goes to stdout with status 0, and both version spellings print exactly the tool name and
// version from cli.h.
TEST_F(Dat2ZepTest, HelpAndVersion) {
  auto help = dat2zep({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* text : {"Strips one or more Asheron's Call DAT files into a namespace-aware ZEP archive",
                           "[NAMESPACE=]DAT ... ZEP", "--profile", "PROFILE", "--boot-landblock", "BOOT_LANDBLOCK",
                           "Defaults to full", "--threads"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  for (const char* flag : {"--version", "-V"}) {
    auto version = dat2zep({flag});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quillmarsh-tools 0.1.0\n");
  }
}

// One case per rule: a single positional, a profile with the wrong case (IsMember is
// case-sensitive), two bad hex values, an unknown flag, a 0xFF byte that is not UTF-8, and threads
// below 1. Each must exit 2 with an empty stdout.
TEST_F(Dat2ZepTest, CommandLineErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"only-one.zep"},
      {"a.dat", "out.zep", "--profile", "Full"},
      {"a.dat", "out.zep", "--boot-landblock", "0x"},
      {"a.dat", "out.zep", "--boot-landblock", "-1"},
      {"a.dat", "out.zep", "--bogus"},
      {"a\xFF.dat", "out.zep"},
      {"a.dat", "out.zep", "--threads", "0"},
  };
  for (const auto& args : cases) {
    auto r = dat2zep(args);
    EXPECT_EQ(r.status, 2) << args[0] << " " << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_FALSE(r.err.empty());
  }
  // The boot-landblock validator's own message reaches stderr inside CLI11's error.
  auto boot = dat2zep({"a.dat", "out.zep", "--boot-landblock", "0x"});
  EXPECT_NE(boot.err.find("invalid hex u32 \"0x\": cannot parse integer from empty string"), std::string::npos)
      << boot.err;
}

TEST_F(Dat2ZepTest, FullProfileStoresEveryFileAsRead) {
  const auto pair = write_sample_pair(dir_);
  // The two missing parent directories test that run creates the output's parents before writing.
  const auto out = dir_ / "nested" / "deeper" / "full.zep";
  auto r = dat2zep({pair.portal.string(), pair.cell.string(), out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // 270 portal + 100 cell = 370.
  const std::size_t total = pair.portal_files.size() + pair.cell_files.size();
  // The namespace, block size and dataset in these lines come from the DAT headers, since no input
  // gives an explicit namespace.
  const std::string expected_head =
      "🎨 quillmarsh-tools: starting the glow-up...\n"
      "Opening \"" + pair.portal.string() + "\"...\n"
      "Using namespace 'eor/portal' for \"" + pair.portal.string() + "\" (magic=0x00005442, block_size=1024, dataset=1)\n"
      "Opening \"" + pair.cell.string() + "\"...\n"
      "Using namespace 'eor/cell' for \"" + pair.cell.string() + "\" (magic=0x00005442, block_size=256, dataset=2)\n"
      "Packing 2 DAT input(s) into \"" + out.string() + "\"\n";
  EXPECT_EQ(r.out.substr(0, expected_head.size()), expected_head);
  const std::string summary = "Done! Kept " + std::to_string(total) + "/" + std::to_string(total) +
                              " files (Pruned 0, Profile Full)\n✨ Glow-up complete!\n";
  ASSERT_GE(r.out.size(), summary.size());
  EXPECT_EQ(r.out.substr(r.out.size() - summary.size()), summary);
  EXPECT_TRUE(r.err.empty()) << r.err;

  auto archive = ZepReader::open(out);
  ASSERT_TRUE(archive);
  auto entries = read_archive(out);
  // One extra entry besides the inputs' files.
  EXPECT_EQ(entries.size(), total + 1);  // and the kinematics asset
  EXPECT_EQ(entries.count(key("quillmarsh/core", 0x4D4F544B)), 1u);
  auto portal = DatDatabase::open(pair.portal);
  ASSERT_TRUE(portal);
  for (const auto& f : pair.portal_files) {
    EXPECT_EQ(entries[key("eor/portal", f.id)], f.payload) << std::hex << f.id;
    const auto* e = archive->find("eor/portal", f.id);
    ASSERT_NE(e, nullptr);
    // The full profile stores every file unpruned.
    EXPECT_FALSE(e->pruned());
    // The stored type must equal the type derived from the id for a portal DAT.
    EXPECT_EQ(e->file_type, DatFileType::from_id_in_dat(f.id, DatKind::Portal));
  }
  for (const auto& f : pair.cell_files) EXPECT_EQ(entries[key("eor/cell", f.id)], f.payload);
}

TEST_F(Dat2ZepTest, ProfilesKeepWhatTheirRulesSelect) {
  const auto pair = write_sample_pair(dir_);
  struct Case {
    std::vector<std::string> extra;
    std::size_t kept;
    const char* name;
  };
  // 370 here; the pruned case expects 370 − 120 = 250.
  const std::size_t total = pair.portal_files.size() + pair.cell_files.size();
  // pruned: everything but prefixes 03, 04, 06 and 0B (4 x 30) of the portal; all cells.
  const Case cases[] = {
      {{"--profile", "pruned"}, total - 120, "Pruned"},
      {{"--profile", "micro"}, 5, "Micro"},
      {{"--profile", "boot"}, 5 + 18, "Boot"},
      {{"--profile", "boot", "--boot-landblock", "0x1a9b4"}, 5 + 18, "Boot"},
      {{"--profile", "boot", "--boot-landblock", "A7B2"}, 5 + 8, "Boot"},
  };
  for (const auto& c : cases) {
    const auto out = dir_ / "out.zep";
    std::vector<std::string> args = {pair.portal.string(), pair.cell.string(), out.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = dat2zep(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the kept and total counts are pinned; the pruned count is left unchecked.
    EXPECT_NE(r.out.find("Done! Kept " + std::to_string(c.kept) + "/" + std::to_string(total) + " files (Pruned "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(std::string(", Profile ") + c.name + ")"), std::string::npos);
    auto entries = read_archive(out);
    // The kept files and the kinematics asset, which every archive with a portal input ends with.
    EXPECT_EQ(entries.size(), c.kept + 1);
    EXPECT_EQ(entries.count(key("quillmarsh/core", 0x4D4F544B)), 1u);
    // Each non-core entry must be one of the specs written under its namespace, so no profile
    // invents files.
    for (const auto& [key, bytes] : entries) {
      if (key.first == "quillmarsh/core") continue;
      const auto& files = key.first == "eor/portal" ? pair.portal_files : pair.cell_files;
      const auto f = std::find_if(files.begin(), files.end(), [&](const DatFileSpec& s) { return s.id == key.second; });
      ASSERT_NE(f, files.end());
    }
  }
}

// For each profile, runs with 1, 2 and 4 threads must produce byte-identical archives.
TEST_F(Dat2ZepTest, ArchiveDoesNotDependOnTheThreadCount) {
  const auto pair = write_sample_pair(dir_);
  for (const char* profile : {"full", "pruned", "boot"}) {
    std::vector<std::vector<std::uint8_t>> archives;
    for (const char* threads : {"1", "2", "4"}) {
      const auto out = dir_ / (std::string(profile) + threads + ".zep");
      auto r = dat2zep({pair.portal.string(), pair.cell.string(), out.string(), "--profile", profile, "--threads", threads});
      ASSERT_EQ(r.status, 0) << r.err;
      archives.push_back(testing::read_file(out));
    }
    EXPECT_EQ(archives[0], archives[1]) << profile;
    EXPECT_EQ(archives[0], archives[2]) << profile;
  }
}

TEST_F(Dat2ZepTest, ManyFilesAcrossChunks) {
  std::vector<DatFileSpec> files;
  // 600 files with even ids 0x01000000, 0x01000002, … and sizes i % 50. This includes empty
  // payloads at i = 0, 50, …, and spans many of the driver's 64-file batches.
  for (std::uint32_t i = 0; i < 600; ++i) files.push_back({0x01000000u + i * 2, payload(i, i % 50), false});
  const auto dat = dir_ / "big.dat";
  testing::write_file(dat, build_dat(DatWriterOptions::portal(), files));
  auto r = dat2zep({dat.string(), (dir_ / "big.zep").string(), "--threads", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto entries = read_archive(dir_ / "big.zep");
  for (const auto& f : files) EXPECT_EQ(entries[key("eor/portal", f.id)], f.payload);
}

TEST_F(Dat2ZepTest, LabelsExplicitAndDuplicate) {
  const auto pair = write_sample_pair(dir_);
  // An explicit `core=` label overrides the inferred one even for a cell DAT.
  auto explicit_label = dat2zep({"core=" + pair.cell.string(), (dir_ / "x.zep").string()});
  ASSERT_EQ(explicit_label.status, 0) << explicit_label.err;
  EXPECT_NE(explicit_label.out.find("Using namespace 'core' for"), std::string::npos);
  EXPECT_EQ(read_archive(dir_ / "x.zep").begin()->first.first, "core");

  // The first input infers eor/portal and the second names it explicitly. The clash exits 1 before
  // the output is created.
  auto twice = dat2zep({pair.portal.string(), "eor/portal=" + pair.cell.string(), (dir_ / "y.zep").string()});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err, "Error: Validation(\"duplicate namespace 'eor/portal' in dat2zep inputs\")\n");
  EXPECT_EQ(std::count(twice.out.begin(), twice.out.end(), '\n'), 4);  // banner, two openings, one namespace line
  EXPECT_FALSE(std::filesystem::exists(dir_ / "y.zep"));

  // 33 bytes, one more than the 32-byte limit in the error message.
  const std::string long_label(33, 'n');
  auto too_long = dat2zep({long_label + "=" + pair.cell.string(), (dir_ / "z.zep").string()});
  EXPECT_EQ(too_long.status, 1);
  EXPECT_EQ(too_long.err, "Error: Validation(\"Invalid namespace: namespace label '" + long_label +
                              "' exceeds 32 bytes\")\n");
}

// A run that fails after the output was begun leaves a file that every reader refuses as unfinished,
// never one that looks like a valid, shorter archive.
TEST_F(Dat2ZepTest, AFailedRunLeavesAnArchiveRefusedAsUnfinished) {
  const auto pair = write_sample_pair(dir_);
  // A setup that does not parse stops the kinematics derivation, after every file was written.
  std::vector<DatFileSpec> with_setup = pair.portal_files;
  // The prefix 0x02 is not among the sample prefixes, so this is the only such file and its noise
  // payload is what fails to parse.
  with_setup.push_back({0x02000001, payload(0x02000001, 40), false});
  const auto damaged_portal = dir_ / "setup_portal.dat";
  testing::write_file(damaged_portal, build_dat(DatWriterOptions::portal(), with_setup));
  struct Case {
    const char* name;
    std::string portal;
    std::string shell_prefix;
    const char* message;
  };
  const Case cases[] = {
      {"damaged setup", damaged_portal.string(), "", "0x02000001"},
      // The file size limit makes a write fail part-way, as a full disk would.
      {"write failure", pair.portal.string(), "trap '' XFSZ; ulimit -f 64;", "Error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = dir_ / "failed.zep";
    // Removing the output first ensures the existence check below reflects this run only.
    std::filesystem::remove(out);
    auto r = dat2zep({c.portal, pair.cell.string(), out.string(), "--threads", "2"}, c.shell_prefix);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    ASSERT_TRUE(std::filesystem::exists(out)) << "the archive was never begun";
    auto opened = ZepReader::open(out);
    ASSERT_FALSE(opened) << "a failed run left an archive that opens";
    EXPECT_NE(opened.error().message().find("never finished"), std::string::npos) << opened.error().message();
  }
}

TEST_F(Dat2ZepTest, DamagedDatFilesEndWithAClearError) {
  // Two files, one of 3000 bytes, so the payloads span several blocks.
  const std::vector<DatFileSpec> files = {{0x01000001, payload(1, 100), false}, {0x01000002, payload(2, 3000), false}};
  DatLayout layout;
  const auto good = build_dat(DatWriterOptions::portal(), files, &layout);
  // Overwrites one 4-byte field, in host byte order, in a copy of the valid image.
  auto patched = [&](std::uint64_t at, std::uint32_t value) {
    auto image = good;
    std::memcpy(image.data() + at, &value, 4);
    return image;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> image;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"truncated header", std::vector<std::uint8_t>(good.begin(), good.begin() + 336),
       "Binary read error: failed to fill whole buffer\\nWhile parsing field 'subset' in DatHeader"},
      {"node past the end", patched(0x160, static_cast<std::uint32_t>(good.size() + 1024)),
       "IO error: failed to fill whole buffer"},
      {"entry count 62", patched(layout.root_offset + 4 + 248, 62),
       "Binary read error: failed to fill whole buffer\\nWhile parsing field 'bit_flags' in DatFileEntry"},
      {"cyclic directory", patched(layout.root_offset + 4, layout.root_offset), "is reached more than once"},
      {"endless block chain", patched(0x144, 4), "leaves no room for payload"},
  };
  for (const auto& c : cases) {
    const auto dat = dir_ / "damaged.dat";
    testing::write_file(dat, c.image);
    auto r = dat2zep({dat.string(), (dir_ / "damaged.zep").string()});
    EXPECT_EQ(r.status, 1) << c.name;
    // rfind at position 0 is a prefix test: every damaged input fails while opening, before
    // anything is written.
    EXPECT_EQ(r.err.rfind("Error: DatOpen(\"" + dat.string() + "\", \"", 0), 0u) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
  }
  auto missing = dat2zep({(dir_ / "missing.dat").string(), (dir_ / "m.zep").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: DatOpen(\"" + (dir_ / "missing.dat").string() + "\", \"Failed to open file at " +
                             (dir_ / "missing.dat").string() + ": No such file or directory (os error 2)\")\n");
}

// Three files, so that one is lost and two are kept.
TEST_F(Dat2ZepTest, UnreadableFileIsSkippedWithAWarning) {
  const std::vector<DatFileSpec> files = {{0x01000001, payload(1, 100), false},
                                          {0x01000005, payload(5, 100), false},
                                          {0x0E000002, payload(2, 100), false}};
  DatLayout layout;
  auto image = build_dat(DatWriterOptions::portal(), files, &layout);
  // The second entry's payload offset points past the end of the file.
  const std::uint32_t past = static_cast<std::uint32_t>(image.size() + 4096);
  std::memcpy(image.data() + layout.root_offset + 4 + 252 + 24 + 8, &past, 4);
  const auto dat = dir_ / "portal.dat";
  testing::write_file(dat, image);

  // At the default log level the skipped file leaves stderr empty, and only the 2/3 count shows
  // it.
  auto quiet = dat2zep({dat.string(), (dir_ / "a.zep").string()});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_TRUE(quiet.err.empty()) << quiet.err;
  EXPECT_NE(quiet.out.find("Done! Kept 2/3 files"), std::string::npos) << quiet.out;
  auto entries = read_archive(dir_ / "a.zep");
  EXPECT_EQ(entries.count(key("eor/portal", 0x01000005)), 0u);
  EXPECT_EQ(entries.count(key("eor/portal", 0x01000001)), 1u);

  // The warning appears only when DAT2ZEP_LOG=warn is set.
  auto loud = dat2zep({dat.string(), (dir_ / "b.zep").string()}, "DAT2ZEP_LOG=warn");
  EXPECT_EQ(loud.status, 0);
  EXPECT_NE(loud.err.find("Failed to read file 0x01000005 from DAT: IO error: failed to fill whole buffer"),
            std::string::npos)
      << loud.err;

  // Rules run before reading: under micro the unreadable file is never read, so no warning.
  auto micro = dat2zep({dat.string(), (dir_ / "c.zep").string(), "--profile", "micro"}, "DAT2ZEP_LOG=warn");
  EXPECT_EQ(micro.status, 0);
  EXPECT_EQ(micro.err.find("Failed to read"), std::string::npos) << micro.err;
}

// Every regular file under `dir` with its bytes.
std::map<std::string, std::vector<std::uint8_t>> snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    // Symlinks are skipped so that link.zep, which resolves to the portal DAT, is not read a
    // second time under its own name.
    if (e.is_regular_file() && !e.is_symlink()) files[e.path().string()] = testing::read_file(e.path());
  }
  return files;
}

// The output path is checked once the inputs are open and before anything is created: an input
// (under any name) or any existing DAT database is never overwritten.
TEST_F(Dat2ZepTest, OutputThatWouldDestroyAGameFileIsRefused) {
  const SamplePair s = write_sample_pair(dir_);
  // A copy of the portal DAT under another path, used as an extra input.
  const auto extra = dir_ / "extra.dat";
  testing::write_file(extra, build_dat(DatWriterOptions::portal(), s.portal_files));
  // Both links name the portal DAT's file, so writing the output to either would overwrite an
  // input.
  std::filesystem::create_symlink(s.portal, dir_ / "link.zep");
  std::filesystem::create_hard_link(s.portal, dir_ / "hard.zep");
  const struct {
    const char* name;
    DatWriterOptions options;
  } dat_kinds[] = {
      {"highres.dat", {kDatMagic, 1024, 3, 61, 0}},
      {"language.dat", {kDatMagic, 1024, 4, 61, 0}},
      {"odd.dat", {kDatMagic, 512, 7, 61, DatNode::kUnusedBranchFiller}},
  };
  // DATs with dataset 3, 4 or 7 and block size 1024 or 512, none of them an input, test the
  // refusal of any existing DAT.
  for (const auto& k : dat_kinds) testing::write_file(dir_ / k.name, build_dat(k.options, s.cell_files));

  const std::string portal = s.portal.string();
  const std::string cell = s.cell.string();
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {"same path", {portal, portal}, "is the same file as input"},
      {"./ form", {portal, (dir_ / "." / "client_portal.dat").string()}, "is the same file as input"},
      {"symlink", {portal, (dir_ / "link.zep").string()}, "is the same file as input"},
      {"hard link", {portal, (dir_ / "hard.zep").string()}, "is the same file as input"},
      {"second of three inputs", {portal, cell, "eor/extra=" + extra.string(), cell}, "is the same file as input"},
      {"output forgotten: the cell DAT", {portal, cell}, "is an existing DAT database"},
      {"high-resolution DAT", {portal, (dir_ / "highres.dat").string()}, "is an existing DAT database"},
      {"language DAT", {portal, (dir_ / "language.dat").string()}, "is an existing DAT database"},
      {"other block size and dataset", {cell, (dir_ / "odd.dat").string()}, "is an existing DAT database"},
  };
  // Every case must leave the directory byte for byte as before: refusal comes before creation.
  const auto before = snapshot(dir_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = dat2zep(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("Error: Validation(\"output ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
    // The error is a single line, with no usage text appended.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out.find("Packing"), std::string::npos) << run.out;
    EXPECT_EQ(snapshot(dir_.path()), before);
  }
  // The symlink itself must survive, not be replaced by a file.
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.zep"));
}

// An existing archive and an unrelated text file are both overwritten. The result must match a
// fresh run byte for byte, which also relies on the output being deterministic.
TEST_F(Dat2ZepTest, ExistingArchiveOrOtherFileIsReplaced) {
  const SamplePair s = write_sample_pair(dir_);
  const auto fresh = dir_ / "new" / "out.zep";
  ASSERT_EQ(dat2zep({s.portal.string(), s.cell.string(), fresh.string()}).status, 0);
  const auto expected = testing::read_file(fresh);

  const auto archive = dir_ / "again.zep";
  const auto notes = dir_ / "notes.txt";
  testing::write_file(archive, expected);
  const std::string text = "not a game file";
  testing::write_file(notes, std::vector<std::uint8_t>(text.begin(), text.end()));
  for (const auto& out : {archive, notes}) {
    SCOPED_TRACE(out.string());
    const auto run = dat2zep({s.portal.string(), s.cell.string(), out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testing::read_file(out), expected);
  }
}

}  // namespace
}  // namespace qm
