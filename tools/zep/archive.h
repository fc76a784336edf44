// An archive opened for the commands: its index through ZepReader, its payloads through positioned reads.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "dat/archive/zep_reader.h"
#include "dat/error.h"
#include "tools/zep/positioned_file.h"

namespace qm::zep {

// Exit statuses of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitDamaged = 1;  // damaged, unfinished or unreadable archive, or any failure
inline constexpr int kExitUsage = 2;

struct OpenedArchive {
  ZepReader reader;
  PositionedFile file;  // payloads are streamed from here, one entry at a time
};

// Refuses what ZepReader refuses; an unfinished archive is described as such.
DatResult<OpenedArchive> open_archive(const std::filesystem::path& path);

// "zep <command>: "<path>": <message>" on `err`.
void print_failure(std::FILE* err, std::string_view command, const std::filesystem::path& path,
                   std::string_view message);

}  // namespace qm::zep
