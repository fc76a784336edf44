// zep extract: every entry to DIR/NS/0x%08X.bin, never outside DIR.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::zep {

// The directory names under DIR that a namespace label maps to ("eor/portal" gives "eor", "portal"), or
// nullopt when the label is empty, absolute, or has an empty, "." or ".." component.
std::optional<std::vector<std::string>> label_directories(std::string_view label);

// Entries whose label would leave DIR, or whose payload is damaged, are reported and skipped (a partly
// written file is removed); the rest are written. Directories are entered without following symbolic
// links, so a link planted inside DIR cannot redirect a write either.
int run_extract(const std::filesystem::path& path, const std::filesystem::path& dir, std::FILE* out,
                std::FILE* err);

}  // namespace qm::zep
