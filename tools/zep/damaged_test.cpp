// Every command that reads payloads, on a sound archive and on archives a reader must refuse or handle
// with care: the exact standard output, standard error and exit status, so that a change of road
// cannot change what a user sees.
#include <gtest/gtest.h>

#include "common/byte_writer.h"
#include "common/testing/zstd_frame.h"
#include "dat/formats/render_surface.h"
#include "tools/zep/test_support.h"

namespace qm::zep {
namespace {

using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;
using namespace std::string_literals;

// The two file ids used by every fixture archive, both in eor/portal. The top byte of each (0x01
// and 0x06) is the type the fixtures give it, and archive_of_unsized_frames derives that type as
// id >> 24.
constexpr std::uint32_t kGfx = 0x01000001;
constexpr std::uint32_t kSurface = 0x06000001;

// An 8 x 8 A8R8G8B8 surface of four colour bands: small, and compressible.
Bytes surface_bytes() {
  // The fields are the id, category 0, width 8, height 8, the pixel format, 8 * 8 * 4 = 256 zeroed
  // pixel bytes and no default palette. These match the fields the show cases print.
  RenderSurface s{kSurface, 0, 8, 8, PixelFormat::A8R8G8B8, Bytes(8 * 8 * 4), std::nullopt};
  // Each pixel row is 32 bytes, so each 64-byte run is a two-row band with value 0x40 * (i / 64).
  // Every fourth byte adds 0xFF, truncated to eight bits: i = 67 gives 0x40 + 0xFF = 0x13F, which
  // is stored as 0x3F.
  for (std::size_t i = 0; i < s.data.size(); ++i) s.data[i] = static_cast<std::uint8_t>(0x40 * (i / 64) + (i % 4 == 3 ? 0xFF : 0));
  Bytes out;
  ByteWriter w(out);
  // This packs to 280 bytes, the size show reports. With the 3000-byte gfx payload that gives the
  // 3280 uncompressed bytes that info prints.
  s.pack(w);
  return out;
}

// One namespace, entries in key order, each stored as a zstd frame that does not state its size.
Bytes archive_of_unsized_frames(const std::vector<std::pair<std::uint32_t, Bytes>>& entries) {
  // The frames are built first because the payload region comes before the namespace table and the
  // index, and each index entry needs its frame's stored size.
  std::vector<Bytes> frames;
  // The false argument asks for a frame that does not state its size. The two frames together take
  // 146 stored bytes here, against 148 in sound.zep, as the expected outputs show.
  for (const auto& [id, payload] : entries) frames.push_back(qm::testing::zstd_frame(payload, false));
  ResourceNamespace label = *ResourceNamespace::create("eor/portal");
  // The header's bytes are reserved as zeros. The real header is copied over them at the end, once
  // the index offset and the table size are known.
  Bytes out(ZepHeader::kSize);
  for (const Bytes& f : frames) out.insert(out.end(), f.begin(), f.end());
  // Records where the namespace table begins, so its size can be taken once it has been written.
  const std::uint64_t table_start = out.size();
  ByteWriter w(out);
  // The namespace table is a count of 1, the label's bytes, a u32 0 and the number of entries.
  w.u32(1);
  w.bytes(label.bytes());
  w.u32(0);
  w.u32(static_cast<std::uint32_t>(entries.size()));
  ZepHeader header;
  header.entry_count = static_cast<std::uint32_t>(entries.size());
  // The index starts right after the namespace table, so its offset is the buffer size at this
  // point.
  header.index_offset = out.size();
  header.namespace_table_size = static_cast<std::uint32_t>(out.size() - table_start);
  // The first frame sits immediately after the header, and each later frame follows the one before
  // it, in the order of entries.
  std::uint64_t offset = ZepHeader::kSize;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The fields in order are the label, the id, the type taken from the id's top byte, the stored
    // offset, the uncompressed size, the stored size, the compressed flag, and a value-initialised
    // rest.
    const ZepIndexEntry e{label, entries[i].first, entries[i].first >> 24, offset,
                          static_cast<std::uint32_t>(entries[i].second.size()),
                          static_cast<std::uint32_t>(frames[i].size()), kZepCompressedFlag, {}};
    // Grows the buffer by one record and encodes into its last kSize bytes. Records therefore land
    // in the order of entries, which must already be key order.
    out.resize(out.size() + ZepIndexEntry::kSize);
    e.encode(std::span(out).last<ZepIndexEntry::kSize>());
    offset += frames[i].size();
  }
  // The header is written last, over the zeros reserved at the start.
  const auto raw = header.encode();
  std::copy(raw.begin(), raw.end(), out.begin());
  return out;
}

class DamagedArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fifth field, false, leaves both entries unpruned. sound.zep is the undamaged base from
    // which every damaged copy below is patched.
    const std::vector<testing::FixtureEntry> entries = {
        {"eor/portal", kGfx, 0x01, testing::repetitive(3000, 1), false},
        {"eor/portal", kSurface, 0x06, surface_bytes(), false},
    };
    testing::write_archive(dir_ / "sound.zep", entries);
    const Bytes sound = testing::read_bytes(dir_ / "sound.zep");
    // Byte 12 of the header holds the index offset. Adding one record's size skips the gfx record,
    // which sorts first, to reach the surface's record. Within a record, the patches below use +40
    // for the stored offset, +48 for the uncompressed size, +52 for the stored size and +56 for
    // the flags.
    const std::size_t surface = static_cast<std::size_t>(testing::get_u64(sound, 12)) + ZepIndexEntry::kSize;
    // Confirms the record offsets used below and that the surface is stored compressed, so each
    // patch damages a zstd frame.
    ASSERT_EQ(sound[surface + 56], kZepCompressedFlag);

    Bytes cut = sound;  // the surface's frame loses its last 3 bytes
    // The stored size drops from 55 to 52. The 3 cut bytes stay in the file, which is why verify
    // also reports them as an uncovered gap at 169..172.
    testing::put_u32(cut, surface + 52, testing::get_u32(sound, surface + 52) - 3);
    testing::write_bytes(dir_ / "cut.zep", cut);
    Bytes past = sound;  // the surface's stored bytes start 5 bytes before the end of the file
    // The new offset is 336 - 5 = 331, and 331 + 55 runs past 336. The frame's old place at
    // 117..172 becomes a gap that verify reports.
    testing::put_u64(past, surface + 40, sound.size() - 5);
    testing::write_bytes(dir_ / "past.zep", past);
    Bytes claim = sound;  // the index claims one byte more than the frame holds
    // The claimed size goes from 280 to 281. The frame still decodes to 280 bytes, so the mismatch
    // only shows up after decoding.
    testing::put_u32(claim, surface + 48, testing::get_u32(sound, surface + 48) + 1);
    testing::write_bytes(dir_ / "claim.zep", claim);
    // It holds the same payloads as sound.zep, so the cases expect the same show, cat and extract
    // results. Only the file size and stored figures that info prints differ.
    testing::write_bytes(dir_ / "unsized.zep",
                         archive_of_unsized_frames({{kGfx, testing::repetitive(3000, 1)}, {kSurface, surface_bytes()}}));
    {
      // Only add is called before the block ends and the writer is destroyed. The expected outputs
      // see a 79-byte file whose header has index offset 0, with 55 bytes after the header.
      auto writer = ZepStreamWriter::create(dir_ / "unfinished.zep");
      ASSERT_TRUE(writer);
      ASSERT_TRUE(writer->add("eor/portal", kSurface, 0x06, surface_bytes()));
    }
  }

  // Runs zep with "{dir}" in its arguments standing for the fixtures' directory, and the same
  // placeholder put back into what it prints.
  testing::Captured run(std::vector<std::string> args) const {
    for (auto& a : args) {
      // Replaces only the first placeholder in each argument; none of the cases carries two.
      if (const auto at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, dir_.path().string());
    }
    auto c = testing::run_zep(args, scratch_.path());
    for (std::string* s : {&c.out, &c.err}) {
      // Every occurrence of the directory, in both streams, is turned back into {dir}. This keeps
      // the expected texts independent of where TempDir puts its files.
      for (std::size_t at; (at = s->find(dir_.path().string())) != std::string::npos;) {
        s->replace(at, dir_.path().string().size(), "{dir}");
      }
    }
    return c;
  }

  // Holds the fixtures, plus the PNGs and x-* extraction directories that the cases write.
  TempDir dir_;
  TempDir scratch_;
};

TEST_F(DamagedArchives, EveryCommandSaysExactlyWhatItSaidBefore) {
  // One command line, with its exit status and its complete standard output and standard error.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // The order of the cases matters: the extract cases create the x-* directories and the texture
  // cases create the PNGs that the checks after the loop inspect. info exits 0 on cut, past and
  // claim, reporting what the index says. Stored falls from 148 to 145 for cut, and Uncompressed
  // rises from 3280 to 3281 for claim. For sound.zep the ratio is 3280 / 148 = 22.16:1.
  const std::vector<Case> cases = {
      // Sound, and sound with frames that do not state their sizes.
      {{"info", "{dir}/sound.zep"}, 0, "Archive:      \"{dir}/sound.zep\"\nVersion:      2\nFile size:    336 bytes\nFinished:     yes\nEntries:      2 (0 pruned)\nNamespaces:   1\n  eor/portal  2 entries\nStored:       148 bytes\nUncompressed: 3280 bytes\nCompression:  4.5% of uncompressed (22.16:1), 2 of 2 entries compressed\n"s, ""s},
      {{"verify", "{dir}/sound.zep"}, 0, "OK: \"{dir}/sound.zep\": 2 entries in 1 namespace, 2 zstd frames decoded\n"s, ""s},
      {{"show", "{dir}/sound.zep", "eor/portal:0x06000001"}, 0, "eor/portal:0x06000001  RenderSurface  280 of 280 bytes read\n  id: 0x06000001\n  category: 0\n  width: 8\n  height: 8\n  pixel_format: 21\n  pixel_format_name: A8R8G8B8\n  data: {length: 256, sha256: 8907e3d77f58a0bb65dff00caeb427ad2f69df92cd12d40c338a07e2e3d0eb27}\n  default_palette: null\n"s, ""s},
      {{"texture", "{dir}/sound.zep", "eor/portal:0x06000001", "{dir}/sound.png"}, 0, "\"{dir}/sound.png\": 8 x 8 RGBA from RenderSurface eor/portal:0x06000001 (A8R8G8B8)\n"s, ""s},
      {{"extract", "{dir}/sound.zep", "{dir}/x-sound"}, 0, "Extracted 2 of 2 entries to \"{dir}/x-sound\"\n"s, ""s},
      {{"info", "{dir}/unsized.zep"}, 0, "Archive:      \"{dir}/unsized.zep\"\nVersion:      2\nFile size:    334 bytes\nFinished:     yes\nEntries:      2 (0 pruned)\nNamespaces:   1\n  eor/portal  2 entries\nStored:       146 bytes\nUncompressed: 3280 bytes\nCompression:  4.5% of uncompressed (22.47:1), 2 of 2 entries compressed\n"s, ""s},
      {{"verify", "{dir}/unsized.zep"}, 0, "OK: \"{dir}/unsized.zep\": 2 entries in 1 namespace, 2 zstd frames decoded\n"s, ""s},
      {{"show", "{dir}/unsized.zep", "eor/portal:0x06000001"}, 0, "eor/portal:0x06000001  RenderSurface  280 of 280 bytes read\n  id: 0x06000001\n  category: 0\n  width: 8\n  height: 8\n  pixel_format: 21\n  pixel_format_name: A8R8G8B8\n  data: {length: 256, sha256: 8907e3d77f58a0bb65dff00caeb427ad2f69df92cd12d40c338a07e2e3d0eb27}\n  default_palette: null\n"s, ""s},
      {{"texture", "{dir}/unsized.zep", "eor/portal:0x06000001", "{dir}/unsized.png"}, 0, "\"{dir}/unsized.png\": 8 x 8 RGBA from RenderSurface eor/portal:0x06000001 (A8R8G8B8)\n"s, ""s},
      {{"extract", "{dir}/unsized.zep", "{dir}/x-unsized"}, 0, "Extracted 2 of 2 entries to \"{dir}/x-unsized\"\n"s, ""s},
      // The writer stopped before its index.
      {{"info", "{dir}/unfinished.zep"}, 1, "Archive:      \"{dir}/unfinished.zep\"\nVersion:      2\nFile size:    79 bytes\nFinished:     no (the writer stopped before the index; 55 bytes after the header)\n"s, "zep info: \"{dir}/unfinished.zep\": archive was never finished: its header has no index (index offset 0)\n"s},
      {{"cat", "{dir}/unfinished.zep", "eor/portal:0x06000001"}, 1, ""s, "zep cat: \"{dir}/unfinished.zep\": Corruption detected: archive was never finished: its header has no index (index offset 0)\n"s},
      {{"verify", "{dir}/unfinished.zep"}, 1, "unfinished: archive was never finished: its header has no index (index offset 0)\nFAILED: 1 problem in \"{dir}/unfinished.zep\"\n"s, ""s},
      {{"show", "{dir}/unfinished.zep", "eor/portal:0x06000001"}, 1, ""s, "zep show: \"{dir}/unfinished.zep\": Corruption detected: archive was never finished: its header has no index (index offset 0)\n"s},
      {{"texture", "{dir}/unfinished.zep", "eor/portal:0x06000001", "{dir}/unfinished.png"}, 1, ""s, "zep texture: \"{dir}/unfinished.zep\": Corruption detected: archive was never finished: its header has no index (index offset 0)\n"s},
      {{"extract", "{dir}/unfinished.zep", "{dir}/x-unfinished"}, 1, ""s, "zep extract: \"{dir}/unfinished.zep\": Corruption detected: archive was never finished: its header has no index (index offset 0)\n"s},
      // The surface's frame cut short by 3 bytes.
      {{"info", "{dir}/cut.zep"}, 0, "Archive:      \"{dir}/cut.zep\"\nVersion:      2\nFile size:    336 bytes\nFinished:     yes\nEntries:      2 (0 pruned)\nNamespaces:   1\n  eor/portal  2 entries\nStored:       145 bytes\nUncompressed: 3280 bytes\nCompression:  4.4% of uncompressed (22.62:1), 2 of 2 entries compressed\n"s, ""s},
      {{"cat", "{dir}/cut.zep", "eor/portal:0x06000001"}, 1, ""s, "zep cat: \"{dir}/cut.zep\": Corruption detected: zstd frame is cut short after 52 stored bytes\n"s},
      {{"verify", "{dir}/cut.zep"}, 1, "payload-gap: no entry's data covers the 3 bytes at 169..172, before the namespace table\nframe: entry #1 eor/portal:0x06000001: zstd frame is cut short after 52 stored bytes\nFAILED: 2 problems in \"{dir}/cut.zep\"\n"s, ""s},
      {{"show", "{dir}/cut.zep", "eor/portal:0x06000001"}, 1, ""s, "zep show: \"{dir}/cut.zep\": eor/portal:0x06000001 (RenderSurface) does not parse: Failed to recover compressed file 06000001\n"s},
      {{"texture", "{dir}/cut.zep", "eor/portal:0x06000001", "{dir}/cut.png"}, 1, ""s, "zep texture: \"{dir}/cut.zep\": eor/portal:0x06000001 (RenderSurface) does not read: Failed to recover compressed file 06000001\n"s},
      {{"extract", "{dir}/cut.zep", "{dir}/x-cut"}, 1, "Extracted 1 of 2 entries to \"{dir}/x-cut\"\n"s, "zep extract: \"{dir}/cut.zep\": skipped eor/portal:0x06000001: Corruption detected: zstd frame is cut short after 52 stored bytes\n"s},
      // The surface's stored bytes run past the end of the file.
      {{"info", "{dir}/past.zep"}, 0, "Archive:      \"{dir}/past.zep\"\nVersion:      2\nFile size:    336 bytes\nFinished:     yes\nEntries:      2 (0 pruned)\nNamespaces:   1\n  eor/portal  2 entries\nStored:       148 bytes\nUncompressed: 3280 bytes\nCompression:  4.5% of uncompressed (22.16:1), 2 of 2 entries compressed\n"s, ""s},
      {{"cat", "{dir}/past.zep", "eor/portal:0x06000001"}, 1, ""s, "zep cat: \"{dir}/past.zep\": Corruption detected: 55 stored bytes at offset 331 run past the end of the 336-byte file\n"s},
      {{"verify", "{dir}/past.zep"}, 1, "payload-bounds: entry #1 eor/portal:0x06000001: 55 stored bytes at offset 331 lie outside the payload region 24..172\npayload-gap: no entry's data covers the 55 bytes at 117..172, before the namespace table\nFAILED: 2 problems in \"{dir}/past.zep\"\n"s, ""s},
      {{"show", "{dir}/past.zep", "eor/portal:0x06000001"}, 1, ""s, "zep show: \"{dir}/past.zep\": eor/portal:0x06000001 (RenderSurface) does not parse: Corruption detected: entry eor/portal:06000001 claims 55 bytes at offset 331, past the end of the archive\n"s},
      {{"texture", "{dir}/past.zep", "eor/portal:0x06000001", "{dir}/past.png"}, 1, ""s, "zep texture: \"{dir}/past.zep\": eor/portal:0x06000001 (RenderSurface) does not read: Corruption detected: entry eor/portal:06000001 claims 55 bytes at offset 331, past the end of the archive\n"s},
      {{"extract", "{dir}/past.zep", "{dir}/x-past"}, 1, "Extracted 1 of 2 entries to \"{dir}/x-past\"\n"s, "zep extract: \"{dir}/past.zep\": skipped eor/portal:0x06000001: Corruption detected: 55 stored bytes at offset 331 run past the end of the 336-byte file\n"s},
      // The index claims one byte more than the frame holds: cat has written the payload when it finds out.
      {{"info", "{dir}/claim.zep"}, 0, "Archive:      \"{dir}/claim.zep\"\nVersion:      2\nFile size:    336 bytes\nFinished:     yes\nEntries:      2 (0 pruned)\nNamespaces:   1\n  eor/portal  2 entries\nStored:       148 bytes\nUncompressed: 3281 bytes\nCompression:  4.5% of uncompressed (22.17:1), 2 of 2 entries compressed\n"s, ""s},
      {{"cat", "{dir}/claim.zep", "eor/portal:0x06000001"}, 1, "\001\000\000\006\000\000\000\000\010\000\000\000\010\000\000\000\025\000\000\000\000\001\000\000\000\000\000\377\000\000\000\377\000\000\000\377\000\000\000\377\000\000\000\377\000\000\000\377\000\000\000\377\000\000\000\377\000\000\000\377\000\000\000\377\000\000\000\377\000\000\000\377\000\000\000\377\000\000\000\377\000\000\000\377\000\000\000\377@@@?@@@?@@@?@@@?@@@?@@@?@@@?@@@?@@@?@@@?@@@?@@@?@@@?@@@?@@@?@@@?\200\200\200\177\200\200\200\177\200\200\200\177\200\200\200\177\200\200\200\177\200\200\200\177\200\200\200\177\200\200\200\177\200\200\200\177\200\200\200\177\200\200\200\177\200\200\200\177\200\200\200\177\200\200\200\177\200\200\200\177\200\200\200\177\300\300\300\277\300\300\300\277\300\300\300\277\300\300\300\277\300\300\300\277\300\300\300\277\300\300\300\277\300\300\300\277\300\300\300\277\300\300\300\277\300\300\300\277\300\300\300\277\300\300\300\277\300\300\300\277\300\300\300\277\300\300\300\277"s, "zep cat: \"{dir}/claim.zep\": Corruption detected: zstd frame decodes to 280 bytes, not the 281 the index gives\n"s},
      {{"verify", "{dir}/claim.zep"}, 1, "frame: entry #1 eor/portal:0x06000001: zstd frame decodes to 280 bytes, not the 281 the index gives\nFAILED: 1 problem in \"{dir}/claim.zep\"\n"s, ""s},
      {{"show", "{dir}/claim.zep", "eor/portal:0x06000001"}, 1, ""s, "zep show: \"{dir}/claim.zep\": eor/portal:0x06000001 (RenderSurface) does not parse: Failed to recover compressed file 06000001\n"s},
      {{"texture", "{dir}/claim.zep", "eor/portal:0x06000001", "{dir}/claim.png"}, 1, ""s, "zep texture: \"{dir}/claim.zep\": eor/portal:0x06000001 (RenderSurface) does not read: Failed to recover compressed file 06000001\n"s},
      {{"extract", "{dir}/claim.zep", "{dir}/x-claim"}, 1, "Extracted 1 of 2 entries to \"{dir}/x-claim\"\n"s, "zep extract: \"{dir}/claim.zep\": skipped eor/portal:0x06000001: Corruption detected: zstd frame decodes to 280 bytes, not the 281 the index gives\n"s},

  };
  // Each case runs on its own and all three results are checked, so one mismatch does not hide the
  // others.
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    // The joined arguments identify the failing case in the test log. show and texture word the
    // cut and claim failures differently from cat and extract, so each command is pinned
    // separately.
    SCOPED_TRACE(shown);
    const auto r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // What the sound archives give, byte for byte; a damaged entry leaves no file behind.
  const Bytes surface = surface_bytes();
  // cat must return the packed surface byte for byte. The extract cases in the table must have
  // written both payloads under x-{name}/eor/portal, one file per id.
  for (const char* name : {"sound", "unsized"}) {
    SCOPED_TRACE(name);
    const auto r = run({"cat", "{dir}/"s + name + ".zep", "eor/portal:0x06000001"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(surface.begin(), surface.end()));
    // The path follows extract's mapping: the label is split at '/' into directories, and the id
    // is written as eight upper-case hex digits.
    EXPECT_EQ(testing::read_bytes(dir_ / ("x-"s + name) / "eor" / "portal" / "0x06000001.bin"), surface);
    EXPECT_EQ(testing::read_bytes(dir_ / ("x-"s + name) / "eor" / "portal" / "0x01000001.bin"), testing::repetitive(3000, 1));
  }
  // extract unlinks a file whose payload fails, and texture writes no PNG from a surface that does
  // not read. So neither file may exist for a damaged archive.
  for (const char* name : {"cut", "past", "claim"}) {
    EXPECT_FALSE(std::filesystem::exists(dir_ / ("x-"s + name) / "eor" / "portal" / "0x06000001.bin")) << name;
    EXPECT_FALSE(std::filesystem::exists(dir_ / (name + ".png"s))) << name;
  }
}

}  // namespace
}  // namespace qm::zep
