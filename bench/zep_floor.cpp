// The floor of a conversion: every payload of an archive compressed alone, as its own level-3 frame,
// from memory on a thread pool, with the call the writer makes. No I/O is timed; bench/run.sh sets
// dat2zep's wall time beside this one.
//
// Usage: zep_floor ARCHIVE [THREADS]   (THREADS 0 or absent: all cores)
// Prints one line: wall seconds, CPU seconds, system seconds, entries, payload bytes, stored bytes.
#include <sys/resource.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>

#include "dat/archive/zep_format.h"
#include "dat/archive/zep_reader.h"

namespace {

struct Cctx {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  std::vector<std::uint8_t> scratch;
  Cctx() = default;
  Cctx(const Cctx&) : Cctx() {}
  Cctx& operator=(const Cctx&) = delete;
  ~Cctx() { ZSTD_freeCCtx(cctx); }
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: zep_floor ARCHIVE [THREADS]\n");
    return 2;
  }
  const int threads = argc == 3 ? std::atoi(argv[2]) : 0;
  std::optional<tbb::global_control> limit;
  if (threads > 0) limit.emplace(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));

  auto reader = qm::ZepReader::open(argv[1]);
  if (!reader) {
    fmt::print(stderr, "zep_floor: {}\n", reader.error().message());
    return 1;
  }
  // Payloads in the order they were written, back to back in one buffer.
  std::vector<qm::ZepIndexEntry> entries(reader->entries().begin(), reader->entries().end());
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
  std::vector<std::size_t> starts{0};
  for (const auto& e : entries) starts.push_back(starts.back() + e.uncompressed_size);
  std::vector<std::uint8_t> payloads(starts.back());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto bytes = reader->read(entries[i]);
    if (!bytes) {
      fmt::print(stderr, "zep_floor: {}\n", bytes.error().message());
      return 1;
    }
    std::copy(bytes->begin(), bytes->end(), payloads.begin() + static_cast<std::ptrdiff_t>(starts[i]));
  }

  tbb::enumerable_thread_specific<Cctx> contexts;
  std::atomic<std::uint64_t> stored{0};
  // Start every worker and its context before the clock, as a conversion's pool is warm by then.
  tbb::parallel_for(std::size_t{0}, std::size_t{64}, [&](std::size_t) { (void)contexts.local(); });

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, entries.size(), 16), [&](const tbb::blocked_range<std::size_t>& r) {
    Cctx& c = contexts.local();
    std::uint64_t sum = 0;
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      const std::size_t size = starts[i + 1] - starts[i];
      const std::size_t bound = ZSTD_compressBound(size);
      if (c.scratch.size() < bound) c.scratch.resize(bound);
      const std::size_t n = ZSTD_compressCCtx(c.cctx, c.scratch.data(), bound, payloads.data() + starts[i], size,
                                              qm::kZepCompressionLevel);
      sum += ZSTD_isError(n) || n >= size ? size : n;
    }
    stored.fetch_add(sum, std::memory_order_relaxed);
  });
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const double user = seconds(after.ru_utime) - seconds(before.ru_utime);
  const double sys = seconds(after.ru_stime) - seconds(before.ru_stime);
  fmt::print("{:.3f} {:.3f} {:.3f} {} {} {}\n", wall, user + sys, sys, entries.size(), payloads.size(), stored.load());
  return 0;
}
