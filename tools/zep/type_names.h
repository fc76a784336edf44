// Names of the archive's file type codes, and the parser for a type given on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::zep {

// The name of a code that has one ("GfxObj", "MotionKinematics", ...); empty otherwise.
std::string_view type_name(std::uint32_t code);

// "0x%08X" followed by the name when there is one.
std::string describe_type(std::uint32_t code);

// A code as "0x"-prefixed hexadecimal, decimal, or a name (any letter case).
std::optional<std::uint32_t> parse_type(std::string_view text);

}  // namespace qm::zep
