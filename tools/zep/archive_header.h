// The archive's 24-byte header read on its own, so that an archive the reader refuses can still be described.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "dat/archive/zep_format.h"
#include "dat/error.h"
#include "tools/zep/positioned_file.h"

namespace qm::zep {

enum class HeaderState : std::uint8_t {
  TooShort,    // fewer than 24 bytes
  BadMagic,    // not a ZEP archive
  BadVersion,  // a ZEP archive of another version
  Unfinished,  // the writer never wrote its index (index offset 0)
  Finished,    // the header claims a finished archive (its contents are not checked here)
};

struct HeaderProbe {
  HeaderState state = HeaderState::TooShort;
  std::uint64_t file_length = 0;
  std::array<std::uint8_t, 4> magic{};
  ZepHeader header;  // meaningful from BadVersion on
};

ZepHeader decode_header(std::span<const std::uint8_t, ZepHeader::kSize> raw);

// Fails only when the file cannot be read.
DatResult<HeaderProbe> probe_header(const PositionedFile& file);

// One line about a header that is not Finished, for example "archive was never finished (...)".
std::string describe_header_problem(const HeaderProbe& probe);

// The same problem as the library's error kind (InvalidMagic, UnsupportedVersion or Corruption).
DatError header_error(const HeaderProbe& probe);

}  // namespace qm::zep
