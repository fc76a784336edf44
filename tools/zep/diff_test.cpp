// diff: added, removed and changed entries between two archives, compared by decoded payload.
#include "tools/zep/diff.h"

#include <gtest/gtest.h>

#include "tools/zep/test_support.h"

namespace qm::zep {
namespace {

using testing::capture;
using testing::FixtureEntry;
using testing::TempDir;

// Applies one edit of each kind to sample_entries; the comments name the diff line each edit
// should produce.
std::vector<FixtureEntry> changed_entries() {
  auto entries = testing::sample_entries();
  std::vector<FixtureEntry> out;
  for (auto e : entries) {
    if (e.id == 0xA9B4FFFF) continue;                   // removed
    // Flips one bit of byte 500. The size stays 1000, so only decoding can reveal the change.
    if (e.id == 0x02000001) e.bytes[500] ^= 1;          // same size, other bytes
    if (e.id == 0x0A000003) e.type = 0x0B;              // retyped
    if (e.id == 0x01000001) e.pruned = false;           // no longer pruned
    if (e.id == 0x4D4F544B) e.bytes.push_back(0);       // grown
    out.push_back(e);
  }
  out.push_back({"eor/portal", 0x03000001, 0x03, testing::noise(12, 5), false});  // added
  // The same id under another label is a different key. eor/cell is therefore reported as removed
  // and eor/cell2 as added, not as a change.
  out.push_back({"eor/cell2", 0xA9B4FFFF, 0xFE, testing::noise(16, 1), false});  // same id, other label: added
  return out;
}

TEST(Diff, ReportsEachKindOfChangeInKeyOrder) {
  TempDir dir;
  testing::write_archive(dir / "a.zep", testing::sample_entries());
  testing::write_archive(dir / "b.zep", changed_entries());
  const auto c = capture([&](std::FILE* out, std::FILE* err) { return run_diff(dir / "a.zep", dir / "b.zep", out, err); });
  ASSERT_EQ(c.status, kExitOk) << c.err;
  // Six entries, minus one removed and four changed, leaves 1 unchanged. eor/cell sorts before
  // eor/cell2, and both sort before eor/portal and quillmarsh/core.
  EXPECT_EQ(c.out,
            "- eor/cell:0xA9B4FFFF  0x000000FE Landblock, 16 bytes\n"
            "+ eor/cell2:0xA9B4FFFF  0x000000FE Landblock, 16 bytes\n"
            "~ eor/portal:0x01000001  pruned -> not pruned\n"
            "~ eor/portal:0x02000001  payload differs (1000 bytes)\n"
            "+ eor/portal:0x03000001  0x00000003 Animation, 12 bytes\n"
            "~ eor/portal:0x0A000003  type 0x0000000A -> 0x0000000B\n"
            "~ quillmarsh/core:0x4D4F544B  payload 200 -> 201 bytes\n"
            "2 added, 1 removed, 4 changed, 1 unchanged\n");
}

TEST(Diff, AnArchiveAgainstItselfHasNoChanges) {
  TempDir dir;
  testing::write_archive(dir / "a.zep", testing::sample_entries());
  const auto c = capture([&](std::FILE* out, std::FILE* err) { return run_diff(dir / "a.zep", dir / "a.zep", out, err); });
  EXPECT_EQ(c.status, kExitOk);
  // sample_entries holds six entries, and each is compared with itself.
  EXPECT_EQ(c.out, "0 added, 0 removed, 0 changed, 6 unchanged\n");
}

TEST(Diff, DamagedPayloadNamesTheArchiveAndEntry) {
  TempDir dir;
  testing::write_archive(dir / "a.zep", testing::sample_entries());
  auto bytes = testing::read_bytes(dir / "a.zep");
  // Byte 12 holds the index offset and records are 60 bytes, so this is the fourth record. Its
  // stored offset at +40 locates the first byte of its frame, which is then flipped.
  const std::size_t record = static_cast<std::size_t>(testing::get_u64(bytes, 12)) + 60 * 3;  // eor/portal:0x02000001
  bytes[static_cast<std::size_t>(testing::get_u64(bytes, record + 40))] ^= 0xFF;
  testing::write_bytes(dir / "bad.zep", bytes);
  const auto c =
      capture([&](std::FILE* out, std::FILE* err) { return run_diff(dir / "a.zep", dir / "bad.zep", out, err); });
  // The error names bad.zep rather than a.zep because in_new marks the side whose read failed.
  EXPECT_EQ(c.status, kExitDamaged);
  EXPECT_NE(c.err.find("bad.zep\": entry eor/portal:0x02000001: Corruption detected: zstd frame does not decode"),
            std::string::npos)
      << c.err;
}

}  // namespace
}  // namespace qm::zep
