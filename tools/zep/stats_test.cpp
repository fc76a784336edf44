// stats: the index folded per file type.
#include "tools/zep/stats.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dat/archive/zep_reader.h"
#include "tools/zep/archive.h"
#include "tools/zep/test_support.h"

namespace qm::zep {
namespace {

using testing::TempDir;

TEST(Stats, OneRowPerTypeWithCountsBytesAndPruned) {
  TempDir dir;
  // The same id 0x01000001 sits in both namespaces and counts twice under type 1.
  testing::write_archive(dir / "a.zep", {{"eor/portal", 0x01000001, 0x01, testing::repetitive(3000, 1), true},
                                         {"eor/portal", 0x01000002, 0x01, testing::noise(10, 1), false},
                                         {"eor/cell", 0x01000001, 0x01, testing::noise(20, 2), true},
                                         {"eor/cell", 0xA9B4FFFF, 0xFE, testing::noise(16, 3), false}});
  auto reader = ZepReader::open(dir / "a.zep");
  ASSERT_TRUE(reader);
  const auto rows = collect_type_stats(reader->entries());
  ASSERT_EQ(rows.size(), 2u);
  std::uint32_t gfx_stored = 0;
  // Stored bytes depend on the compressor, so the expected value is read back from the index.
  for (const auto& e : reader->entries()) gfx_stored += e.file_type == 1 ? e.stored_size : 0;
  EXPECT_EQ(rows[0].file_type, 0x01u);
  EXPECT_EQ(rows[0].count, 3u);
  // 3000 + 10 + 20 = 3030.
  EXPECT_EQ(rows[0].uncompressed_bytes, 3030u);
  EXPECT_EQ(rows[0].stored_bytes, gfx_stored);
  // The 3000 repetitive bytes compress, so type 1's stored total falls below its uncompressed
  // total.
  EXPECT_LT(rows[0].stored_bytes, 3030u);
  EXPECT_EQ(rows[0].pruned, 2u);
  EXPECT_EQ(rows[1].file_type, 0xFEu);
  EXPECT_EQ(rows[1].count, 1u);
  // Noise is stored as it is: 16 bytes in, 16 stored.
  EXPECT_EQ(rows[1].stored_bytes, 16u);
  EXPECT_EQ(rows[1].pruned, 0u);

  const auto c = testing::capture([&](std::FILE* out, std::FILE* err) { return run_stats(dir / "a.zep", out, err); });
  EXPECT_EQ(c.status, kExitOk);
  EXPECT_EQ(c.out.substr(0, c.out.find('\n')),
            "type        name                 count        stored  uncompressed    pruned");
  EXPECT_NE(c.out.find("0x000000FE  Landblock                1            16            16         0\n"),
            std::string::npos)
      << c.out;
  // "total" padded to 10, two spaces, an empty name of 16, two spaces and a count right-aligned in
  // 8 come to 32 spaces before "4". The uncompressed total is 3030 + 16 = 3046.
  EXPECT_NE(c.out.find(fmt::format("total{:32}4  {:>12}          3046         2\n",
                                   "", gfx_stored + 16)),
            std::string::npos)
      << c.out;
}

}  // namespace
}  // namespace qm::zep
