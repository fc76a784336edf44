// Tests of the ZEP stream writer's file layout, ordering, compression choice and refusals.
#include "dat/archive/zep_writer.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "common/byte_reader.h"
#include "common/testing/temp_dir.h"
#include "dat/archive/zep_reader.h"

namespace qm {
namespace {

using testing::TempDir;

// One entry ("ns", id 1), finished; its bytes, or nothing when it cannot be written.
std::vector<std::uint8_t> small_finished_archive(const std::filesystem::path& path) {
  // Each step short-circuits: a failed create, add or finish returns an empty vector, so callers
  // check for emptiness before using the bytes. The 500 bytes of value 1 compress smaller, so the
  // single payload is stored as a compressed frame starting at offset 24, right after the header.
  auto w = ZepStreamWriter::create(path);
  if (!w || !w->add("ns", 1, 0, std::vector<std::uint8_t>(500, 1)) || !w->finish()) return {};
  return testing::read_file(path);
}

// Deterministic filler: the same (n, seed) always gives the same bytes, which the identical-files
// test relies on.
std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) {
    // A linear congruential step that wraps modulo 2^32 through uint32 arithmetic; only the top
    // byte is kept, because the low bits of such a generator repeat with short periods.
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return v;
}

// With no entries, finish writes only the 4-byte namespace count after the 24-byte header. The
// index therefore starts at 28, the table size is 28 - 24 = 4, and the placeholder header has been
// overwritten with these values.
TEST(ZepStreamWriter, EmptyArchiveIs28Bytes) {
  TempDir dir;
  auto w = ZepStreamWriter::create(dir / "a.zep");
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->finish());
  const auto bytes = testing::read_file(dir / "a.zep");
  const std::vector<std::uint8_t> expected = {
      'Z', 'E', 'P', 0,  // magic
      2, 0, 0, 0,        // version
      0, 0, 0, 0,        // entry_count
      28, 0, 0, 0, 0, 0, 0, 0,  // index_offset
      4, 0, 0, 0,        // namespace_table_size
      0, 0, 0, 0,        // namespace count
  };
  EXPECT_EQ(bytes, expected);
}

TEST(ZepStreamWriter, IndexIsSortedAndPayloadsKeepTheirOrder) {
  TempDir dir;
  auto w = ZepStreamWriter::create(dir / "a.zep");
  ASSERT_TRUE(w);
  // The added order is portal, cell, portal. Because portal reappears after another label,
  // sort_records leaves its run-moving path and does a full sort by (label rank, id), which ranks
  // cell 0 and portal 1.
  ASSERT_TRUE(w->add("eor/portal", 0x02000001, 2, {'a', 'a'}));
  ASSERT_TRUE(w->add("eor/cell", 0xA9B4FFFF, 0xFE, {'b', 'b', 'b'}));
  ASSERT_TRUE(w->add_pruned("eor/portal", 0x01000001, 1, {'c'}));
  ASSERT_TRUE(w->finish());

  auto r = ZepReader::open(dir / "a.zep");
  ASSERT_TRUE(r) << r.error().message();
  // The namespace table is a 4-byte count plus two 40-byte records, giving 4 + 2 * 40 = 84.
  EXPECT_EQ(r->header().namespace_table_size, 84u);
  ASSERT_EQ(r->namespaces().size(), 2u);
  EXPECT_EQ(r->namespaces()[0].ns.label(), "eor/cell");
  EXPECT_EQ(r->namespaces()[0].first_entry, 0u);
  EXPECT_EQ(r->namespaces()[0].entry_count, 1u);
  EXPECT_EQ(r->namespaces()[1].ns.label(), "eor/portal");
  EXPECT_EQ(r->namespaces()[1].first_entry, 1u);
  EXPECT_EQ(r->namespaces()[1].entry_count, 2u);
  const auto e = r->entries();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].file_id, 0xA9B4FFFFu);
  EXPECT_EQ(e[1].file_id, 0x01000001u);
  EXPECT_EQ(e[2].file_id, 0x02000001u);
  // Payloads back to back from offset 24, in the order added.
  EXPECT_EQ(e[2].offset, 24u);
  // The payloads are too small to shrink, so they are stored raw: 2 bytes at 24, 3 at 26 and 1 at
  // 29, ending at 30, which is where the table begins.
  EXPECT_EQ(e[0].offset, 26u);
  EXPECT_EQ(e[1].offset, 29u);
  EXPECT_EQ(e[1].flags, kZepPrunedFlag);
  EXPECT_EQ(e[0].flags, 0);
  EXPECT_EQ(r->header().index_offset, 30u + 84u);
  EXPECT_EQ(*r->read(e[1]), std::vector<std::uint8_t>{'c'});
  EXPECT_EQ(r->find("eor/portal", 0x02000001), &e[2]);
  EXPECT_EQ(r->find("eor/portal", 0x02000002), nullptr);
  // A label that only shares a prefix with a stored one must not match.
  EXPECT_EQ(r->find("eor/cellar", 0xA9B4FFFF), nullptr);
}

// Whole ascending runs per label are moved into place; any other order is sorted. Both must give
// the same index, with each record still pointing at its own payload.
TEST(ZepStreamWriter, IndexOrderDoesNotDependOnTheOrderOfAdding) {
  using Key = std::pair<std::string, std::uint32_t>;
  // Orders 0 and 1 are whole ascending runs with distinct labels, so they take the rotation path.
  // In order 0, Eor (rank 0, at position 5) is rotated to the front first, shifting the three
  // earlier runs up by one. Order 2 has cell 7 before 5, and order 3 revisits portal, so both fall
  // back to the full sort.
  const std::vector<std::vector<Key>> orders = {
      {{"q/core", 9}, {"eor/portal", 1}, {"eor/portal", 2}, {"eor/cell", 5}, {"eor/cell", 7}, {"Eor", 3}},
      {{"eor/portal", 1}, {"eor/portal", 2}, {"eor/cell", 5}, {"eor/cell", 7}, {"q/core", 9}, {"Eor", 3}},
      {{"eor/cell", 7}, {"eor/cell", 5}, {"q/core", 9}, {"eor/portal", 2}, {"Eor", 3}, {"eor/portal", 1}},
      {{"eor/portal", 2}, {"eor/cell", 5}, {"eor/portal", 1}, {"Eor", 3}, {"eor/cell", 7}, {"q/core", 9}},
  };
  // The expected order puts "Eor" ahead of the lowercase labels; within each label, entries follow
  // ascending id.
  const std::vector<Key> expected = {{"Eor", 3}, {"eor/cell", 5}, {"eor/cell", 7}, {"eor/portal", 1},
                                     {"eor/portal", 2}, {"q/core", 9}};
  for (std::size_t o = 0; o < orders.size(); ++o) {
    SCOPED_TRACE(o);
    TempDir dir;
    auto w = ZepStreamWriter::create(dir / "a.zep");
    ASSERT_TRUE(w);
    for (const auto& [ns, id] : orders[o]) {
      // Each payload is its own label's bytes, so a record left pointing at another entry's
      // payload shows up when the payload is read back.
      ASSERT_TRUE(w->add(ns, id, 0, std::vector<std::uint8_t>(ns.begin(), ns.end())));
    }
    ASSERT_TRUE(w->finish());
    auto r = ZepReader::open(dir / "a.zep");
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->entries().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const auto& e = r->entries()[i];
      EXPECT_EQ(e.ns.label(), expected[i].first);
      EXPECT_EQ(e.file_id, expected[i].second);
      const auto payload = r->read(e);
      ASSERT_TRUE(payload);
      EXPECT_EQ(std::string(payload->begin(), payload->end()), expected[i].first);
    }
    ASSERT_EQ(r->namespaces().size(), 4u);
    // namespaces()[1] is eor/cell: it covers index positions 1 and 2, after the single Eor entry.
    EXPECT_EQ(r->namespaces()[1].first_entry, 1u);
    EXPECT_EQ(r->namespaces()[1].entry_count, 2u);
  }
}

TEST(ZepStreamWriter, StoresCompressedOnlyWhenSmaller) {
  TempDir dir;
  const std::vector<std::uint8_t> zeros(1000, 0);
  const auto random = noise(16, 7);
  auto w = ZepStreamWriter::create(dir / "a.zep");
  ASSERT_TRUE(w);
  // 1000 zero bytes shrink under zstd, so the compressed flag is set and uncompressed_size keeps
  // the original length.
  ASSERT_TRUE(w->add("ns", 1, 0, zeros));
  // Sixteen noise bytes do not get smaller, so they are stored raw with flag 0 and stored_size 16.
  ASSERT_TRUE(w->add("ns", 2, 0, random));
  ASSERT_TRUE(w->add("ns", 3, 0, {}));
  // The pruned flag is independent of compression; both bits are set here.
  ASSERT_TRUE(w->add_pruned("ns", 4, 0, zeros));
  ASSERT_TRUE(w->finish());
  auto r = ZepReader::open(dir / "a.zep");
  ASSERT_TRUE(r);
  const auto e = r->entries();
  EXPECT_EQ(e[0].flags, kZepCompressedFlag);
  EXPECT_LT(e[0].stored_size, 1000u);
  EXPECT_EQ(e[0].uncompressed_size, 1000u);
  EXPECT_EQ(e[1].flags, 0);
  EXPECT_EQ(e[1].stored_size, 16u);
  EXPECT_EQ(e[2].stored_size, 0u);
  EXPECT_EQ(e[2].flags, 0);
  EXPECT_EQ(e[3].flags, kZepCompressedFlag | kZepPrunedFlag);
  EXPECT_EQ(*r->read(e[0]), zeros);
  // The stored frame is the one the one-shot API gives at level 3.
  std::vector<std::uint8_t> frame(ZSTD_compressBound(zeros.size()));
  frame.resize(ZSTD_compress(frame.data(), frame.size(), zeros.data(), zeros.size(), 3));
  EXPECT_EQ(*r->read_stored(e[0]), frame);
}

TEST(ZepStreamWriter, RefusesDuplicatesAndBadLabels) {
  TempDir dir;
  auto w = ZepStreamWriter::create(dir / "a.zep");
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->add("eor/portal", 5, 0, {'x'}));
  ASSERT_TRUE(w->add("eor/cell", 5, 0, {'y'}));
  ASSERT_TRUE(w->add("eor/portal", 9, 0, {'z'}));
  // After ids 5 and 9, portal's last_id is 9. Since 5 is not greater, claim_id builds the id set
  // from the existing records, {5, 9}, and the insert of 5 fails.
  auto dup = w->add("eor/portal", 5, 0, {'w'});  // out of order: found through the full check
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "Duplicate namespaced file eor/portal:00000005 detected");
  // A repeat of the latest id is refused too; even in ascending mode, 9 is not greater than 9.
  auto dup_last = w->add("eor/portal", 9, 0, {'w'});
  ASSERT_FALSE(dup_last);
  // An empty label is rejected when the namespace is created, before any namespace state or id is
  // touched.
  auto empty = w->add("", 1, 0, {'w'});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Invalid namespace: namespace label cannot be empty");
  // A refusal leaves the writer usable: the new id 7 is accepted afterwards.
  ASSERT_TRUE(w->add("eor/portal", 7, 0, {'v'}));
  ASSERT_TRUE(w->finish());
  auto r = ZepReader::open(dir / "a.zep");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->entries().size(), 4u);
  // Header 24, plus four 1-byte raw payloads, plus a 4-byte count and two 40-byte namespace
  // records.
  EXPECT_EQ(r->header().index_offset, 24u + 4u + 4u + 2u * 40u);
}

// Runs of stored bytes, as the conversion hands them over: each refused key stops the run there,
// with the entries before it stored whole and nothing after it.
TEST(ZepStreamWriter, RunsStoreUpToTheFirstRefusedKey) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> before;  // ids added one by one first
    std::vector<std::uint32_t> run;
    std::vector<std::uint32_t> stored;  // ids in the finished archive, in index order
    bool refused;
  };
  // Take RepeatsAnEarlierId: 6 passes as greater than the last id 5, but 5 then triggers the set
  // {1, 5, 6} and is refused, so only 6's six bytes are written and 7 never is. In
  // RepeatsAnIdOfTheSameRun, 5 is stored, 3 switches to the set {5, 3}, and the second 5 stops the
  // run.
  const Case cases[] = {
      {"Ascending", {}, {1, 2, 9}, {1, 2, 9}, false},
      {"AfterEarlierIds", {1, 2}, {3, 4}, {1, 2, 3, 4}, false},
      {"RepeatsAnEarlierId", {1, 5}, {6, 5, 7}, {1, 5, 6}, true},
      {"RepeatsAnIdOfTheSameRun", {}, {5, 3, 5, 8}, {3, 5}, true},
      {"OutOfOrderThenFine", {10}, {4, 2, 11}, {2, 4, 10, 11}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto w = ZepStreamWriter::create(dir / "a.zep");
    ASSERT_TRUE(w);
    for (std::uint32_t id : c.before) ASSERT_TRUE(w->add("eor/cell", id, 0, {static_cast<std::uint8_t>(id)}));
    std::vector<StoredEntry> entries;
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t id : c.run) {
      // Each entry's bytes are its id repeated id times, so a shifted offset shows.
      entries.push_back({id, 7, id, id, false, false, {}});
      bytes.insert(bytes.end(), id, static_cast<std::uint8_t>(id));
    }
    auto st = w->add_stored_run("eor/cell", entries, bytes);
    EXPECT_EQ(!st, c.refused);
    if (!st) {
      EXPECT_EQ(st.error().kind(), DatError::Kind::DuplicateNamespacedId);
    }
    ASSERT_TRUE(w->finish());
    auto r = ZepReader::open(dir / "a.zep");
    ASSERT_TRUE(r);
    std::vector<std::uint32_t> ids;
    for (const auto& e : r->entries()) {
      ids.push_back(e.file_id);
      // Ids added one by one carry a single byte, too small to compress, so they read back as one
      // byte rather than id bytes.
      const bool from_run = std::find(c.before.begin(), c.before.end(), e.file_id) == c.before.end();
      const std::vector<std::uint8_t> expected(from_run ? e.file_id : 1, static_cast<std::uint8_t>(e.file_id));
      EXPECT_EQ(*r->read(e), expected) << e.file_id;
    }
    EXPECT_EQ(ids, c.stored);
  }
}

TEST(ZepStreamWriter, RunWhoseBytesFallShortStoresNothing) {
  TempDir dir;
  auto w = ZepStreamWriter::create(dir / "a.zep");
  ASSERT_TRUE(w);
  // Two entries of 4 bytes need 8 bytes but only 7 are given. The records pushed for the run are
  // dropped again, nothing is appended, and the index stays empty.
  const std::vector<StoredEntry> entries = {{1, 0, 4, 4, false, false, {}}, {2, 0, 4, 4, false, false, {}}};
  const std::vector<std::uint8_t> bytes(7, 0xAB);
  EXPECT_FALSE(w->add_stored_run("eor/cell", entries, bytes));
  ASSERT_TRUE(w->finish());
  auto r = ZepReader::open(dir / "a.zep");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->entries().empty());
}

TEST(ZepStreamWriter, SameEntriesGiveIdenticalFiles) {
  TempDir dir;
  for (const char* name : {"a.zep", "b.zep"}) {
    auto w = ZepStreamWriter::create(dir / name);
    ASSERT_TRUE(w);
    // i % 3 interleaves the two labels, so each label keeps recurring and finish takes the full
    // sort. Determinism must hold on that path as well.
    for (std::uint32_t i = 0; i < 300; ++i) ASSERT_TRUE(w->add(i % 3 ? "eor/portal" : "eor/cell", i * 7, i, noise(i, i)));
    ASSERT_TRUE(w->finish());
  }
  EXPECT_EQ(testing::read_file(dir / "a.zep"), testing::read_file(dir / "b.zep"));
}

// The index is encoded in pieces of about a megabyte; records on both sides of a piece's edge, and in
// a second label after it, must read back field for field.
TEST(ZepStreamWriter, IndexSpanningSeveralEncodingPiecesReadsBack) {
  TempDir dir;
  // One piece holds 1048576 / 60 = 17476 records. The 40000 records split into 17476, 17476 and
  // 5048. After sorting, cell fills index 0..19999, so the first piece edge falls inside cell and
  // the second inside portal.
  constexpr std::uint32_t kPerLabel = 20000;  // two labels: more than two pieces of 60-byte records
  {
    auto w = ZepStreamWriter::create(dir / "big.zep");
    ASSERT_TRUE(w);
    w->reserve(2 * kPerLabel);
    for (const char* label : {"eor/portal", "eor/cell"}) {
      std::vector<StoredEntry> run;
      StoredBytes bytes;
      for (std::uint32_t i = 0; i < kPerLabel; ++i) {
        const std::uint32_t size = 1 + i % 3;
        run.push_back({i * 2 + 1, i % 7, size + 5, size, false, i % 2 == 0, {}});
        for (std::uint32_t k = 0; k < size; ++k) bytes.push_back(static_cast<std::uint8_t>(i + k));
      }
      // Each label arrives as one ascending run of odd ids, so finish moves the two runs into
      // place instead of sorting.
      ASSERT_TRUE(w->add_stored_run(label, run, bytes));
    }
    ASSERT_TRUE(w->finish());
  }
  auto r = ZepReader::open(dir / "big.zep");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->entries().size(), 2 * kPerLabel);
  // Portal's payloads were added first, so they come first in the file even though cell comes
  // first in the index.
  std::uint64_t offset = ZepHeader::kSize;  // payloads follow the header in the order they were added
  for (const char* label : {"eor/portal", "eor/cell"}) {
    for (std::uint32_t i = 0; i < kPerLabel; ++i) {
      const ZepIndexEntry* e = r->find(label, i * 2 + 1);
      ASSERT_NE(e, nullptr) << label << " " << i;
      const std::uint32_t size = 1 + i % 3;
      ASSERT_EQ(e->file_type, i % 7);
      ASSERT_EQ(e->offset, offset);
      ASSERT_EQ(e->stored_size, size);
      ASSERT_EQ(e->uncompressed_size, size + 5);
      ASSERT_EQ(e->pruned(), i % 2 == 0);
      ASSERT_FALSE(e->compressed());
      // The reserved bytes are encoded from an empty initializer and must read back as zeros.
      ASSERT_EQ(e->reserved, (std::array<std::uint8_t, 3>{}));
      offset += size;
    }
  }
}

TEST(ZepReader, RefusesWhatIsNotAFinishedArchive) {
  TempDir dir;
  {
    auto w = ZepStreamWriter::create(dir / "unfinished.zep");
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->add("ns", 1, 0, {'x'}));
  }  // dropped without finish
  auto unfinished = ZepReader::open(dir / "unfinished.zep");
  ASSERT_FALSE(unfinished);
  EXPECT_NE(unfinished.error().message().find("never finished"), std::string::npos);

  const auto good = small_finished_archive(dir / "good.zep");
  ASSERT_FALSE(good.empty());

  struct Case {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
    DatError::Kind kind;
  };
  // Header layout: magic at 0..3, version at 4..7, entry count at 8..11, index offset at 12..19
  // and table size at 20..23. The cases set the top byte of the count, the top byte of the offset
  // and the low byte of the table size.
  const Case cases[] = {
      {"magic", 0, 'X', DatError::Kind::InvalidMagic},
      {"version", 4, 3, DatError::Kind::UnsupportedVersion},
      {"entry count past the end", 11, 0x7F, DatError::Kind::Corruption},
      {"index offset past the end", 19, 0x01, DatError::Kind::Corruption},
      {"namespace table size", 20, 0xFF, DatError::Kind::Corruption},
  };
  for (const auto& c : cases) {
    auto bytes = good;
    bytes[c.offset] = c.value;
    testing::write_file(dir / "bad.zep", bytes);
    auto r = ZepReader::open(dir / "bad.zep");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name << ": " << r.error().message();
  }
  // A damaged frame is refused when read, not when opened.
  auto bytes = good;
  // Byte 30 is six bytes into the compressed payload that begins at 24. The header and index stay
  // intact, so open succeeds.
  bytes[30] ^= 0xFF;
  testing::write_file(dir / "frame.zep", bytes);
  auto r = ZepReader::open(dir / "frame.zep");
  ASSERT_TRUE(r);
  auto payload = r->read(r->entries()[0]);
  ASSERT_FALSE(payload);
  EXPECT_EQ(payload.error().kind(), DatError::Kind::DecompressionFailed);
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

TEST(DecodeZepFrame, FrameWithoutStatedSizeIsHeldToTheIndex) {
  const std::vector<std::uint8_t> payload(100000, 7);
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  std::vector<std::uint8_t> frame(ZSTD_compressBound(payload.size()));
  frame.resize(ZSTD_compress2(cctx, frame.data(), frame.size(), payload.data(), payload.size()));
  ZSTD_freeCCtx(cctx);
  // The frame was compressed with the content-size flag turned off, so the expected size can only
  // come from the index argument.
  ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), ZSTD_CONTENTSIZE_UNKNOWN);

  auto ok = decode_zep_frame(frame, 100000, 1);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, payload);
  // An index claiming gigabytes, or one byte too few or too many, is refused.
  for (std::uint32_t size : {0xFFFFFFF0u, 99999u, 100001u}) {
    auto bad = decode_zep_frame(frame, size, 1);
    ASSERT_FALSE(bad) << size;
    EXPECT_EQ(bad.error().message(), "Failed to recover compressed file 00000001");
  }
  // Dropping the last 3 bytes leaves an incomplete frame, which must be refused.
  auto cut = decode_zep_frame(std::span(frame).first(frame.size() - 3), 100000, 1);
  EXPECT_FALSE(cut);
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// The probe describes any regular file by its header alone; open refuses all but a finished archive.
TEST(ZepReader, ProbeClassifiesAHeaderAndOpenRefusesAllButFinished) {
  testing::TempDir dir;
  const auto good = small_finished_archive(dir / "good.zep");
  ASSERT_FALSE(good.empty());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    ZepHeaderState state;
    const char* problem;
  };
  // Returns a copy of the good archive with the patch bytes overwritten at the given offset.
  auto with = [&](std::size_t at, std::vector<std::uint8_t> patch) {
    auto b = good;
    std::copy(patch.begin(), patch.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  const Case cases[] = {
      {"short", {'Z', 'E', 'P'}, ZepHeaderState::TooShort,
       "not a ZEP archive: 3 bytes long, shorter than the 24-byte header"},
      {"magic", with(0, {'Z', 'I', 'P'}), ZepHeaderState::BadMagic,
       "not a ZEP archive: magic is 5A 49 50 00, expected 5A 45 50 00"},
      {"version", with(4, {3}), ZepHeaderState::BadVersion, "unsupported ZEP version 3 (this tool reads version 2)"},
      {"unfinished", with(12, {0, 0, 0, 0, 0, 0, 0, 0}), ZepHeaderState::Unfinished,
       "archive was never finished: its header has no index (index offset 0)"},
      {"finished", good, ZepHeaderState::Finished, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(dir / "a.zep", c.bytes);
    auto probed = ZepReader::probe(dir / "a.zep");
    ASSERT_TRUE(probed) << probed.error().message();
    EXPECT_EQ(probed->header_probe().state, c.state);
    EXPECT_EQ(probed->header_probe().problem(), c.problem);
    EXPECT_EQ(probed->file_length(), c.bytes.size());
    // probe reads only the header: even the finished archive shows no entries here, while
    // file_length reports the whole file size.
    EXPECT_TRUE(probed->entries().empty());  // not loaded by the probe
    auto opened = ZepReader::open(dir / "a.zep");
    EXPECT_EQ(opened.has_value(), c.state == ZepHeaderState::Finished);
    if (!opened) {
      // open and probe report the same wording for each refused state.
      EXPECT_EQ(opened.error().message(), probed->header_probe().error().message());
    }
  }
  // Only regular files: a directory or a device is refused before anything is read.
  for (const char* path : {"/dev/null", "/"}) {
    auto refused = ZepReader::probe(path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().kind(), DatError::Kind::PathError);
  }
}

// A write failure is a kind of its own, shown as it always was.
TEST(ZepStreamWriter, WriteFailureIsItsOwnKind) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // Writes to /dev/full fail for lack of space, so create already fails while writing the
  // placeholder header, and reports the Write kind.
  auto w = ZepStreamWriter::create("/dev/full");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind(), DatError::Kind::Write);
  EXPECT_EQ(w.error().message(), "Binary read error: No space left on device (os error 28)");
  EXPECT_EQ(w.error().diagnostic(), "BinRead(\"No space left on device (os error 28)\")");
}

}  // namespace
}  // namespace qm
