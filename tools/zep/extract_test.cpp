// extract: every entry lands at DIR/NS/0xID.bin, and nothing an archive says can put a file outside DIR.
#include "tools/zep/extract.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tools/zep/archive.h"
#include "tools/zep/test_support.h"

namespace qm::zep {
namespace {

namespace fs = std::filesystem;
using testing::capture;
using testing::TempDir;

// Every regular file and symbolic link under `root`, relative to it.
std::vector<std::string> tree(const fs::path& root) {
  // Collects the path of each non-directory entry under root, relative to root, so tests can
  // compare whole output trees as one list.
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // is_directory follows links, so a link to a directory would be dropped without the is_symlink
    // test. The iterator does not descend into linked directories by default, so their targets are
    // never listed here.
    if (!e.is_directory() || e.is_symlink()) out.push_back(fs::relative(e.path(), root).string());
  }
  // Sorting makes the list independent of the order in which the filesystem returns directory
  // entries.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LabelDirectories, RefusesEveryLabelThatCouldClimb) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* label;
    std::optional<Names> want;
  };
  // An empty want means the label must be refused. "..." and "a..b" pass because only a whole
  // component equal to "." or ".." is rejected, while empty components from "a//b" or "a/" are
  // refused too.
  const Case cases[] = {
      {"eor/portal", Names{"eor", "portal"}},
      {"quillmarsh/core", Names{"quillmarsh", "core"}},
      {"...", Names{"..."}},  // three dots is an ordinary name
      {"a..b/c", Names{"a..b", "c"}},
      {"..", {}},
      {"../x", {}},
      {"a/../../x", {}},
      {"a/..", {}},
      {"/etc", {}},
      {"a//b", {}},
      {"a/", {}},
      {".", {}},
      {"./a", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(label_directories(c.label), c.want) << c.label;
}

TEST(Extract, WritesEveryEntryDecoded) {
  TempDir dir;
  const auto entries = testing::sample_entries();
  testing::write_archive(dir / "a.zep", entries);
  const auto c = capture([&](std::FILE* out, std::FILE* err) {
    // The "out/nested" chain does not exist yet, so this run also checks that missing parent
    // directories are created.
    return run_extract(dir / "a.zep", dir / "out" / "nested", out, err);
  });
  ASSERT_EQ(c.status, kExitOk) << c.err;
  EXPECT_NE(c.out.find("Extracted 6 of 6 entries"), std::string::npos) << c.out;
  EXPECT_EQ(tree(dir / "out" / "nested"),
            (std::vector<std::string>{"eor/cell/0xA9B40100.bin", "eor/cell/0xA9B4FFFF.bin", "eor/portal/0x01000001.bin",
                                      "eor/portal/0x02000001.bin", "eor/portal/0x0A000003.bin",
                                      "quillmarsh/core/0x4D4F544B.bin"}));
  for (const auto& e : entries) {
    // Each file must hold the entry's decoded payload exactly, at the path built from its
    // namespace and its id as eight uppercase hex digits.
    EXPECT_EQ(testing::read_bytes(dir / "out" / "nested" / e.ns / fmt::format("0x{:08X}.bin", e.id)), e.bytes);
  }
  // Running again over the same directory replaces the files.
  EXPECT_EQ(capture([&](std::FILE* out, std::FILE* err) {
              return run_extract(dir / "a.zep", dir / "out" / "nested", out, err);
            }).status,
            kExitOk);
}

TEST(Extract, LabelsThatClimbAreSkippedAndNothingLeavesDir) {
  TempDir dir;
  const std::string absolute = (dir / "abs").string();
  // The absolute path becomes an archive label below, so the test requires it to stay within 32
  // characters.
  ASSERT_LE(absolute.size(), 32u);
  testing::write_archive(dir / "a.zep", {{"../evil", 1, 0, {1}},
                                         {"ok/../../evil2", 1, 0, {2}},
                                         {absolute, 1, 0, {3}},
                                         {"a//b", 1, 0, {4}},
                                         {"..", 1, 0, {5}},
                                         {"ok/x", 1, 0, {6}}});
  // Only base exists beforehand. Listing base afterwards shows any file that escaped out into its
  // parent.
  fs::create_directory(dir / "base");
  const auto c = capture([&](std::FILE* out, std::FILE* err) {
    return run_extract(dir / "a.zep", dir / "base" / "out", out, err);
  });
  // Skipping entries makes the run report damage even though the one acceptable entry was written.
  EXPECT_EQ(c.status, kExitDamaged);
  EXPECT_NE(c.out.find("Extracted 1 of 6 entries"), std::string::npos) << c.out;
  EXPECT_NE(c.err.find("skipped ../evil:0x00000001: its namespace label would leave the output directory"),
            std::string::npos)
      << c.err;
  // Only "ok/x" survives. "a//b" is refused for its empty component, not written as "a/b".
  EXPECT_EQ(tree(dir / "base"), std::vector<std::string>{"out/ok/x/0x00000001.bin"});
  EXPECT_FALSE(fs::exists(dir / "abs"));
  EXPECT_FALSE(fs::exists(dir / "evil"));
  EXPECT_FALSE(fs::exists(dir / "evil2"));
}

TEST(Extract, SymbolicLinksInsideDirAreNotFollowed) {
  TempDir dir;
  testing::write_archive(dir / "a.zep", testing::sample_entries());
  fs::create_directories(dir / "outside");
  fs::create_directories(dir / "out" / "quillmarsh" / "core");
  // The eor directory now points outside, and the quillmarsh/core file is a link to keep. The five
  // eor entries and the one quillmarsh entry therefore each meet a link, which is why none of the
  // six is extracted.
  fs::create_directory_symlink(dir / "outside", dir / "out" / "eor");
  testing::write_bytes(dir / "outside" / "keep", {42});
  fs::create_symlink(dir / "outside" / "keep", dir / "out" / "quillmarsh" / "core" / "0x4D4F544B.bin");
  const auto c = capture([&](std::FILE* out, std::FILE* err) { return run_extract(dir / "a.zep", dir / "out", out, err); });
  EXPECT_EQ(c.status, kExitDamaged);
  EXPECT_NE(c.out.find("Extracted 0 of 6 entries"), std::string::npos) << c.out;
  EXPECT_EQ(tree(dir / "outside"), std::vector<std::string>{"keep"});
  // The link target keeps its single byte 42, so the write did not go through the link.
  EXPECT_EQ(testing::read_bytes(dir / "outside" / "keep"), std::vector<std::uint8_t>{42});
}

TEST(Extract, DamagedEntryIsSkippedWithoutALeftoverFile) {
  TempDir dir;
  testing::write_archive(dir / "a.zep", testing::sample_entries());
  auto bytes = testing::read_bytes(dir / "a.zep");
  // The u64 at byte 12 of the archive locates the index, and with 60-byte records this selects the
  // third record.
  const std::size_t record = static_cast<std::size_t>(testing::get_u64(bytes, 12)) + 60 * 2;  // eor/portal:0x01000001
  // Setting the u32 at byte 48 of that record to 2999 makes its zstd frame decode to more than the
  // record allows.
  testing::put_u32(bytes, record + 48, 2999);
  testing::write_bytes(dir / "bad.zep", bytes);
  const auto c = capture([&](std::FILE* out, std::FILE* err) { return run_extract(dir / "bad.zep", dir / "out", out, err); });
  EXPECT_EQ(c.status, kExitDamaged);
  EXPECT_NE(c.err.find("skipped eor/portal:0x01000001: Corruption detected: zstd frame decodes to more than"),
            std::string::npos)
      << c.err;
  // The half-written file for the damaged entry is removed, while the entries after it are still
  // extracted.
  EXPECT_FALSE(fs::exists(dir / "out" / "eor" / "portal" / "0x01000001.bin"));
  EXPECT_TRUE(fs::exists(dir / "out" / "eor" / "portal" / "0x02000001.bin"));
}

}  // namespace
}  // namespace qm::zep
