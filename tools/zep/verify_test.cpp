// verify: an intact archive passes; each hand-damaged copy is caught under the name of the promise it breaks.
#include "tools/zep/verify.h"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "fuzz/harness/zep_verify_check.h"
#include "tools/zep/test_support.h"

namespace qm::zep {
namespace {

using testing::get_u32;
using testing::get_u64;
using testing::put_u32;
using testing::put_u64;
using Bytes = std::vector<std::uint8_t>;

struct Outcome {
  VerifyReport report;
  std::vector<Violation> violations;
};

// The archive goes through a temporary file because the verifier reads through ZepReader, which
// opens a path.
Outcome verify_bytes(const Bytes& bytes) {
  testing::TempDir dir;
  testing::write_bytes(dir / "a.zep", bytes);
  auto archive = ZepReader::probe(dir / "a.zep");
  EXPECT_TRUE(archive);
  Outcome o;
  auto report = verify_archive(*archive, [&](const Violation& v) { o.violations.push_back(v); });
  EXPECT_TRUE(report) << report.error().message();
  // Keeping the report only on success leaves its counters at zero if the run failed.
  if (report) o.report = *report;
  return o;
}

Bytes sample_archive() {
  testing::TempDir dir;
  testing::write_archive(dir / "a.zep", testing::sample_entries());
  return testing::read_bytes(dir / "a.zep");
}

// Offsets into the sample archive. Its sorted index: #0 eor/cell:0xA9B40100 (empty), #1 eor/cell:0xA9B4FFFF
// (stored), #2 eor/portal:0x01000001 (compressed), #3 eor/portal:0x02000001 (compressed),
// #4 eor/portal:0x0A000003 (stored), #5 quillmarsh/core:0x4D4F544B; namespaces eor/cell, eor/portal,
// quillmarsh/core.
std::size_t index_at(const Bytes& b, std::size_t i) { return static_cast<std::size_t>(get_u64(b, 12)) + 60 * i; }
// The namespace table sits directly before the index: take the index offset at byte 12 and
// subtract the table size at byte 20.
std::size_t table_at(const Bytes& b) { return static_cast<std::size_t>(get_u64(b, 12)) - get_u32(b, 20); }
// After the table's four-byte count come 40-byte records. A record's first entry is at +32 and its
// count at +36.
std::size_t ns_record_at(const Bytes& b, std::size_t k) { return table_at(b) + 4 + 40 * k; }
// An index record's payload offset is the 64-bit word at +40. Its uncompressed size is at +48, its
// stored size at +52 and its flags at +56.
std::size_t payload_of(const Bytes& b, std::size_t i) { return static_cast<std::size_t>(get_u64(b, index_at(b, i) + 40)); }

void swap_ranges_of(Bytes& b, std::size_t x, std::size_t y, std::size_t n) {
  std::swap_ranges(b.begin() + static_cast<std::ptrdiff_t>(x), b.begin() + static_cast<std::ptrdiff_t>(x + n),
                   b.begin() + static_cast<std::ptrdiff_t>(y));
}

TEST(Verify, IntactArchivesPass) {
  const Bytes good = sample_archive();
  // The damage cases depend on #3 being compressed and #4 stored raw, so both are asserted before
  // anything else runs.
  ASSERT_EQ(good[index_at(good, 3) + 56] & kZepCompressedFlag, kZepCompressedFlag);
  ASSERT_EQ(good[index_at(good, 4) + 56] & kZepCompressedFlag, 0);
  Outcome o = verify_bytes(good);
  for (const auto& v : o.violations) ADD_FAILURE() << format_violation(v);
  EXPECT_EQ(o.report.entries, 6u);
  EXPECT_EQ(o.report.namespaces, 3u);
  EXPECT_EQ(o.report.frames, 3u);
  EXPECT_FALSE(o.report.stopped_early);

  testing::TempDir dir;
  testing::write_archive(dir / "empty.zep", {});
  const Bytes empty = testing::read_bytes(dir / "empty.zep");
  // An archive with no entries still holds a header and an empty namespace table, and must pass
  // with no violations.
  ASSERT_EQ(empty.size(), 28u);
  EXPECT_EQ(verify_bytes(empty).violations.size(), 0u);
}

TEST(Verify, NamesEachBrokenPromise) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::string_view check;
    std::optional<std::uint64_t> entry;  // the record the violation must name
  };
  const std::vector<Case> cases = {
      {"short file", [](Bytes& b) { b.resize(10); }, check::kHeader, {}},
      {"magic", [](Bytes& b) { b[0] = 'X'; }, check::kMagic, {}},
      {"version", [](Bytes& b) { put_u32(b, 4, 3); }, check::kVersion, {}},
      {"never finished", [](Bytes& b) { put_u64(b, 12, 0); }, check::kUnfinished, {}},
      {"entry count too large", [](Bytes& b) { put_u32(b, 8, get_u32(b, 8) + 1); }, check::kIndexBounds, {}},
      {"index offset inside the header", [](Bytes& b) { put_u64(b, 12, 8); }, check::kIndexBounds, {}},
      {"entry count too small", [](Bytes& b) { put_u32(b, 8, get_u32(b, 8) - 1); }, check::kTrailingBytes, {}},
      {"bytes after the index", [](Bytes& b) { b.insert(b.end(), {0, 0, 0}); }, check::kTrailingBytes, {}},
      {"namespace table size", [](Bytes& b) { put_u32(b, 20, 0); }, check::kNamespaceTable, {}},
      {"namespace table size not 4 + 40n", [](Bytes& b) { put_u32(b, 20, get_u32(b, 20) + 20); },
       check::kNamespaceCount, {}},
      {"namespace count word", [](Bytes& b) { put_u32(b, table_at(b), 4); }, check::kNamespaceCount, {}},
      {"namespace label padding", [](Bytes& b) { b[ns_record_at(b, 0) + 20] = 'x'; }, check::kNamespaceLabel, {}},
      {"namespace order", [](Bytes& b) { swap_ranges_of(b, ns_record_at(b, 0), ns_record_at(b, 1), 40); },
       check::kNamespaceOrder, {}},
      {"namespace without records", [](Bytes& b) { put_u32(b, ns_record_at(b, 2) + 36, 0); }, check::kNamespaceRange,
       {}},
      {"namespace ranges not contiguous", [](Bytes& b) { put_u32(b, ns_record_at(b, 1) + 32, 3); },
       check::kNamespaceRange, {}},
      {"namespace range past the index", [](Bytes& b) { put_u32(b, ns_record_at(b, 2) + 36, 2); },
       check::kNamespaceRange, {}},
      {"namespace boundary shifted",
       [](Bytes& b) {
         // Moving the boundary leaves eor/cell covering records 0 to 2 and eor/portal covering 3
         // and 4. The ranges still tile the index, but #2 belongs to eor/portal, so only a
         // namespace mismatch at #2 is expected.
         put_u32(b, ns_record_at(b, 0) + 36, 3);
         // eor/portal now starts at 3, straight after eor/cell's new end, so no range violation
         // arises.
         put_u32(b, ns_record_at(b, 1) + 32, 3);
         put_u32(b, ns_record_at(b, 1) + 36, 2);
       },
       check::kNamespaceMismatch, 2},
      {"index records in no namespace", [](Bytes& b) { put_u32(b, ns_record_at(b, 2) + 36, 0); },
       check::kNamespaceMissing, 5},
      {"index label padding", [](Bytes& b) { b[index_at(b, 1) + 20] = 'z'; }, check::kIndexLabel, 1},
      {"index order", [](Bytes& b) { swap_ranges_of(b, index_at(b, 3), index_at(b, 4), 60); }, check::kIndexOrder, 4},
      {"duplicate key", [](Bytes& b) { put_u32(b, index_at(b, 4) + 32, 0x02000001); }, check::kIndexDuplicate, 4},
      {"unknown flag bit", [](Bytes& b) { b[index_at(b, 4) + 56] |= 0x02; }, check::kFlags, 4},
      {"reserved byte", [](Bytes& b) { b[index_at(b, 4) + 58] = 1; }, check::kReserved, 4},
      {"offset past the payloads", [](Bytes& b) { put_u64(b, index_at(b, 4) + 40, b.size()); }, check::kPayloadBounds,
       4},
      {"offset inside the header", [](Bytes& b) { put_u64(b, index_at(b, 1) + 40, 4); }, check::kPayloadBounds, 1},
      {"overlapping payloads", [](Bytes& b) { put_u64(b, index_at(b, 4) + 40, payload_of(b, 4) - 1); },
       check::kPayloadOverlap, 4},
      {"bytes owned by no entry",
       [](Bytes& b) {
         // #4's payload is shrunk to 39 bytes while staying raw, so the sizes still agree. That
         // leaves bytes before the namespace table that no entry covers, which is reported without
         // an entry.
         put_u32(b, index_at(b, 4) + 48, 39);
         // Setting the stored size to match keeps the size-mismatch check quiet, so the gap is
         // what the case exercises.
         put_u32(b, index_at(b, 4) + 52, 39);
       },
       check::kPayloadGap, {}},
      {"stored size of a raw entry", [](Bytes& b) { put_u32(b, index_at(b, 4) + 52, 39); }, check::kSizeMismatch, 4},
      {"compressed but not smaller",
       [](Bytes& b) { put_u32(b, index_at(b, 3) + 48, get_u32(b, index_at(b, 3) + 52)); },
       check::kCompressedNotSmaller, 3},
      {"frame decodes to another size", [](Bytes& b) { put_u32(b, index_at(b, 3) + 48, 1001); }, check::kFrame, 3},
      {"frame is garbage", [](Bytes& b) { b[payload_of(b, 3)] ^= 0xFF; }, check::kFrame, 3},
      {"compressed flag on a raw entry", [](Bytes& b) { b[index_at(b, 1) + 56] |= kZepCompressedFlag; },
       check::kCompressedNotSmaller, 1},
  };
  const Bytes good = sample_archive();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages a fresh copy of the intact bytes, so the cases never affect each other.
    Bytes bad = good;
    c.damage(bad);
    const Outcome o = verify_bytes(bad);
    std::string seen;
    for (const auto& v : o.violations) seen += format_violation(v) + "\n";
    // Damage often breaks several promises; the case only requires that the expected check
    // appears, with the expected entry when one is given.
    const auto hit = std::find_if(o.violations.begin(), o.violations.end(), [&](const Violation& v) {
      return v.check == c.check && (!c.entry || v.entry == c.entry);
    });
    EXPECT_NE(hit, o.violations.end()) << "expected " << c.check << ", saw:\n" << seen;
    // The report's counter must equal the number of sink calls.
    EXPECT_EQ(o.report.violations, o.violations.size());
    // The readers agree with each other and with what the verifier let through.
    const fuzz::Verdict verdict = fuzz::check_zep_verify(bad);
    // An empty verdict means the fuzz harness found no disagreement; a non-empty one carries its
    // message.
    EXPECT_FALSE(verdict) << *verdict;
  }
}

TEST(Verify, ViolationsNameTheirEntry) {
  Bytes bad = sample_archive();
  // 0x80 is outside the known flag mask and touches nothing else, so exactly one violation is
  // expected and its full formatted text can be compared.
  bad[index_at(bad, 4) + 56] |= 0x80;
  const Outcome o = verify_bytes(bad);
  ASSERT_EQ(o.violations.size(), 1u);
  EXPECT_EQ(format_violation(o.violations[0]),
            "flags: entry #4 eor/portal:0x0A000003: flags 0x80 set bits other than compressed (0x01) and pruned "
            "(0x04)");
}

TEST(Verify, HeaderProblemsStopTheChecksEarly) {
  Bytes bad = sample_archive();
  // An index offset of zero marks the archive as unfinished, which must stop verification after
  // the header.
  put_u64(bad, 12, 0);
  const Outcome o = verify_bytes(bad);
  ASSERT_EQ(o.violations.size(), 1u);
  EXPECT_EQ(o.violations[0].check, check::kUnfinished);
  EXPECT_TRUE(o.report.stopped_early);
}

// Inputs kept from fuzzing the verifier and the streaming read (the library's suite checks that
// every directory there has a suite that replays it).
TEST(Verify, KeptFuzzInputsPassTheirCheck) {
  // The directory is resolved from the source tree, so the kept inputs are read in place.
  const std::filesystem::path dir = std::filesystem::path(DAT2ZEP_SOURCE_DIR) / "fuzz" / "regressions" / "zep_verify";
  std::size_t replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    const fuzz::Verdict verdict = fuzz::check_zep_verify(testing::read_bytes(entry.path()));
    EXPECT_FALSE(verdict) << verdict.value_or("");
    ++replayed;
  }
  // Requiring at least one replay makes an empty or misplaced directory fail the test instead of
  // passing silently.
  EXPECT_GT(replayed, 0u);
}

}  // namespace
}  // namespace qm::zep
