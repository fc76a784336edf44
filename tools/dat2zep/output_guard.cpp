// Output path check against the inputs and against existing DAT databases.
#include "tools/dat2zep/output_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

#include "dat/database.h"

namespace qm {

namespace {

// Whatever its block size or dataset (portal, cell, high-resolution, language), a DAT carries its
// magic at the same header offset.
bool has_dat_magic(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::uint32_t magic = 0;
  const ssize_t n = ::pread(fd, &magic, sizeof magic, static_cast<off_t>(DatHeader::kFileOffset));
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof magic) && magic == kDatMagic;
}

}  // namespace

ToolStatus check_output_path(const std::filesystem::path& output, std::span<const LoadedDatInput> inputs) {
  // stat follows symlinks: what counts is the file that creating the output would truncate.
  struct stat st {};
  if (::stat(output.c_str(), &st) != 0) return {};  // nothing there yet, or nothing we can reach
  const FileIdentity target{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  for (const LoadedDatInput& input : inputs) {
    if (input.database.identity() == target) {
      return std::unexpected(ToolError::validation(fmt::format(
          "output {} is the same file as input {}; writing the archive would overwrite it", output.string(),
          input.path.string())));
    }
  }
  if (S_ISREG(st.st_mode) && has_dat_magic(output)) {
    return std::unexpected(ToolError::validation(fmt::format(
        "output {} is an existing DAT database; refusing to overwrite it (was the output path forgotten?)",
        output.string())));
  }
  return {};
}

}  // namespace qm
