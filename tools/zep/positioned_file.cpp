// Positioned reads over one open file descriptor.
#include "tools/zep/positioned_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qm::zep {

// O_CLOEXEC keeps the descriptor out of any program this process starts.
DatResult<PositionedFile> PositionedFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(DatError::path_error(path.string(), IoError::from_errno(errno)));
  struct stat st {};
  // Only regular files are accepted; a directory reports EISDIR, and other failures use errno, or
  // EINVAL when errno is 0.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : (errno != 0 ? errno : EINVAL);
    ::close(fd);
    return std::unexpected(DatError::path_error(path.string(), IoError::from_errno(err)));
  }
  // The length is captured once at open; later growth of the file is not seen by length().
  return PositionedFile(fd, static_cast<std::uint64_t>(st.st_size));
}

// The source is left holding -1, so its destructor closes nothing.
PositionedFile::PositionedFile(PositionedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), length_(other.length_) {}

// Any descriptor already held is closed before the other's is taken, so none is leaked.
PositionedFile& PositionedFile::operator=(PositionedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    length_ = other.length_;
  }
  return *this;
}

PositionedFile::~PositionedFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Loops because pread may return fewer bytes than asked for; EINTR retries, and a 0 return means
// the file ended before out was filled.
DatStatus PositionedFile::read_at(std::span<std::uint8_t> out, std::uint64_t offset) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(DatError::io(IoError::from_errno(errno)));
    }
    if (n == 0) return std::unexpected(DatError::io(IoError::end_of_data()));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace qm::zep
