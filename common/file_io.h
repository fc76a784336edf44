// Owned file descriptors and the loops that read or write a whole range through them.
//
// The loops retry EINTR and continue short transfers, so that callers see only "all of it", "the
// file ended first" or the errno that stopped them; each caller maps those onto its own errors.
#pragma once

#include <sys/stat.h>
#include <sys/uio.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <utility>

namespace qm {

// A file descriptor closed when its owner goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  // open(2) with EINTR retried; the errno on failure.
  static std::expected<UniqueFd, int> open(const std::filesystem::path& path, int flags, mode_t mode = 0);

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes and drops any error: for paths that already failed.
  void reset();
  // Closes now and returns 0 or the errno of close(2), where a delayed write error surfaces.
  int close();

 private:
  int fd_ = -1;
};

// fstat(2): the status, or the errno.
std::expected<struct stat, int> file_status(int fd);

// Fills `out` from `offset` with pread(2). The count read: all of `out`, or fewer when the file ends
// first; or the errno that stopped the read.
std::expected<std::size_t, int> read_full_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset);
// The same over scattered buffers with preadv(2); `iov` is consumed (advanced past what was read).
std::expected<std::size_t, int> read_full_at(int fd, iovec* iov, int count, std::uint64_t offset);

// Why write_full_at stopped before the end.
struct WriteFailure {
  std::size_t written = 0;  // bytes that did reach the file
  int error = 0;            // errno, or 0 when a write took no bytes
};

// Writes all of `bytes` at `offset` with pwrite(2).
std::expected<void, WriteFailure> write_full_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset);

}  // namespace qm
