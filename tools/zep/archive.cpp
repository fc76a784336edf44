// Opening an archive for reading, with the header problem named when the reader refuses it.
#include "tools/zep/archive.h"

#include <fmt/format.h>

#include "tools/zep/archive_header.h"
#include "tools/zep/text.h"

namespace qm::zep {

DatResult<OpenedArchive> open_archive(const std::filesystem::path& path) {
  auto file = PositionedFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto probe = probe_header(*file);
  if (!probe) return std::unexpected(std::move(probe.error()));
  if (probe->state != HeaderState::Finished) {
    return std::unexpected(header_error(*probe));
  }
  auto reader = ZepReader::open(path);
  if (!reader) return std::unexpected(std::move(reader.error()));
  return OpenedArchive{std::move(*reader), std::move(*file)};
}

void print_failure(std::FILE* err, std::string_view command, const std::filesystem::path& path,
                   std::string_view message) {
  fmt::print(err, "zep {}: {}: {}\n", command, quoted_path(path), message);
}

}  // namespace qm::zep
