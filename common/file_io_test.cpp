// The positioned read and write loops: whole ranges, the end of the file, and the errno that stops them.
#include "common/file_io.h"

#include <fcntl.h>

#include <cerrno>
#include <vector>

#include <gtest/gtest.h>

#include "common/byte_reader.h"
#include "common/testing/temp_dir.h"

namespace qm {
namespace {

TEST(FileIo, ReadsWholeRangesAndStopsAtTheEndOfTheFile) {
  testing::TempDir dir;
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  testing::write_file(dir / "f", bytes);
  auto fd = UniqueFd::open(dir / "f", O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(fd);
  struct Case {
    std::uint64_t offset;
    std::size_t size;
    std::size_t got;
  };
  for (const Case& c : {Case{0, 10, 10}, Case{3, 4, 4}, Case{6, 8, 4}, Case{10, 1, 0}, Case{50, 3, 0}}) {
    SCOPED_TRACE(c.offset);
    std::vector<std::uint8_t> out(c.size, 0xEE);
    auto n = read_full_at(fd->get(), out, c.offset);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, c.got);
    for (std::size_t i = 0; i < c.got; ++i) EXPECT_EQ(out[i], bytes[c.offset + i]);
  }
  // Scattered buffers: filled in order, and the count read when the file ends inside them.
  std::uint8_t a[3], b[9];
  iovec iov[2] = {{a, sizeof a}, {b, sizeof b}};
  auto n = read_full_at(fd->get(), iov, 2, 0);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 10u);
  EXPECT_EQ(a[2], 3);
  EXPECT_EQ(b[6], 10);

  std::uint8_t one = 0;
  auto bad = read_full_at(-1, {&one, 1}, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), EBADF);
}

TEST(FileIo, WritesWholeRangesOrNamesWhatStoppedThem) {
  testing::TempDir dir;
  auto fd = UniqueFd::open(dir / "w", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  ASSERT_TRUE(fd);
  const std::vector<std::uint8_t> bytes = {9, 8, 7};
  ASSERT_TRUE(write_full_at(fd->get(), bytes, 2));
  EXPECT_EQ(fd->close(), 0);
  EXPECT_FALSE(fd->valid());
  EXPECT_EQ(testing::read_file(dir / "w"), (std::vector<std::uint8_t>{0, 0, 9, 8, 7}));

  auto full = UniqueFd::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_TRUE(full);
  auto failed = write_full_at(full->get(), bytes, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().error, ENOSPC);
  EXPECT_EQ(failed.error().written, 0u);

  auto missing = UniqueFd::open(dir / "none" / "x", O_RDONLY);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
}

// End of data is a kind of its own, at the position of the field that did not fit; it reads as it
// always did.
TEST(RecordErrors, EndOfDataCarriesItsPosition) {
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6};
  ByteReader r(bytes);
  ASSERT_TRUE(r.u32());
  auto cut = r.u32();
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().is_end_of_data());
  EXPECT_EQ(cut.error().kind(), RecordError::Kind::EndOfData);
  EXPECT_EQ(cut.error().position(), 4u);
  EXPECT_EQ(r.position(), 4u);
  cut.error().add_context("x", "Thing");
  EXPECT_EQ(cut.error().to_string(), "failed to fill whole buffer\nWhile parsing field 'x' in Thing");
  // A custom message that happens to read the same is not end of data.
  EXPECT_FALSE(RecordError::custom(std::string(kEndOfData), 4).is_end_of_data());
}

}  // namespace
}  // namespace qm
