// An archive opened for the commands, through the library's ZepReader alone.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "dat/archive/zep_reader.h"
#include "dat/error.h"

namespace qm::zep {

// Exit statuses of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitDamaged = 1;  // damaged, unfinished or unreadable archive, or any failure
inline constexpr int kExitUsage = 2;

struct OpenedArchive {
  ZepReader reader;  // index loaded; payloads are streamed from it one entry at a time
};

// Refuses what ZepReader::open refuses; an unfinished archive is described as such.
DatResult<OpenedArchive> open_archive(const std::filesystem::path& path);

// "zep <command>: "<path>": <message>" on `err`.
void print_failure(std::FILE* err, std::string_view command, const std::filesystem::path& path,
                   std::string_view message);

}  // namespace qm::zep
