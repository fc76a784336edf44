// Tests of the progress bar's rendering, of its final line off a terminal, and of its redraws on one.
#include "tools/dat2zep/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

// A pseudo-terminal: the bar sees a terminal on `out`, the test reads what it drew from the other side.
class Pty {
 public:
  Pty() {
    int controller = -1, device = -1;
    if (openpty(&controller, &device, nullptr, nullptr, nullptr) != 0) return;
    controller_ = controller;
    out = fdopen(device, "w");
  }
  ~Pty() {
    if (out != nullptr) std::fclose(out);
    if (controller_ >= 0) ::close(controller_);
  }
  bool ok() const { return out != nullptr; }

  // Everything written so far; the device side must stay open so that reads do not end early.
  std::string drain() {
    std::string text;
    char buffer[4096];
    pollfd p{controller_, POLLIN, 0};
    while (::poll(&p, 1, 200) > 0) {
      const ssize_t n = ::read(controller_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  std::FILE* out = nullptr;

 private:
  int controller_ = -1;
};

// Redraws ten times a second over one line, coloured unless NO_COLOR is set, and a bar left unfinished
// (the run failed) ends its line so that "Error: ..." starts a line of its own.
TEST(ProgressBar, OnATerminalRedrawsOneLine) {
  struct Case {
    const char* name;
    const char* no_colour;  // nullptr: unset
    bool finish;
  };
  const Case cases[] = {
      {"coloured, finished", nullptr, true},
      {"NO_COLOR set", "1", true},
      {"NO_COLOR empty counts as unset", "", true},
      {"abandoned", nullptr, false},
  };
  const char* saved = std::getenv("NO_COLOR");
  const std::string saved_value = saved != nullptr ? saved : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.no_colour != nullptr) {
      ::setenv("NO_COLOR", c.no_colour, 1);
    } else {
      ::unsetenv("NO_COLOR");
    }
    Pty pty;
    ASSERT_TRUE(pty.ok()) << "no pseudo-terminal";
    {
      ProgressBar bar(10, pty.out);
      bar.inc(3);
      std::this_thread::sleep_for(std::chrono::milliseconds(350));
      if (c.finish) bar.finish_with_message("Done!");
    }
    const std::string drawn = pty.drain();
    const bool colour = c.no_colour == nullptr || *c.no_colour == '\0';
    std::size_t redraws = 0;
    for (std::size_t at = drawn.find("\r\x1b[2K"); at != std::string::npos; at = drawn.find("\r\x1b[2K", at + 1)) ++redraws;
    EXPECT_GE(redraws, 2u) << drawn;
    EXPECT_EQ(drawn.find("\x1b[36m") != std::string::npos, colour) << drawn;
    EXPECT_NE(drawn.find("3/10"), std::string::npos) << drawn;
    // The terminal turns each newline into CR LF; exactly one line ends either way.
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), '\n'), 1) << drawn;
    EXPECT_TRUE(drawn.ends_with("\n")) << drawn;
    if (c.finish) {
      EXPECT_NE(drawn.find("10/10 (0s) Done!"), std::string::npos) << drawn;
    } else {
      EXPECT_EQ(drawn.find("10/10"), std::string::npos) << drawn;
    }
  }
  if (saved != nullptr) {
    ::setenv("NO_COLOR", saved_value.c_str(), 1);
  } else {
    ::unsetenv("NO_COLOR");
  }
}

}  // namespace
}  // namespace qm
