// info: totals per namespace and archive, and the description of archives the reader refuses.
#include "tools/zep/info.h"

#include <gtest/gtest.h>

#include "dat/archive/zep_reader.h"
#include "tools/zep/archive.h"
#include "tools/zep/test_support.h"

namespace qm::zep {
namespace {

using testing::capture;
using testing::TempDir;

TEST(Info, SummarizesTheIndex) {
  TempDir dir;
  testing::write_archive(dir / "a.zep", testing::sample_entries());
  auto reader = ZepReader::open(dir / "a.zep");
  ASSERT_TRUE(reader);
  const ArchiveSummary s = summarize(reader->entries());
  EXPECT_EQ(s.entries, 6u);
  ASSERT_EQ(s.namespaces.size(), 3u);
  EXPECT_EQ(s.namespaces[0].ns.label(), "eor/cell");
  EXPECT_EQ(s.namespaces[0].entries, 2u);
  EXPECT_EQ(s.namespaces[1].ns.label(), "eor/portal");
  EXPECT_EQ(s.namespaces[1].entries, 3u);
  EXPECT_EQ(s.namespaces[2].ns.label(), "quillmarsh/core");
  // The six sample payload sizes sum to 4256, the value the printed Uncompressed line is checked
  // against.
  EXPECT_EQ(s.uncompressed_bytes, 1000u + 16 + 3000 + 40 + 0 + 200);
  std::uint64_t stored = 0;
  for (const auto& e : reader->entries()) stored += e.stored_size;
  EXPECT_EQ(s.stored_bytes, stored);
  // Compressed and pruned are counted separately because one sample entry is both.
  EXPECT_EQ(s.compressed_entries, 3u);
  EXPECT_EQ(s.pruned_entries, 2u);
}

TEST(Info, PrintsAFinishedArchive) {
  TempDir dir;
  testing::write_archive(dir / "a.zep", testing::sample_entries());
  const auto c = capture([&](std::FILE* out, std::FILE* err) { return run_info(dir / "a.zep", out, err); });
  EXPECT_EQ(c.status, kExitOk);
  EXPECT_EQ(c.err, "");
  for (const char* line : {"Version:      2\n", "Finished:     yes\n", "Entries:      6 (2 pruned)\n",
                           "Namespaces:   3\n", "  eor/cell         2 entries\n", "  eor/portal       3 entries\n",
                           "  quillmarsh/core  1 entry\n", "Uncompressed: 4256 bytes\n"}) {
    EXPECT_NE(c.out.find(line), std::string::npos) << line << "\nin:\n" << c.out;
  }
  EXPECT_NE(c.out.find("3 of 6 entries compressed"), std::string::npos) << c.out;
}

TEST(Info, DescribesAnUnfinishedArchiveAndFails) {
  TempDir dir;
  {
    auto writer = ZepStreamWriter::create(dir / "open.zep");
    ASSERT_TRUE(writer);
    // Adding one entry and then dropping the writer leaves a file with entries but no index. The
    // 100 noise bytes are what run_info reports after the header.
    ASSERT_TRUE(writer->add("eor/portal", 1, 1, testing::noise(100, 3)));
  }  // dropped without finish: the placeholder header stays
  const auto c = capture([&](std::FILE* out, std::FILE* err) { return run_info(dir / "open.zep", out, err); });
  EXPECT_EQ(c.status, kExitDamaged);
  EXPECT_NE(c.out.find("Finished:     no"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("100 bytes after the header"), std::string::npos) << c.out;
  EXPECT_NE(c.err.find("never finished"), std::string::npos) << c.err;
}

TEST(Info, NamesAnotherVersionAndFails) {
  TempDir dir;
  testing::write_archive(dir / "a.zep", testing::sample_entries());
  auto bytes = testing::read_bytes(dir / "a.zep");
  // Overwriting the u32 at byte 4 changes only the version. The rest of the file stays a
  // well-formed version-2 archive.
  testing::put_u32(bytes, 4, 3);
  testing::write_bytes(dir / "v3.zep", bytes);
  const auto c = capture([&](std::FILE* out, std::FILE* err) { return run_info(dir / "v3.zep", out, err); });
  EXPECT_EQ(c.status, kExitDamaged);
  EXPECT_NE(c.out.find("Version:      3\n"), std::string::npos) << c.out;
  // A version the reader refuses gets its header facts printed but stops before any Finished line.
  EXPECT_EQ(c.out.find("Finished"), std::string::npos) << c.out;
  EXPECT_NE(c.err.find("unsupported ZEP version 3"), std::string::npos) << c.err;
}

TEST(Info, RefusesFilesThatAreNotArchives) {
  TempDir dir;
  testing::write_bytes(dir / "tiny", {'Z', 'E', 'P'});
  testing::write_bytes(dir / "other", std::vector<std::uint8_t>(64, 'x'));
  struct Case {
    std::filesystem::path path;
    const char* error;
  };
  // Missing paths and directories fail in the probe itself and print the operating system's error
  // text. A short file and a wrong magic fail on the header. A file of 64 'x' bytes prints its
  // magic as 78 78 78 78 in hex.
  const Case cases[] = {
      {dir / "tiny", "shorter than the 24-byte header"},
      {dir / "other", "magic is 78 78 78 78"},
      {dir / "missing", "No such file"},
      {dir.path(), "Is a directory"},
  };
  for (const auto& k : cases) {
    const auto c = capture([&](std::FILE* out, std::FILE* err) { return run_info(k.path, out, err); });
    EXPECT_EQ(c.status, kExitDamaged) << k.path;
    // For every case, nothing reaches standard output.
    EXPECT_EQ(c.out, "") << k.path;
    EXPECT_NE(c.err.find(k.error), std::string::npos) << c.err;
  }
}

}  // namespace
}  // namespace qm::zep
