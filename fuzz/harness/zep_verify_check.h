// The check behind the zep_verify fuzz target: the archive verifier and the streaming payload read
// over any bytes, held to what the verifier promises. Shared with the zep tool's tests.
#pragma once

#include <string>

#include <fmt/format.h>

#include "dat/archive/zep_reader.h"
#include "fuzz/harness/checks.h"
#include "tools/zep/verify.h"

namespace qm::fuzz {

// An archive that verifies without a broken rule opens, and every entry streams to exactly its
// uncompressed size. Wherever both the stream and the whole-entry read of an entry succeed, they give
// the same bytes; a compressed entry one of them refuses, the other refuses too.
inline Verdict check_zep_verify(Input input) {
  MemFile file;
  if (!file.assign(input)) return std::nullopt;
  auto probed = ZepReader::probe(file.path());
  if (!probed) return "a memory file does not open: " + probed.error().message();
  std::uint64_t seen = 0;
  auto report = zep::verify_archive(*probed, [&](const zep::Violation& v) {
    (void)zep::format_violation(v);
    ++seen;
  });
  // Everything the verifier reads lies inside the file, and a memory file always reads.
  if (!report) return "verify fails to read a memory file: " + report.error().message();
  if (report->violations != seen) return fmt::format("{} violations counted, {} reported", report->violations, seen);
  const bool sound = report->violations == 0;

  auto zep = ZepReader::open(file.path());
  if (!zep) {
    detail::render(zep.error());
    if (sound) return "a verified archive does not open: " + zep.error().message();
    return std::nullopt;
  }
  ZepFrameDecoder decoder;
  for (std::size_t i = 0; i < zep->entries().size() && i < kMaxEntriesChecked; ++i) {
    const ZepIndexEntry& e = zep->entries()[i];
    if (e.uncompressed_size > kMaxRoundTripBytes) continue;  // bounded work per input
    Bytes streamed;
    auto stream = for_each_payload_chunk(*zep, e, decoder, [&](std::span<const std::uint8_t> chunk) -> DatStatus {
      streamed.insert(streamed.end(), chunk.begin(), chunk.end());
      return {};
    });
    if (streamed.size() > e.uncompressed_size) {
      return fmt::format("entry #{}: {} bytes streamed of {}", i, streamed.size(), e.uncompressed_size);
    }
    auto whole = zep->read(e);
    if (!stream) detail::render(stream.error());
    if (!whole) detail::render(whole.error());
    if (sound && (!stream || !whole)) {
      return fmt::format("entry #{} of a verified archive does not read: {}", i,
                         (!stream ? stream.error() : whole.error()).message());
    }
    if (stream && streamed.size() != e.uncompressed_size) {
      return fmt::format("entry #{}: stream ended after {} bytes of {}", i, streamed.size(), e.uncompressed_size);
    }
    if (e.compressed() && stream.has_value() != whole.has_value()) {
      return fmt::format("entry #{}: the stream {} a frame the whole-entry read {}", i,
                         stream ? "accepts" : "refuses", whole ? "accepts" : "refuses");
    }
    if (stream && whole && *whole != streamed) return fmt::format("entry #{}: stream and whole read differ", i);
  }
  return std::nullopt;
}

}  // namespace qm::fuzz
