// The classification of an archive by its header, and the words for each problem.
#include "dat/archive/zep_format.h"

#include <algorithm>

#include <fmt/format.h>

namespace qm {

// The checks run in a fixed order: length, magic, version, then index offset. Each stops at its
// first failure, so any later state implies that the earlier checks passed.
ZepHeaderProbe ZepHeaderProbe::classify(std::span<const std::uint8_t> first, std::uint64_t file_length) {
  ZepHeaderProbe probe;
  probe.file_length = file_length;
  // Both sizes are tested, because the caller passes an empty span for a file shorter than the
  // header.
  if (file_length < ZepHeader::kSize || first.size() < ZepHeader::kSize) {
    probe.state = ZepHeaderState::TooShort;
    return probe;
  }
  // The magic is copied before it is compared, so that problem() and error() can print the bytes
  // that were found.
  std::copy_n(first.begin(), probe.magic.size(), probe.magic.begin());
  if (probe.magic != kZepMagic) {
    probe.state = ZepHeaderState::BadMagic;
    return probe;
  }
  // The fixed-extent first<kSize>() needs first.size() >= kSize, which the length test above
  // established.
  probe.header = ZepHeader::decode(first.first<ZepHeader::kSize>());
  if (probe.header.version != kZepVersion) {
    probe.state = ZepHeaderState::BadVersion;
  } else if (probe.header.index_offset == 0) {
    probe.state = ZepHeaderState::Unfinished;
  } else {
    probe.state = ZepHeaderState::Finished;
  }
  return probe;
}

std::string ZepHeaderProbe::problem() const {
  switch (state) {
    case ZepHeaderState::TooShort:
      return fmt::format("not a ZEP archive: {} bytes long, shorter than the {}-byte header", file_length,
                         ZepHeader::kSize);
    case ZepHeaderState::BadMagic:
      return fmt::format("not a ZEP archive: magic is {:02X} {:02X} {:02X} {:02X}, expected 5A 45 50 00", magic[0],
                         magic[1], magic[2], magic[3]);
    case ZepHeaderState::BadVersion:
      return fmt::format("unsupported ZEP version {} (this tool reads version {})", header.version, kZepVersion);
    case ZepHeaderState::Unfinished:
      return "archive was never finished: its header has no index (index offset 0)";
    case ZepHeaderState::Finished:
      return {};
  }
  // This is reached only for a value outside the enum.
  return {};
}

DatError ZepHeaderProbe::error() const {
  switch (state) {
    case ZepHeaderState::BadMagic:
      return DatError::invalid_magic(fmt::format("expected ZEP archive magic 5A 45 50 00, found {:02X} {:02X} {:02X} {:02X}",
                                                 magic[0], magic[1], magic[2], magic[3]));
    case ZepHeaderState::BadVersion:
      return DatError::unsupported_version(header.version);
    // TooShort and Unfinished become Corruption carrying problem()'s line. Finished would also
    // land here, with empty text.
    default:
      return DatError::corruption(problem());
  }
}

}  // namespace qm
