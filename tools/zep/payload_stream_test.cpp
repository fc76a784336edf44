// Streamed payload reads: exact sizes, one frame only, and no trust in the sizes a damaged index gives.
#include "tools/zep/payload_stream.h"

#include <zstd.h>

#include <gtest/gtest.h>

#include "tools/zep/test_support.h"

namespace qm::zep {
namespace {

using testing::TempDir;

// The capacity from ZSTD_compressBound means compression cannot fail for lack of room; the vector
// is then trimmed to the frame's real length.
std::vector<std::uint8_t> frame_of(const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> out(ZSTD_compressBound(payload.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), payload.data(), payload.size(), 3);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// Reads the whole stream through a deliberately small buffer.
DatResult<std::vector<std::uint8_t>> drain(const PositionedFile& file, const ZepIndexEntry& entry,
                                           PayloadDecoder& decoder) {
  // With 7 bytes per read, a 5000-byte payload takes at least 715 calls, so the frame header,
  // refills and the frame's end all cross call boundaries.
  PayloadStream stream(file, entry, decoder);
  std::vector<std::uint8_t> all;
  std::array<std::uint8_t, 7> buf{};
  for (;;) {
    auto n = stream.read(buf);
    if (!n) return std::unexpected(n.error());
    // A 0 read is the end of the payload; any error ends the drain first, so a partial result
    // never passes as success.
    if (*n == 0) return all;
    all.insert(all.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

// A fresh decoder per call, for cases that do not test reuse.
DatResult<std::vector<std::uint8_t>> drain(const PositionedFile& file, const ZepIndexEntry& entry) {
  PayloadDecoder decoder;
  return drain(file, entry, decoder);
}

struct Layout {
  std::vector<std::uint8_t> file;  // 5 bytes of lead-in, then the stored bytes
  ZepIndexEntry entry;
};

// The stored bytes start at offset 5, after the lead-in, so any code that ignored the offset would
// read the wrong bytes.
Layout compressed_layout(const std::vector<std::uint8_t>& payload) {
  Layout l;
  l.file = {1, 2, 3, 4, 5};
  const auto frame = frame_of(payload);
  l.file.insert(l.file.end(), frame.begin(), frame.end());
  l.entry.offset = 5;
  l.entry.stored_size = static_cast<std::uint32_t>(frame.size());
  l.entry.uncompressed_size = static_cast<std::uint32_t>(payload.size());
  l.entry.flags = kZepCompressedFlag;
  return l;
}

TEST(PayloadStream, DeliversRawAndCompressedPayloadsExactly) {
  TempDir dir;
  const auto payload = testing::repetitive(5000, 9);
  Layout c = compressed_layout(payload);
  // Confirms the repetitive payload actually shrinks, so the stored and uncompressed sizes differ
  // and the compressed path is really exercised.
  ASSERT_LT(c.entry.stored_size, payload.size());
  testing::write_bytes(dir / "c", c.file);
  auto cf = PositionedFile::open(dir / "c");
  ASSERT_TRUE(cf);
  auto got = drain(*cf, c.entry);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, payload);

  // Two lead-in bytes, matching the offset of 2 given below.
  std::vector<std::uint8_t> raw_file = {9, 9};
  const auto raw = testing::noise(50, 4);
  raw_file.insert(raw_file.end(), raw.begin(), raw.end());
  testing::write_bytes(dir / "r", raw_file);
  auto rf = PositionedFile::open(dir / "r");
  ASSERT_TRUE(rf);
  ZepIndexEntry e;
  e.offset = 2;
  e.stored_size = e.uncompressed_size = 50;
  got = drain(*rf, e);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, raw);

  // Zero sizes at offset 2 pass the bounds check, since 0 bytes fit inside the 52-byte file, and
  // read_raw then returns 0 at once, giving an empty payload.
  e.stored_size = e.uncompressed_size = 0;
  got = drain(*rf, e);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
}

TEST(PayloadStream, RefusesStoredBytesThatBreakTheIndexPromises) {
  const auto payload = testing::repetitive(5000, 9);
  struct Case {
    const char* name;
    void (*damage)(Layout&);
    const char* error;
  };
  // Each case copies the good layout and breaks one promise; the expected text is a substring of
  // the Corruption message.
  const Case cases[] = {
      {"frame longer than the index says", [](Layout& l) { l.entry.uncompressed_size -= 1; }, "more than the 4999"},
      {"frame shorter than the index says", [](Layout& l) { l.entry.uncompressed_size += 1; },
       "decodes to 5000 bytes, not the 5001"},
      {"size near 4 GiB is not allocated", [](Layout& l) { l.entry.uncompressed_size = 0xFFFFFFFF; },
       "not the 4294967295"},
      {"frame cut short",
       [](Layout& l) {
         // File and index shrink together, so the bounds check passes and the frame itself runs
         // out of input before zstd reports its end.
         l.entry.stored_size -= 1;
         l.file.pop_back();
       },
       "cut short"},
      {"bytes after the frame",
       [](Layout& l) {
         // One zero byte after the frame; the expected text uses the singular "byte" for a count
         // of 1.
         l.file.push_back(0);
         l.entry.stored_size += 1;
       },
       "1 stored byte after the end of its zstd frame"},
      {"a second frame",
       [](Layout& l) {
         // The frame bytes after the 5-byte lead-in are appended again; doubled sizes would fit
         // two frames, but the stream decodes only one and reports the rest as trailing bytes.
         const std::vector<std::uint8_t> extra(l.file.begin() + 5, l.file.end());
         l.file.insert(l.file.end(), extra.begin(), extra.end());
         l.entry.stored_size *= 2;
         l.entry.uncompressed_size *= 2;
       },
       "after the end of its zstd frame"},
      {"not a frame", [](Layout& l) { l.file[5] ^= 0xFF; }, "does not decode"},
      {"past the end of the file", [](Layout& l) { l.entry.offset = l.file.size() - 1; }, "run past the end"},
      {"raw entry with sizes that differ",
       [](Layout& l) {
         // Flag 0 makes the entry raw, and the sizes then differ by one.
         l.entry.flags = 0;
         l.entry.uncompressed_size = l.entry.stored_size + 1;
       },
       "stored uncompressed, but"},
  };
  // One decoder serves every case: a frame abandoned half-way must not leak into the next one.
  PayloadDecoder decoder;
  // The good file is written and opened once; each case rewrites "f" and opens it anew.
  TempDir dir;
  const Layout good = compressed_layout(payload);
  testing::write_bytes(dir / "good", good.file);
  auto good_file = PositionedFile::open(dir / "good");
  ASSERT_TRUE(good_file);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy per case, so damage never carries over into the next case.
    Layout l = good;
    c.damage(l);
    testing::write_bytes(dir / "f", l.file);
    auto file = PositionedFile::open(dir / "f");
    ASSERT_TRUE(file);
    auto got = drain(*file, l.entry, decoder);
    ASSERT_FALSE(got);
    // Every case, including the one that runs past the end of the file, must report Corruption
    // rather than an I/O error.
    EXPECT_EQ(got.error().kind(), DatError::Kind::Corruption);
    EXPECT_NE(got.error().text().find(c.error), std::string::npos) << got.error().text();
    // Decoding the good entry with the same decoder after each failure shows that fresh_context
    // discards the abandoned frame.
    auto again = drain(*good_file, good.entry, decoder);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, payload);
  }
}

}  // namespace
}  // namespace qm::zep
