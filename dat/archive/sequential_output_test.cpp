// Tests of the block-wise output file: the bytes that reach the file, whatever the write pattern and
// mode, the head written at creation and again at the end, and write errors that surface late but
// never vanish.
#include "dat/archive/sequential_output.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/testing/temp_dir.h"

namespace qm {
namespace {

using testing::TempDir;
using Mode = SequentialOutput::Mode;

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = 0x9E3779B9u;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return v;
}

struct Pattern {
  const char* name;
  std::size_t total;
  std::size_t piece;  // appended in pieces of this size (the last one shorter)
};

class SequentialOutputBytes : public ::testing::TestWithParam<std::tuple<Pattern, Mode>> {};

// Block edges (2 MiB), more blocks than the writer keeps in flight, pieces that straddle blocks.
TEST_P(SequentialOutputBytes, FileHoldsEveryAppendedByteThenTheFinalHead) {
  const auto& [p, mode] = GetParam();
  TempDir dir;
  const std::vector<std::uint8_t> placeholder(8, 0);
  const std::vector<std::uint8_t> head = {'h', 'e', 'a', 'd', 'e', 'r', '!', '!'};
  auto data = pattern(p.total);
  {
    auto out = SequentialOutput::create(dir / "out", placeholder, mode);
    ASSERT_TRUE(out) << out.error().message();
    if (mode == Mode::Buffered) {
      EXPECT_FALSE(out->direct());
    }
    for (std::size_t at = 0; at < data.size(); at += p.piece) {
      const std::size_t n = std::min(p.piece, data.size() - at);
      ASSERT_TRUE(out->append(std::span(data).subspan(at, n)));
    }
    EXPECT_EQ(out->position(), head.size() + data.size());
    ASSERT_TRUE(out->finish(head));
    EXPECT_FALSE(out->is_open());
  }
  data.insert(data.begin(), head.begin(), head.end());
  EXPECT_EQ(testing::read_file(dir / "out"), data);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, SequentialOutputBytes,
    ::testing::Combine(::testing::Values(Pattern{"Empty", 0, 1}, Pattern{"Tiny", 24, 24},
                                         Pattern{"BlockLessOne", 2 * kMiB - 1, 4096},
                                         Pattern{"OneBlock", 2 * kMiB, 2 * kMiB},
                                         Pattern{"BlockAndOne", 2 * kMiB + 1, 1000},
                                         Pattern{"SevenBlocksOddPieces", 14 * kMiB + 17, 3 * kMiB + 5},
                                         Pattern{"ManySmallPieces", 5 * kMiB + 3, 61}),
                       ::testing::Values(Mode::Auto, Mode::Buffered)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Mode::Auto ? "Auto" : "Buffered");
    });

// An abandoned file (the run failed) keeps its first head: readers see it was never finished.
TEST(SequentialOutput, DroppedWithoutFinishKeepsTheFirstHeadAndWhatWasAppended) {
  TempDir dir;
  auto data = pattern(4 * kMiB + 100);
  const std::vector<std::uint8_t> placeholder = {1, 2, 3, 4};
  {
    auto out = SequentialOutput::create(dir / "out", placeholder);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->append(data));
  }
  data.insert(data.begin(), placeholder.begin(), placeholder.end());
  EXPECT_EQ(testing::read_file(dir / "out"), data);
}

TEST(SequentialOutput, WriteErrorSurfacesAndSticks) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // No head: /dev/full would refuse it at once, as the next test shows.
  auto out = SequentialOutput::create("/dev/full", {});
  ASSERT_TRUE(out) << out.error().message();
  const auto data = pattern(kMiB);
  DatStatus st;
  for (int i = 0; i < 16 && st; ++i) st = out->append(data);  // past the blocks in flight
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind(), DatError::Kind::Io);
  EXPECT_NE(st.error().message().find("No space left on device"), std::string::npos) << st.error().message();
  EXPECT_FALSE(out->append(data));
  EXPECT_FALSE(out->finish({}));
}

TEST(SequentialOutput, AHeadThatCannotBeWrittenFailsAtCreation) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  auto out = SequentialOutput::create("/dev/full", pattern(24));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), DatError::Kind::Write);
}

TEST(SequentialOutput, AFinalHeadLongerThanTheFirstIsRefused) {
  TempDir dir;
  auto out = SequentialOutput::create(dir / "out", pattern(4));
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->append(pattern(10)));
  EXPECT_FALSE(out->finish(std::vector<std::uint8_t>(5, 7)));
  EXPECT_FALSE(out->is_open());
}

TEST(SequentialOutput, UnwritableDirectoryIsAnIoError) {
  auto out = SequentialOutput::create("/nonexistent-dir/out", {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), DatError::Kind::Io);
}

}  // namespace
}  // namespace qm
