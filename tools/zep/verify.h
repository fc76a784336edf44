// zep verify: every structural promise of an archive checked over the reader's positioned reads, each broken one named.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dat/error.h"
#include "dat/archive/zep_reader.h"

namespace qm::zep {

// The names under which broken promises are reported.
namespace check {
inline constexpr std::string_view kHeader = "header";                    // shorter than the header
inline constexpr std::string_view kMagic = "magic";                      // not "ZEP\0"
inline constexpr std::string_view kVersion = "version";                  // not version 2
inline constexpr std::string_view kUnfinished = "unfinished";            // index offset 0
inline constexpr std::string_view kIndexBounds = "index-bounds";         // index not inside the file
inline constexpr std::string_view kTrailingBytes = "trailing-bytes";     // bytes after the last index record
inline constexpr std::string_view kNamespaceTable = "namespace-table";   // table size impossible
inline constexpr std::string_view kNamespaceCount = "namespace-count";   // count word disagrees with table size
inline constexpr std::string_view kNamespaceLabel = "namespace-label";   // empty label or non-zero padding
inline constexpr std::string_view kNamespaceOrder = "namespace-order";   // records not strictly ascending
inline constexpr std::string_view kNamespaceRange = "namespace-range";   // first/count not tiling the index
inline constexpr std::string_view kNamespaceMismatch = "namespace-mismatch";  // index record of another label
inline constexpr std::string_view kNamespaceMissing = "namespace-missing";    // index records in no namespace
inline constexpr std::string_view kIndexLabel = "index-label";           // empty label or non-zero padding
inline constexpr std::string_view kIndexOrder = "index-order";           // record before its predecessor
inline constexpr std::string_view kIndexDuplicate = "index-duplicate";   // same namespace and id twice
inline constexpr std::string_view kFlags = "flags";                      // bits other than 0 and 2
inline constexpr std::string_view kReserved = "reserved";                // reserved bytes not zero
inline constexpr std::string_view kPayloadBounds = "payload-bounds";     // stored bytes outside the payload region
inline constexpr std::string_view kPayloadOverlap = "payload-overlap";   // stored bytes shared by two entries
inline constexpr std::string_view kPayloadGap = "payload-gap";           // payload bytes owned by no entry
inline constexpr std::string_view kSizeMismatch = "size-mismatch";       // uncompressed entry, sizes differ
inline constexpr std::string_view kCompressedNotSmaller = "compressed-not-smaller";
inline constexpr std::string_view kFrame = "frame";                      // zstd frame does not decode exactly
}  // namespace check

struct Violation {
  std::string_view check;
  std::optional<std::uint64_t> entry;  // position in the index, when the violation concerns one record
  std::string key;                     // that record's "<label>:0x%08X"
  std::string message;
};

struct VerifyReport {
  std::uint64_t violations = 0;
  std::uint64_t entries = 0;     // index records examined
  std::uint64_t namespaces = 0;  // namespace records examined
  std::uint64_t frames = 0;      // zstd frames decoded
  bool stopped_early = false;    // a header or index problem left later checks without ground
};

// Memory follows the index (a few words per record); payloads are streamed one entry at a time.
// `archive` is probed (ZepReader::probe) and need not have its index loaded. Fails only when the file
// cannot be read.
DatResult<VerifyReport> verify_archive(const ZepReader& archive, const std::function<void(const Violation&)>& sink);

// "<check>: [entry #N <key>: ]<message>".
std::string format_violation(const Violation& v);

int run_verify(const std::filesystem::path& path, std::FILE* out, std::FILE* err);

}  // namespace qm::zep
