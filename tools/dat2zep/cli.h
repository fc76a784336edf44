// The command line of dat2zep.
#pragma once

#include <variant>

#include "tools/dat2zep/options.h"

namespace qm {

inline constexpr const char* kToolName = "quillmarsh-tools";
inline constexpr const char* kToolVersion = "0.1.0";

// The options to run with, or the exit status when parsing ends the program (help and version: 0,
// command-line errors: 2, their text already printed).
std::variant<Dat2ZepOptions, int> parse_command_line(int argc, const char* const* argv);

}  // namespace qm
