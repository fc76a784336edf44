// Tests of the progress bar's rendering and of its final line off a terminal.
#include "tools/dat2zep/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "common/testing/temp_dir.h"

namespace qm {
namespace {

TEST(ProgressBar, RendersTheTemplate) {
  ProgressBar bar(8, stdout);
  using namespace std::chrono_literals;
  EXPECT_EQ(bar.render(2, 3725s, "working", false, 0),
            "\u2801 [01:02:05] [##########>-----------------------------] 2/8 (3h) working");
  EXPECT_EQ(bar.render(8, 1s, "Done!", false, 0), "  [00:00:01] [########################################] 8/8 (0s) Done!");
  EXPECT_EQ(bar.render(0, 0s, "", false, 0), "\u2801 [00:00:00] [>---------------------------------------] 0/8 (0s) ");
  EXPECT_NE(bar.render(4, 1s, "", true, 0).find("\x1b[36m"), std::string::npos);
}

TEST(ProgressBar, CountsFromManyThreadsAndPrintsTheFinalLine) {
  testing::TempDir dir;
  const auto path = dir / "out.txt";
  std::FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  {
    ProgressBar bar(4000, out);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&bar] {
        for (int i = 0; i < 1000; ++i) bar.inc();
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(bar.position(), 4000u);
    bar.finish_with_message("Done! Kept 1/2 files");
  }
  std::fclose(out);
  const auto text = testing::read_file(path);
  const std::string s(text.begin(), text.end());
  // Not a terminal: no redraws, no colours, one final line.
  EXPECT_EQ(s.find('\x1b'), std::string::npos);
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 1);
  EXPECT_NE(s.find("] 4000/4000 (0s) Done! Kept 1/2 files\n"), std::string::npos) << s;
}

}  // namespace
}  // namespace qm
