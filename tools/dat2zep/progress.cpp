// Progress bar rendering and its redraw thread.
#include "tools/dat2zep/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

namespace qm {

namespace {

constexpr std::size_t kBarWidth = 40;
constexpr const char* kSpinner[] = {"⠁", "⠂", "⠄", "⡀", "⢀", "⠠", "⠐", "⠈"};

// Hours do not wrap; for example, 3725 seconds gives 01:02:05.
std::string elapsed_precise(std::chrono::steady_clock::duration d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
}

std::string human_duration(double seconds) {
  // The value is truncated to whole units: 90 seconds shows "1m" and 3599 seconds shows "59m".
  if (seconds < 60) return fmt::format("{}s", static_cast<long long>(seconds));
  if (seconds < 3600) return fmt::format("{}m", static_cast<long long>(seconds / 60));
  return fmt::format("{}h", static_cast<long long>(seconds / 3600));
}

std::string paint(const std::string& text, const char* code, bool colour) {
  // Each piece gets its own ANSI colour code and a reset, so the colours do not leak into the text
  // that follows.
  return colour ? fmt::format("\x1b[{}m{}\x1b[0m", code, text) : text;
}

}  // namespace

ProgressBar::ProgressBar(std::uint64_t length, std::FILE* out)
    : length_(length), out_(out), start_(std::chrono::steady_clock::now()) {
  // Only a terminal gets a redraw thread and colour; a file or pipe receives only the final line.
  interactive_ = ::isatty(::fileno(out_)) != 0;
  const char* no_colour = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as unset.
  colour_ = interactive_ && (no_colour == nullptr || *no_colour == '\0');
  if (interactive_) {
    // The ticker holds mutex_ while drawing and releases it only while waiting, which keeps draw's
    // precondition true. stop_ticker's notify wakes it at once instead of after up to 100 ms.
    ticker_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      while (!stopping_) {
        draw("");
        wake_.wait_for(lock, std::chrono::milliseconds(100));
      }
    });
  }
}

ProgressBar::~ProgressBar() {
  // This is read before stop_ticker, because joinable is false once the thread has been joined.
  const bool drawn = ticker_.joinable();
  stop_ticker();
  // An abandoned bar (the run failed) leaves its line; end it so that the error starts a line of its own.
  if (drawn && !finished_) {
    std::fputs("\n", out_);
    std::fflush(out_);
  }
}

void ProgressBar::stop_ticker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

// REQUIRES: mutex_ held.
void ProgressBar::draw(const std::string& message) {
  const std::string line =
      render(position(), std::chrono::steady_clock::now() - start_, message, colour_, tick_++);
  // \r returns to the start of the line and ESC[2K clears it, so each redraw overwrites the
  // previous one.
  std::fputs(("\r\x1b[2K" + line).c_str(), out_);
  std::fflush(out_);
}

void ProgressBar::finish_with_message(const std::string& message) {
  // The ticker is stopped first, so its last draw cannot land after the final line.
  stop_ticker();
  finished_ = true;
  position_.store(length_, std::memory_order_relaxed);
  const std::string line = render(length_, std::chrono::steady_clock::now() - start_, message, colour_, tick_);
  // Off a terminal nothing was drawn before, so no clear sequence is written; the newline ends the
  // only line.
  std::fputs(((interactive_ ? "\r\x1b[2K" : "") + line + "\n").c_str(), out_);
  std::fflush(out_);
}

std::string ProgressBar::render(std::uint64_t pos, std::chrono::steady_clock::duration elapsed,
                                const std::string& message, bool colour, std::size_t tick) const {
  // Positions beyond the length are clamped to it.
  const std::uint64_t shown = std::min(pos, length_);
  const std::size_t filled =
      length_ == 0 ? kBarWidth : static_cast<std::size_t>(shown * kBarWidth / length_);
  std::string done(filled, '#');
  std::string rest;
  // A full bar has no '>' and no '-'.
  if (filled < kBarWidth) {
    done += '>';
    rest.assign(kBarWidth - filled - 1, '-');
  }
  const double secs = std::chrono::duration<double>(elapsed).count();
  // The ETA extrapolates the average rate so far: 2 of 8 after 3725 s gives 3725 * 6 / 2 = 11175
  // s, shown as "3h". No progress yet shows 0s.
  const double eta = shown == 0 ? 0.0 : secs * static_cast<double>(length_ - shown) / static_cast<double>(shown);
  const bool finished = shown >= length_;
  // A finished bar shows a blank where the spinner would be.
  const std::string spinner = finished ? " " : kSpinner[tick % std::size(kSpinner)];
  return fmt::format("{} [{}] [{}{}] {}/{} ({}) {}", paint(spinner, "32", colour), elapsed_precise(elapsed),
                     paint(done, "36", colour), paint(rest, "34", colour), shown, length_, human_duration(eta),
                     message);
}

}  // namespace qm
