// The motion kinematics derivation: the one archive entry that no DAT file holds.
#pragma once

#include <filesystem>
#include <span>

#include "dat/archive/zep_writer.h"
#include "dat/formats/motion_kinematics.h"
#include "tools/dat2zep/loaded_input.h"
#include "tools/dat2zep/tool_error.h"

namespace qm {

inline constexpr const char* kKinematicsNamespace = "quillmarsh/core";
inline constexpr std::uint32_t kKinematicsId = 0x4D4F544B;

// Reads the setups, motion tables and needed animations of the first input labelled "eor/portal"
// and adds the asset to the archive; does nothing without such an input. Every failure is fatal.
ToolStatus derive_motion_kinematics(std::span<const LoadedDatInput> inputs, ZepStreamWriter& writer,
                                    const std::filesystem::path& output);

// Serialises the asset and stores it under "quillmarsh/core", not marked pruned.
ToolStatus write_motion_kinematics_asset(const MotionKinematics& asset, ZepStreamWriter& writer,
                                         const std::filesystem::path& output);

}  // namespace qm
