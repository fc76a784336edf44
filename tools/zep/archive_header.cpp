// Header decoding and the classification of an archive by its header alone.
#include "tools/zep/archive_header.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/byte_reader.h"

namespace qm::zep {

// Reads the fields that follow the magic, in order: version and entry count as 32-bit values, the
// index offset as 64 bits, then the namespace table size. The reads go unchecked because the span
// always holds a whole ZepHeader::kSize header.
ZepHeader decode_header(std::span<const std::uint8_t, ZepHeader::kSize> raw) {
  ByteReader r(std::span<const std::uint8_t>(raw).subspan(kZepMagic.size()));
  ZepHeader h;
  h.version = *r.u32();
  h.entry_count = *r.u32();
  h.index_offset = *r.u64();
  h.namespace_table_size = *r.u32();
  return h;
}

// Checks run in a fixed order, and the first that fails sets the state. A length below the header
// size stops before any read, so read_at never asks for bytes past the end. The magic is copied
// before it is compared, so a BadMagic probe can still show it. The header is decoded only once
// the magic matches, so a wrong-version file whose index offset is 0 reports BadVersion, not
// Unfinished.
DatResult<HeaderProbe> probe_header(const PositionedFile& file) {
  HeaderProbe probe;
  probe.file_length = file.length();
  if (probe.file_length < ZepHeader::kSize) {
    probe.state = HeaderState::TooShort;
    return probe;
  }
  std::array<std::uint8_t, ZepHeader::kSize> raw{};
  if (auto ok = file.read_at(raw, 0); !ok) return std::unexpected(std::move(ok.error()));
  std::copy_n(raw.begin(), probe.magic.size(), probe.magic.begin());
  if (probe.magic != kZepMagic) {
    probe.state = HeaderState::BadMagic;
    return probe;
  }
  probe.header = decode_header(raw);
  if (probe.header.version != kZepVersion) {
    probe.state = HeaderState::BadVersion;
  } else if (probe.header.index_offset == 0) {
    probe.state = HeaderState::Unfinished;
  } else {
    probe.state = HeaderState::Finished;
  }
  return probe;
}

// For example, a 10-byte file gives "not a ZEP archive: 10 bytes long, shorter than the 24-byte
// header". The return after the switch covers values outside the enum.
std::string describe_header_problem(const HeaderProbe& probe) {
  switch (probe.state) {
    case HeaderState::TooShort:
      return fmt::format("not a ZEP archive: {} bytes long, shorter than the {}-byte header", probe.file_length,
                         ZepHeader::kSize);
    case HeaderState::BadMagic:
      return fmt::format("not a ZEP archive: magic is {:02X} {:02X} {:02X} {:02X}, expected 5A 45 50 00",
                         probe.magic[0], probe.magic[1], probe.magic[2], probe.magic[3]);
    case HeaderState::BadVersion:
      return fmt::format("unsupported ZEP version {} (this tool reads version {})", probe.header.version,
                         kZepVersion);
    case HeaderState::Unfinished:
      return "archive was never finished: its header has no index (index offset 0)";
    case HeaderState::Finished:
      return {};
  }
  return {};
}

DatError header_error(const HeaderProbe& probe) {
  switch (probe.state) {
    case HeaderState::BadMagic:
      return DatError::invalid_magic(fmt::format("expected ZEP archive magic 5A 45 50 00, found {:02X} {:02X} {:02X} {:02X}",
                                                 probe.magic[0], probe.magic[1], probe.magic[2], probe.magic[3]));
    case HeaderState::BadVersion:
      return DatError::unsupported_version(probe.header.version);
    // TooShort and Unfinished take this branch and reuse the one-line description as the message.
    default:
      return DatError::corruption(describe_header_problem(probe));
  }
}

}  // namespace qm::zep
