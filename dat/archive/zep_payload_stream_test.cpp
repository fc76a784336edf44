// Streamed payload reads: exact sizes, one frame only, and no trust in the sizes a damaged index gives;
// whole-entry decoding goes through the same decoder and refuses the same frames.
#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "common/testing/zstd_frame.h"
#include "dat/archive/zep_reader.h"

namespace qm {
namespace {

using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

// The value steps every 16 bytes through 5 values. For seed 9, bytes 0..15 are 9, 16..31 are 10,
// up to 13, then 9 again at byte 80. This makes a 5000-byte payload compress well.
Bytes repetitive(std::size_t size, std::uint8_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + (i / 16) % 5);
  return out;
}

// Any regular file opens for streaming: the probe judges the header, the stream does not need it.
ZepReader open_file(const TempDir& dir, const std::string& name, const Bytes& bytes) {
  testing::write_file(dir / name, bytes);
  // probe rather than open: these files carry no ZEP header, so the probe classifies them as
  // TooShort or BadMagic but still succeeds.
  auto reader = ZepReader::probe(dir / name);
  EXPECT_TRUE(reader) << reader.error().message();
  return std::move(*reader);
}

// Reads the whole stream through a deliberately small buffer.
DatResult<Bytes> drain(const ZepReader& file, const ZepIndexEntry& entry, ZepFrameDecoder& decoder) {
  ZepPayloadStream stream(file, entry, decoder);
  Bytes all;
  // The 7-byte buffer forces many read calls, so the stream's state is carried across calls and
  // frame output is split mid-chunk.
  std::array<std::uint8_t, 7> buf{};
  for (;;) {
    auto n = stream.read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return all;
    all.insert(all.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

DatResult<Bytes> drain(const ZepReader& file, const ZepIndexEntry& entry) {
  // A fresh decoder per call, so no state is shared with another drain.
  ZepFrameDecoder decoder;
  return drain(file, entry, decoder);
}

struct Layout {
  Bytes file;  // 5 bytes of lead-in, then the stored bytes
  ZepIndexEntry entry;
};

Layout compressed_layout(const Bytes& payload, bool with_size = true) {
  Layout l;
  // The lead-in makes the offset nonzero, so a stream that ignored entry.offset would read the
  // wrong bytes.
  l.file = {1, 2, 3, 4, 5};
  const auto frame = testing::zstd_frame(payload, with_size);
  l.file.insert(l.file.end(), frame.begin(), frame.end());
  l.entry.offset = 5;
  l.entry.stored_size = static_cast<std::uint32_t>(frame.size());
  l.entry.uncompressed_size = static_cast<std::uint32_t>(payload.size());
  l.entry.flags = kZepCompressedFlag;
  return l;
}

TEST(ZepPayloadStream, DeliversRawAndCompressedPayloadsExactly) {
  TempDir dir;
  const auto payload = repetitive(5000, 9);
  Layout c = compressed_layout(payload);
  // Without a real size gain, the compressed path would not be what this test exercises.
  ASSERT_LT(c.entry.stored_size, payload.size());
  const ZepReader cf = open_file(dir, "c", c.file);
  auto got = drain(cf, c.entry);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, payload);
  // A frame that does not state its size streams the same.
  const Layout unsized = compressed_layout(payload, false);
  got = drain(open_file(dir, "u", unsized.file), unsized.entry);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, payload);

  Bytes raw_file = {9, 9};
  Bytes raw(50);
  // i * 151 + 7, taken mod 256, gives bytes that vary from one position to the next.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 151 + 7);
  raw_file.insert(raw_file.end(), raw.begin(), raw.end());
  const ZepReader rf = open_file(dir, "r", raw_file);
  ZepIndexEntry e;
  e.offset = 2;
  e.stored_size = e.uncompressed_size = 50;
  got = drain(rf, e);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, raw);

  // A zero-size raw entry must end at once: the first read returns 0.
  e.stored_size = e.uncompressed_size = 0;
  got = drain(rf, e);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
}

TEST(ZepPayloadStream, RefusesStoredBytesThatBreakTheIndexPromises) {
  const auto payload = repetitive(5000, 9);
  struct Case {
    const char* name;
    void (*damage)(Layout&);
    const char* error;
  };
  const Case cases[] = {
      {"frame longer than the index says", [](Layout& l) { l.entry.uncompressed_size -= 1; }, "more than the 4999"},
      {"frame shorter than the index says", [](Layout& l) { l.entry.uncompressed_size += 1; },
       "decodes to 5000 bytes, not the 5001"},
      {"size near 4 GiB is not allocated", [](Layout& l) { l.entry.uncompressed_size = 0xFFFFFFFF; },
       "not the 4294967295"},
      {"frame cut short",
       [](Layout& l) {
         // The frame loses its last byte in both the file and the index, so the bounds check
         // passes but the frame ends early.
         l.entry.stored_size -= 1;
         l.file.pop_back();
       },
       "cut short"},
      {"bytes after the frame",
       [](Layout& l) {
         // One zero byte after the frame, counted in stored_size, must give the singular wording
         // "1 stored byte".
         l.file.push_back(0);
         l.entry.stored_size += 1;
       },
       "1 stored byte after the end of its zstd frame"},
      {"a second frame",
       [](Layout& l) {
         // The frame (the bytes after the 5-byte lead-in) is appended again. The sizes are
         // doubled, so only the presence of a second frame is wrong.
         const Bytes extra(l.file.begin() + 5, l.file.end());
         l.file.insert(l.file.end(), extra.begin(), extra.end());
         l.entry.stored_size *= 2;
         l.entry.uncompressed_size *= 2;
       },
       "after the end of its zstd frame"},
      {"not a frame", [](Layout& l) { l.file[5] ^= 0xFF; }, "does not decode"},
      {"past the end of the file", [](Layout& l) { l.entry.offset = l.file.size() - 1; }, "run past the end"},
      {"raw entry with sizes that differ",
       [](Layout& l) {
         // The raw path requires equal sizes; here the uncompressed size is one more than the
         // stored frame's length.
         l.entry.flags = 0;
         l.entry.uncompressed_size = l.entry.stored_size + 1;
       },
       "stored uncompressed, but"},
  };
  // One decoder serves every case: a frame abandoned half-way must not leak into the next one.
  ZepFrameDecoder decoder;
  TempDir dir;
  const Layout good = compressed_layout(payload);
  const ZepReader good_file = open_file(dir, "good", good.file);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages a copy, so good stays intact for the check after it.
    Layout l = good;
    c.damage(l);
    // Every case rewrites the same file name "f" with its damaged bytes.
    const ZepReader file = open_file(dir, "f", l.file);
    auto got = drain(file, l.entry, decoder);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), DatError::Kind::Corruption);
    EXPECT_NE(got.error().text().find(c.error), std::string::npos) << got.error().text();
    // After each refused case, the shared decoder must still decode the good entry exactly, which
    // tests that fresh_context resets a half-read frame.
    auto again = drain(good_file, good.entry, decoder);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, payload);
    // The whole-entry read decodes through the same stream and refuses the same frames.
    if (l.entry.compressed() && l.entry.offset + l.entry.stored_size <= l.file.size()) {
      const std::span<const std::uint8_t> stored(l.file.data() + l.entry.offset, l.entry.stored_size);
      // 7 is the file id. The whole-entry path reports DecompressionFailed, not the stream's
      // Corruption.
      auto whole = decode_zep_frame(stored, l.entry.uncompressed_size, 7);
      ASSERT_FALSE(whole);
      EXPECT_EQ(whole.error().kind(), DatError::Kind::DecompressionFailed);
    }
  }
}

}  // namespace
}  // namespace qm
