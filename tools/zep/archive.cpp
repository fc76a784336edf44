// Opening an archive for the commands, and the one form of their failure lines.
#include "tools/zep/archive.h"

#include <fmt/format.h>

#include "tools/zep/text.h"

namespace qm::zep {

DatResult<OpenedArchive> open_archive(const std::filesystem::path& path) {
  auto reader = ZepReader::open(path);
  if (!reader) return std::unexpected(std::move(reader.error()));
  return OpenedArchive{std::move(*reader)};
}

void print_failure(std::FILE* err, std::string_view command, const std::filesystem::path& path,
                   std::string_view message) {
  fmt::print(err, "zep {}: {}: {}\n", command, quoted_path(path), message);
}

}  // namespace qm::zep
