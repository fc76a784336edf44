// The conversion driver: loads and labels the inputs, runs the pipeline, and finishes the archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tools/dat2zep/loaded_input.h"
#include "tools/dat2zep/options.h"
#include "tools/dat2zep/tool_error.h"

namespace qm {

inline constexpr std::size_t kChunkSize = 256;

// Creates the output's parent directory, then converts.
ToolStatus run(const Dat2ZepOptions& options);

ToolStatus process_inputs_with_boot_landblock(std::span<const DatInputSpec> inputs, const std::filesystem::path& output,
                                              ArchiveProfile profile, std::uint32_t boot_landblock);

// The label of an input without an explicit one: by header, then by file name.
std::string infer_namespace(const DatHeader& header, const std::filesystem::path& path);

}  // namespace qm
