// The positioned read and write loops and the descriptor owner.
#include "common/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qm {

std::expected<UniqueFd, int> UniqueFd::open(const std::filesystem::path& path, int flags, mode_t mode) {
  int fd = -1;
  do {
    // Retried on EINTR, so a signal arriving during a blocking open is not reported as a failure.
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

void UniqueFd::reset() {
  // Any close error is dropped, and the descriptor is marked closed either way.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int UniqueFd::close() {
  if (fd_ < 0) return EBADF;
  // Cleared before close returns, so a failing close is never retried on a number the system may
  // have reused.
  return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

std::expected<struct stat, int> file_status(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  return st;
}

std::expected<std::size_t, int> read_full_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // A zero-byte read is the end of the file: the short count is returned, e.g. 8 bytes asked at
    // offset 6 of a 10-byte file gives 4.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::expected<std::size_t, int> read_full_at(int fd, iovec* iov, int count, std::uint64_t offset) {
  std::size_t done = 0;
  while (count > 0) {
    const ssize_t n = ::preadv(fd, iov, count, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    auto left = static_cast<std::size_t>(n);
    // Skips buffers filled completely: 5 bytes read into buffers of 3 and 9 drops the first and
    // leaves 2 for the second.
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      // Moves the partly filled buffer past what it received, so the next preadv resumes exactly
      // there; the 9-byte buffer becomes 7 bytes from its third.
      iov->iov_base = static_cast<std::uint8_t*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return done;
}

std::expected<void, WriteFailure> write_full_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(WriteFailure{done, errno});
    }
    // A write of zero bytes would loop forever, so it stops with error 0 and the count that did
    // land.
    if (n == 0) return std::unexpected(WriteFailure{done, 0});
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace qm
