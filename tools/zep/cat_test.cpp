// cat: the NS:ID argument, and the decoded payload on standard output.
#include "tools/zep/cat.h"

#include <gtest/gtest.h>

#include "tools/zep/archive.h"
#include "tools/zep/test_support.h"

namespace qm::zep {
namespace {

using testing::capture;
using testing::TempDir;

// Invalid cases only need to yield nullopt. Valid ones must also give the exact label and id, and
// hex digits of either case are accepted.
TEST(EntryRef, SplitsAtTheLastColonAndReadsTheIdAsHex) {
  struct Case {
    const char* text;
    bool ok;
    const char* ns;
    std::uint32_t id;
  };
  const Case cases[] = {
      {"eor/portal:0x01000001", true, "eor/portal", 0x01000001},
      {"eor/portal:01000001", true, "eor/portal", 0x01000001},
      {"eor/cell:a9b4ffff", true, "eor/cell", 0xA9B4FFFF},
      {"a:b:10", true, "a:b", 0x10},  // labels may hold colons
      {"eor/portal", false, "", 0},
      {":1", false, "", 0},                          // empty label
      {"eor/portal:", false, "", 0},                 // no id
      {"eor/portal:0x", false, "", 0},
      {"eor/portal:0x100000000", false, "", 0},      // more than 32 bits
      {"eor/portal:0xZZ", false, "", 0},
      {"eor/portal:-1", false, "", 0},
      {"0123456789012345678901234567890123:1", false, "", 0},  // label longer than 32 bytes
  };
  for (const auto& c : cases) {
    const auto got = parse_entry_ref(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(got->ns, c.ns);
    EXPECT_EQ(got->file_id, c.id);
  }
}

// Each sample entry must come back byte for byte on standard output. Any error text is shown when
// the status is wrong.
TEST(Cat, WritesTheDecodedPayload) {
  TempDir dir;
  const auto entries = testing::sample_entries();
  testing::write_archive(dir / "a.zep", entries);
  for (const auto& e : entries) {
    const auto c = capture([&](std::FILE* out, std::FILE* err) {
      return run_cat(dir / "a.zep", {e.ns, e.id}, out, err);
    });
    EXPECT_EQ(c.status, kExitOk) << c.err;
    EXPECT_EQ(c.out, std::string(e.bytes.begin(), e.bytes.end())) << e.ns << ":" << e.id;
  }
}

// Covers two failures: a lookup that finds nothing, and an index record whose size disagrees with
// what its frame decodes to.
TEST(Cat, MissingEntryOrDamagedFrameFails) {
  TempDir dir;
  testing::write_archive(dir / "a.zep", testing::sample_entries());
  auto c = capture([&](std::FILE* out, std::FILE* err) {
    return run_cat(dir / "a.zep", {"eor/portal", 0x0BADBEEF}, out, err);
  });
  EXPECT_EQ(c.status, kExitDamaged);
  EXPECT_NE(c.err.find("no entry eor/portal:0x0BADBEEF"), std::string::npos) << c.err;

  // The index claims one byte more than the frame holds.
  auto bytes = testing::read_bytes(dir / "a.zep");
  // The index offset sits 12 bytes in, after the 4-byte magic, the version and the entry count,
  // the same layout decode_header reads.
  const std::size_t index = static_cast<std::size_t>(testing::get_u64(bytes, 12));
  // Index records are 60 bytes each, and the fourth one, index 3, belongs to
  // eor/portal:0x02000001, as the assertion below confirms through its id at byte 32.
  const std::size_t record = index + 60 * 3;  // eor/portal:0x02000001
  ASSERT_EQ(testing::get_u32(bytes, record + 32), 0x02000001u);
  // Byte 48 of the record holds the decoded size, 1000 in the sample. Raising it to 1001 makes
  // decoding end one byte short.
  testing::put_u32(bytes, record + 48, 1001);
  testing::write_bytes(dir / "bad.zep", bytes);
  c = capture([&](std::FILE* out, std::FILE* err) {
    return run_cat(dir / "bad.zep", {"eor/portal", 0x02000001}, out, err);
  });
  EXPECT_EQ(c.status, kExitDamaged);
  // Streaming must fail with the mismatch between the 1000 bytes decoded and the 1001 the index
  // claims.
  EXPECT_NE(c.err.find("decodes to 1000 bytes, not the 1001"), std::string::npos) << c.err;
}

}  // namespace
}  // namespace qm::zep
