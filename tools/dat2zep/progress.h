// ProgressBar: a small thread-safe terminal progress bar with a fixed template.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace qm {

// Renders "{spinner} [{elapsed}] [{bar:40}] {pos}/{len} ({eta}) {msg}" with the characters "#>-".
// Redraws about ten times a second from its own thread, and only when the output is a terminal
// (coloured there unless NO_COLOR is set). The final line is printed in every case.
class ProgressBar {
 public:
  ProgressBar(std::uint64_t length, std::FILE* out);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar();

  // Safe from any thread.
  void inc(std::uint64_t delta = 1) { position_.fetch_add(delta, std::memory_order_relaxed); }
  std::uint64_t position() const { return position_.load(std::memory_order_relaxed); }
  std::uint64_t length() const { return length_; }

  // Sets the position to the length and prints the final line with `message`.
  void finish_with_message(const std::string& message);

  // One rendered line, without colours when `colour` is false.
  std::string render(std::uint64_t position, std::chrono::steady_clock::duration elapsed, const std::string& message,
                     bool colour, std::size_t tick) const;

 private:
  void stop_ticker();
  void draw(const std::string& message);

  std::uint64_t length_;
  std::FILE* out_;
  bool interactive_ = false;
  bool colour_ = false;
  std::chrono::steady_clock::time_point start_;
  std::atomic<std::uint64_t> position_{0};
  std::size_t tick_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool finished_ = false;
  std::thread ticker_;
};

}  // namespace qm
