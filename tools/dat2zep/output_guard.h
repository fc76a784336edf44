// The output path check that runs before the archive file is created: a conversion never truncates a
// game file, neither one of its inputs nor any other DAT database.
#pragma once

#include <filesystem>
#include <span>

#include "tools/dat2zep/loaded_input.h"
#include "tools/dat2zep/tool_error.h"

namespace qm {

// Refuses (Validation) an output that is the same file as an input, by device and inode, or an
// existing file with the DAT magic at its header offset. Any other existing file may be replaced.
ToolStatus check_output_path(const std::filesystem::path& output, std::span<const LoadedDatInput> inputs);

}  // namespace qm
