// The driver's view of the command line: profiles, input specifications and options.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

enum class ArchiveProfile : std::uint8_t { Pruned = 0, Full = 1, Micro = 2, Boot = 3 };

// "Pruned", "Full", "Micro" or "Boot".
std::string_view profile_name(ArchiveProfile profile);
// Exact, case-sensitive command-line text.
std::optional<ArchiveProfile> profile_from_text(std::string_view text);

// One positional input as written: "namespace=path" or a bare path.
struct InputArg {
  std::optional<std::string> ns;
  std::string path;

  static InputArg parse(std::string_view text);
};

struct DatInputSpec {
  std::filesystem::path path;
  std::optional<std::string> ns;
};

struct Dat2ZepOptions {
  std::vector<DatInputSpec> inputs;
  std::filesystem::path output;
  std::uint32_t boot_landblock = 0xA9B4;
  ArchiveProfile profile = ArchiveProfile::Full;
  unsigned threads = 0;  // 0: all cores
};

// Strict UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool is_valid_utf8(std::string_view s);

// Hexadecimal u32, with or without a 0x prefix; the error is the full message shown to the user.
std::expected<std::uint32_t, std::string> parse_boot_landblock(std::string_view text);

}  // namespace qm
