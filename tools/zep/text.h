// How labels, entry keys and paths read from an archive are shown on a terminal and in JSON.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "dat/namespace.h"

namespace qm::zep {

// A label as it is when it is plain printable UTF-8 without spaces, quotes or backslashes; otherwise in
// double quotes, with control characters and bytes that are not UTF-8 escaped as \xNN.
std::string display_label(std::string_view label);

// "<label>:0x%08X".
std::string entry_key(const ResourceNamespace& ns, std::uint32_t file_id);

// A JSON string literal. Bytes that are not UTF-8 become \u00NN, the code point of the same value.
std::string json_string(std::string_view text);

// "1 byte", "2 bytes": a count with its noun, made plural by an "s" when it is not 1.
std::string counted(std::uint64_t n, std::string_view noun);
std::string counted(std::uint64_t n, std::string_view noun, std::string_view plural);

// A path in double quotes with backslash escapes.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace qm::zep
