// zep show: records as the library parses them, as text for people or JSON lines for programs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/zep/cat.h"

namespace qm::zep {

struct ShowOptions {
  std::vector<EntryRef> refs;
  // Every entry of a kind show decodes, narrowed by the two filters; refs are then ignored.
  bool all = false;
  std::optional<std::string> ns;
  std::optional<std::uint32_t> file_type;
  // One JSON object per record and line.
  bool json = false;
};

// Exit 1 when an entry is missing, of a kind show does not decode, or does not parse; every other
// record is still shown. With `all`, records that do not parse are shown with their error.
int run_show(const std::filesystem::path& path, const ShowOptions& options, std::FILE* out, std::FILE* err);

}  // namespace qm::zep
