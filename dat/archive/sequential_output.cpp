// SequentialOutput: whole aligned blocks to an I/O thread (direct I/O where allowed), the rest buffered.
#include "dat/archive/sequential_output.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/file_io.h"
#include "common/try.h"

namespace qm {

namespace {

// Direct I/O wants buffer addresses, file offsets and lengths aligned to the device's logical
// block; 4 KiB covers the devices in use. Blocks are large so that the device sees few requests.
constexpr std::size_t kAlign = 4096;
constexpr std::size_t kBlockSize = std::size_t{2} << 20;
static_assert(kBlockSize % kAlign == 0, "whole blocks go out with direct I/O");
// One block filling while the others are written; more would only add memory.
constexpr std::size_t kBlocks = 3;

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using Block = std::unique_ptr<std::uint8_t, FreeDeleter>;

// The transparent huge page of x86-64 and of 4 KiB-page arm64 kernels.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
static_assert(kBlockSize % kHugePage == 0, "a block is a whole number of huge pages");

// Aligned to a huge page and backed by huge pages where the system offers them: pinning the buffer
// for each direct write then costs kBlockSize / kHugePage pages, not one per 4 KiB.
Block allocate_block() {
  Block block(static_cast<std::uint8_t*>(std::aligned_alloc(kHugePage, kBlockSize)));
  if (block) (void)::madvise(block.get(), kBlockSize, MADV_HUGEPAGE);
  return block;
}

bool set_direct(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, on ? (flags | O_DIRECT) : (flags & ~O_DIRECT)) == 0;
}

}  // namespace

struct SequentialOutput::State {
  struct Job {
    Block block;
    std::uint64_t offset;
    std::size_t size;
  };

  UniqueFd fd;
  std::atomic<bool> direct{false};
  std::uint64_t position = 0;     // bytes appended
  std::uint64_t block_start = 0;  // file offset of `current`
  std::size_t fill = 0;           // bytes of `current` in use
  std::size_t head_size = 0;      // bytes create() wrote at once
  Block current;
  std::size_t allocated = 0;

  std::mutex mutex;
  std::condition_variable job_ready;
  std::condition_variable job_done;
  std::deque<Job> jobs;
  std::vector<Block> spare;
  bool busy = false;
  bool stopping = false;
  std::optional<DatError> error;  // the first failed write; sticky
  std::thread writer;

  ~State() { stop(); }

  void stop() {
    if (!writer.joinable()) return;
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    job_ready.notify_all();
    writer.join();
  }

  // Writes one range at `offset`, leaving direct I/O for good when the file system refuses it for
  // the rest of this range (an alignment it wants larger than ours, or a short write that broke ours).
  std::optional<DatError> write_range(const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    for (;;) {
      auto written = write_full_at(fd.get(), {data + done, size - done}, offset + done);
      if (written) return std::nullopt;
      done += written.error().written;
      const int err = written.error().error;
      if ((err == EINVAL || err == EOPNOTSUPP) && direct.load() && set_direct(fd.get(), false)) {
        direct.store(false);
        continue;
      }
      return DatError::io(write_failure_error(written.error()));
    }
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      job_ready.wait(lock, [this] { return stopping || !jobs.empty(); });
      if (jobs.empty()) return;
      Job job = std::move(jobs.front());
      jobs.pop_front();
      busy = true;
      const bool skip = error.has_value();
      lock.unlock();
      std::optional<DatError> failed;
      if (!skip) failed = write_range(job.block.get(), job.size, job.offset);
      lock.lock();
      if (failed && !error) error = std::move(failed);
      busy = false;
      spare.push_back(std::move(job.block));
      job_done.notify_all();
    }
  }

  // A write of any alignment: through the page cache, direct I/O resuming afterwards. The kernel
  // keeps the two coherent when a later direct write covers the same range.
  std::optional<DatError> write_buffered(const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    const bool was_direct = direct.load();
    if (was_direct) {
      if (!set_direct(fd.get(), false)) return DatError::io(IoError::from_errno(errno));
      direct.store(false);
    }
    auto failed = write_range(data, size, offset);
    if (was_direct && set_direct(fd.get(), true)) direct.store(true);
    return failed;
  }

  // Keeps the first failure of a write from this thread, as the I/O thread does its own.
  DatStatus settle(std::optional<DatError> failed) {
    if (!failed) return {};
    std::lock_guard lock(mutex);
    if (!error) error = *failed;
    return std::unexpected(std::move(*failed));
  }

  // Queues the full current block and takes an empty one.
  DatStatus hand_over() {
    std::unique_lock lock(mutex);
    if (error) return std::unexpected(*error);
    if (!writer.joinable()) writer = std::thread([this] { run(); });
    jobs.push_back({std::move(current), block_start, fill});
    job_ready.notify_one();
    block_start += fill;
    fill = 0;
    if (spare.empty() && allocated < kBlocks) {
      current = allocate_block();
      if (!current) return std::unexpected(DatError::other("out of memory for the output buffers"));
      ++allocated;
      return {};
    }
    job_done.wait(lock, [this] { return !spare.empty(); });
    current = std::move(spare.back());
    spare.pop_back();
    return {};
  }

  // Waits for the queued blocks, then writes the open one's bytes: the file then holds all appended.
  DatStatus write_all() {
    {
      std::unique_lock lock(mutex);
      job_done.wait(lock, [this] { return jobs.empty() && !busy; });
      if (error) return std::unexpected(*error);
    }
    if (fill == 0) return {};
    return settle(write_buffered(current.get(), fill, block_start));
  }

  // Writes what is left and closes; the first error wins.
  DatStatus end(DatStatus st) {
    stop();
    const int err = fd.close();
    if (st && err != 0) return std::unexpected(DatError::io(IoError::from_errno(err)));
    return st;
  }
};

SequentialOutput::SequentialOutput(std::unique_ptr<State> state) : state_(std::move(state)) {}
SequentialOutput::SequentialOutput(SequentialOutput&&) noexcept = default;
SequentialOutput& SequentialOutput::operator=(SequentialOutput&&) noexcept = default;

SequentialOutput::~SequentialOutput() {
  if (is_open()) (void)state_->end(state_->write_all());
}

DatResult<SequentialOutput> SequentialOutput::create(const std::filesystem::path& path, std::span<const std::uint8_t> head,
                                                     Mode mode) {
  if (head.size() > kBlockSize) return std::unexpected(DatError::other("head longer than an output block"));
  auto fd = UniqueFd::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!fd) return std::unexpected(DatError::io(IoError::from_errno(fd.error())));
  auto state = std::make_unique<State>();
  state->fd = std::move(*fd);
  state->current = allocate_block();
  if (!state->current) return std::unexpected(DatError::other("out of memory for the output buffers"));
  state->allocated = 1;
  // Before direct I/O is on, so that any alignment goes.
  if (auto failed = state->write_range(head.data(), head.size(), 0)) {
    return std::unexpected(failed->kind() == DatError::Kind::Io ? DatError::write(failed->io_error()) : std::move(*failed));
  }
  if (!head.empty()) std::memcpy(state->current.get(), head.data(), head.size());
  state->fill = state->position = state->head_size = head.size();
  // Only regular files: devices and pipes keep their own semantics.
  struct stat st {};
  if (mode == Mode::Auto && ::fstat(state->fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    state->direct.store(set_direct(state->fd.get(), true));
  }
  return SequentialOutput(std::move(state));
}

DatStatus SequentialOutput::append(std::span<const std::uint8_t> bytes) {
  State& s = *state_;
  if (!s.fd.valid()) return std::unexpected(DatError::other("output file already closed"));
  while (!bytes.empty()) {
    const std::size_t n = std::min(kBlockSize - s.fill, bytes.size());
    // A plain copy: stores that bypass the caches measured no faster (CPU time within 2%, either
    // way, over 100 MB and 420 MB conversions).
    std::memcpy(s.current.get() + s.fill, bytes.data(), n);
    s.fill += n;
    s.position += n;
    bytes = bytes.subspan(n);
    if (s.fill == kBlockSize) {
      if (auto st = s.hand_over(); !st) return st;
    }
  }
  return {};
}

DatStatus SequentialOutput::finish(std::span<const std::uint8_t> head) {
  State& s = *state_;
  if (!s.fd.valid()) return std::unexpected(DatError::other("output file already closed"));
  if (head.size() > s.head_size) {
    return s.end(std::unexpected(DatError::other("final head longer than the one the file began with")));
  }
  DatStatus st = s.write_all();
  // After every block: the head's block may have gone out whole, after create() wrote the first head.
  if (st) {
    if (auto failed = s.settle(s.write_buffered(head.data(), head.size(), 0)); !failed) {
      st = std::unexpected(DatError::write(failed.error().io_error()));
    }
  }
  return s.end(std::move(st));
}

std::uint64_t SequentialOutput::position() const { return state_->position; }
bool SequentialOutput::is_open() const { return state_ && state_->fd.valid(); }
bool SequentialOutput::direct() const { return state_->direct.load(); }

}  // namespace qm
