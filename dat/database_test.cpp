// Tests of opening DAT files: header, directory walk, block chains, and damaged files.
#include "dat/database.h"
#include "dat/payload_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/testing/temp_dir.h"
#include "dat/datwriter/dat_writer.h"

namespace qm {
namespace {

using testing::TempDir;

std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
  return v;
}

void put_u32(std::vector<std::uint8_t>& image, std::uint64_t offset, std::uint32_t value) {
  std::memcpy(image.data() + offset, &value, 4);
}

// File offset of byte `k` of the node data at `node` (all fixtures keep it in the first block).
std::uint64_t node_byte(std::uint32_t node, std::size_t k) { return node + 4 + k; }

class DatDatabaseTest : public ::testing::Test {
 protected:
  DatResult<DatDatabase> open_image(const std::vector<std::uint8_t>& image) {
    const auto path = dir_ / "test.dat";
    testing::write_file(path, image);
    return DatDatabase::open(path);
  }
  TempDir dir_;
};

TEST_F(DatDatabaseTest, ReadsFilesBackThroughBlockChains) {
  std::vector<DatFileSpec> files;
  for (std::uint32_t i = 0; i < 200; ++i) {
    files.push_back({0x01000000u + i * 3, filled(i * 37 % 3000, static_cast<std::uint8_t>(i)), i % 4 == 0});
  }
  files.push_back({0x02000000, {}, false});
  // Chains read in one plain read and split here, and longer ones read straight into place over
  // one or more runs of blocks: sizes on both sides of that line and past one run.
  for (const std::uint32_t size : {7900u, 8300u, 20000u, 200000u}) {
    files.push_back({0x03000000u + size, filled(size, static_cast<std::uint8_t>(size / 7)), false});
  }
  // Unused branch slots as zeros and as the filler of real files: both mark leaves.
  for (const std::uint32_t unused_branch : {0u, DatNode::kUnusedBranchFiller}) {
    SCOPED_TRACE(unused_branch);
    DatLayout layout;
    DatWriterOptions options = DatWriterOptions::cell();
    options.max_entries_per_node = 5;  // a tree of several levels
    options.unused_branch = unused_branch;
    const auto image = build_dat(options, files, &layout);
    std::uint32_t first_branch = 0;
    std::memcpy(&first_branch, image.data() + node_byte(layout.node_offsets.back(), 0), 4);
    EXPECT_EQ(first_branch, unused_branch);  // the last node walked is a leaf
    auto db = open_image(image);
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_GT(layout.node_offsets.size(), 10u);
    EXPECT_TRUE(db->directory_in_key_order());
    EXPECT_EQ(db->file_count(), files.size());
    EXPECT_EQ(db->kind(), DatKind::Cell);
    for (const auto& f : files) {
      auto payload = db->get_file(f.id);
      ASSERT_TRUE(payload) << payload.error().message();
      EXPECT_EQ(*payload, f.payload) << std::hex << f.id;
    }
    auto missing = db->get_file(0x01000001);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "File ID 01000001 not found in provider");
  }
}

TEST_F(DatDatabaseTest, HeaderFieldsAndAnEmptyDirectory) {
  std::vector<std::uint8_t> image(400, 0);
  put_u32(image, 0x140, 0x1234);
  put_u32(image, 0x144, 1023);  // odd block size, foreign magic: still opens
  std::memcpy(image.data() + 0x17C, "\xFF\xFEno terminator!!", 16);
  auto db = open_image(image);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(db->file_count(), 0u);
  EXPECT_EQ(db->header().magic, 0x1234u);
  EXPECT_EQ(db->header().block_size, 1023u);
  EXPECT_EQ(std::memcmp(db->header().version_string.data(), "\xFF\xFEno terminator!!", 16), 0);
}

TEST_F(DatDatabaseTest, ShortHeaderNamesTheField) {
  struct Case {
    std::size_t size;
    const char* field;
  };
  for (const Case& c : {Case{336, "subset"}, Case{320, "magic"}, Case{100, "magic"}, Case{397, "version_minor"},
                        Case{380, "version_string"}}) {
    auto db = open_image(std::vector<std::uint8_t>(c.size, 0));
    ASSERT_FALSE(db) << c.size;
    EXPECT_EQ(db.error().message(), std::string("Binary read error: failed to fill whole buffer\nWhile parsing field '") +
                                        c.field + "' in DatHeader");
  }
}

TEST_F(DatDatabaseTest, MissingFileIsAPathError) {
  auto db = DatDatabase::open(dir_ / "nope.dat");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind(), DatError::Kind::PathError);
  EXPECT_EQ(db.error().message(),
            "Failed to open file at " + (dir_ / "nope.dat").string() + ": No such file or directory (os error 2)");
}

TEST_F(DatDatabaseTest, EntryCountOf62FailsInTheSixtySecondSlot) {
  DatLayout layout;
  auto image = build_dat({}, std::vector<DatFileSpec>{{0x01000001, filled(10, 1), false}}, &layout);
  put_u32(image, node_byte(layout.root_offset, 248), 62);
  auto db = open_image(image);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(),
            "Binary read error: failed to fill whole buffer\nWhile parsing field 'bit_flags' in DatFileEntry");
}

TEST_F(DatDatabaseTest, NodePastTheEndOfTheFile) {
  DatLayout layout;
  auto image = build_dat({}, std::vector<DatFileSpec>{{0x01000001, filled(10, 1), false}}, &layout);
  put_u32(image, 0x160, static_cast<std::uint32_t>(image.size() + 4096));
  auto db = open_image(image);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(), "IO error: failed to fill whole buffer");
}

TEST_F(DatDatabaseTest, CyclicDirectoryIsRefused) {
  DatLayout layout;
  DatWriterOptions options;
  options.max_entries_per_node = 1;
  std::vector<DatFileSpec> files;
  for (std::uint32_t i = 1; i <= 5; ++i) files.push_back({i, filled(8, 1), false});
  auto image = build_dat(options, files, &layout);
  // The root's last child points back at the root.
  put_u32(image, node_byte(layout.root_offset, 4), layout.root_offset);
  auto db = open_image(image);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind(), DatError::Kind::Corruption);
  EXPECT_NE(db.error().message().find("reached more than once"), std::string::npos) << db.error().message();
}

TEST_F(DatDatabaseTest, ChainThatCannotEndIsRefused) {
  DatLayout layout;
  const auto payload = filled(100, 3);
  auto image = build_dat({}, std::vector<DatFileSpec>{{0x01000001, payload, false}}, &layout);
  const DatFileEntry& e = layout.entries[0];
  // The payload's only block links to itself and the entry claims as many bytes as the file has:
  // every lap delivers bytes, so the read ends once the size is met.
  put_u32(image, e.offset, e.offset);
  put_u32(image, node_byte(layout.root_offset, 252 + 12), static_cast<std::uint32_t>(image.size()));
  auto db = open_image(image);
  ASSERT_TRUE(db);
  auto data = db->get_file(0x01000001);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->size(), image.size());

  // A block size of 4 leaves blocks no room: the root's two-block chain can never progress.
  put_u32(image, 0x144, 4);
  auto tiny = open_image(image);
  ASSERT_FALSE(tiny);
  EXPECT_EQ(tiny.error().kind(), DatError::Kind::Corruption);
}

TEST_F(DatDatabaseTest, HugeSizeFailsWithoutAllocating) {
  DatLayout layout;
  auto image = build_dat({}, std::vector<DatFileSpec>{{0x01000001, filled(100, 3), false}}, &layout);
  put_u32(image, node_byte(layout.root_offset, 252 + 12), 0xFFFFFFF0);
  auto db = open_image(image);
  ASSERT_TRUE(db);
  auto data = db->get_file(0x01000001);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().message(), "IO error: failed to fill whole buffer");
}

TEST_F(DatDatabaseTest, RepeatedIdTheOneMetLastInTheWalkWins) {
  DatWriterOptions options;
  options.max_entries_per_node = 1;
  // Sorted [7:A, 7:B, 9]: the root keeps 7:B, its first child 7:A, and the child is walked after the root.
  const std::vector<DatFileSpec> files = {{7, {'A'}, false}, {7, {'B'}, false}, {9, {'C'}, false}};
  DatLayout layout;
  auto db = open_image(build_dat(options, files, &layout));
  ASSERT_TRUE(db);
  ASSERT_EQ(layout.node_offsets.size(), 3u);
  EXPECT_FALSE(db->directory_in_key_order());
  EXPECT_EQ(db->file_count(), 2u);
  EXPECT_EQ(*db->get_file(7), std::vector<std::uint8_t>{'A'});
}

// Ids out of B-tree order (within a node, or between a node and a node below it) are not walked
// in key order; the directory still comes out ascending, each id with its own entry.
TEST_F(DatDatabaseTest, IdsOutOfTreeOrderStillComeOutSorted) {
  std::vector<DatFileSpec> files;
  for (std::uint32_t i = 0; i < 40; ++i) files.push_back({100 + i * 10, {static_cast<std::uint8_t>(i)}, false});
  struct Case {
    const char* name;
    bool across_levels;  // the root's first entry with the last node's first, or two entries of that node
  };
  for (const Case& c : {Case{"within a node", false}, Case{"across levels", true}}) {
    SCOPED_TRACE(c.name);
    DatWriterOptions options;
    options.max_entries_per_node = 3;
    DatLayout layout;
    auto image = build_dat(options, files, &layout);
    const std::uint32_t leaf = layout.node_offsets.back();
    const std::uint64_t a = c.across_levels ? node_byte(layout.root_offset, DatNode::kEntriesOffset + 4)
                                            : node_byte(leaf, DatNode::kEntriesOffset + 4);
    const std::uint64_t b = c.across_levels ? node_byte(leaf, DatNode::kEntriesOffset + 4)
                                            : node_byte(leaf, DatNode::kEntriesOffset + DatFileEntry::kSize + 4);
    std::uint32_t id_a = 0;
    std::uint32_t id_b = 0;
    std::memcpy(&id_a, image.data() + a, 4);
    std::memcpy(&id_b, image.data() + b, 4);
    put_u32(image, a, id_b);
    put_u32(image, b, id_a);
    auto db = open_image(image);
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_FALSE(db->directory_in_key_order());
    ASSERT_EQ(db->file_count(), files.size());
    for (std::size_t i = 1; i < db->entries().size(); ++i) EXPECT_LT(db->entries()[i - 1].id, db->entries()[i].id);
    // Each id now names the other's payload.
    EXPECT_EQ(*db->get_file(id_a), files[(id_b - 100) / 10].payload);
    EXPECT_EQ(*db->get_file(id_b), files[(id_a - 100) / 10].payload);
  }
}

TEST_F(DatDatabaseTest, LeafBranchesAreIgnored) {
  DatLayout layout;
  auto image = build_dat({}, std::vector<DatFileSpec>{{0x01000001, filled(10, 1), false}}, &layout);
  put_u32(image, node_byte(layout.root_offset, 4), 0xFFFFFF00);  // second branch of a leaf
  auto db = open_image(image);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(db->file_count(), 1u);
}

TEST_F(DatDatabaseTest, BlockChainReadRules) {
  DatLayout layout;
  const auto two_blocks = filled(2040, 5);
  const auto after = filled(1020, 9);
  auto image = build_dat({}, std::vector<DatFileSpec>{{1, two_blocks, false}, {2, after, false}}, &layout);
  const DatFileEntry first = layout.entries[0];
  const DatFileEntry second = layout.entries[1];
  // The chain ends when the bytes are complete, even if the last block links onward.
  put_u32(image, first.offset + 1024, 0xFFFFFFF0);
  auto db = open_image(image);
  ASSERT_TRUE(db);
  EXPECT_EQ(*db->get_file(1), two_blocks);
  // Size 0 reads nothing, whatever the offset.
  EXPECT_TRUE(db->read_file_data(0xFFFFFFF0, 0)->empty());
  // A last block holding more than its capacity is read in one piece past the block's end.
  auto longer = db->read_file_data(second.offset, 1020 + 100);
  ASSERT_TRUE(longer);
  EXPECT_TRUE(std::equal(image.begin() + second.offset + 4, image.begin() + second.offset + 4 + 1120, longer->begin()));
}

// Chains are read in runs that assume consecutive blocks: a chain whose blocks jump back and forth,
// in runs long and short, reads back its payload from the file and through extents cut anywhere,
// and one that leads past the end of the file fails as a file read there does.
TEST_F(DatDatabaseTest, ScatteredChainsReadBackWhateverTheOrderOfTheirBlocks) {
  DatWriterOptions options;
  options.block_size = 64;  // 60 payload bytes a block: long runs from a small file
  auto image = build_dat(options, std::vector<DatFileSpec>{});
  const std::uint64_t first_slot = 4096;
  ASSERT_LE(image.size(), first_slot);
  auto slot = [&](std::size_t k) { return first_slot + k * 64; };
  // 334 blocks: long consecutive runs (past the one-read span), single blocks out of order, a jump back.
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < 150; ++k) order.push_back(k);
  for (std::size_t k = 400; k < 500; ++k) order.push_back(k);
  for (const std::size_t k : {160, 155, 170, 165}) order.push_back(k);
  for (std::size_t k = 200; k < 280; ++k) order.push_back(k);
  const auto payload = filled(333 * 60 + 20, 3);
  image.resize(slot(500));
  for (std::size_t b = 0; b < order.size(); ++b) {
    put_u32(image, slot(order[b]), b + 1 < order.size() ? static_cast<std::uint32_t>(slot(order[b + 1])) : 0);
    const std::size_t n = std::min<std::size_t>(60, payload.size() - b * 60);
    std::memcpy(image.data() + slot(order[b]) + 4, payload.data() + b * 60, n);
  }
  // A second chain whose last link leads past the end of the file.
  const std::uint32_t broken = static_cast<std::uint32_t>(slot(300));
  for (std::size_t k = 300; k < 310; ++k) put_u32(image, slot(k), static_cast<std::uint32_t>(k + 1 < 310 ? slot(k + 1) : slot(600)));
  // A block that links to itself, asked for the whole file: more laps than the file has blocks.
  const std::uint32_t looped = static_cast<std::uint32_t>(slot(320));
  put_u32(image, looped, looped);
  const auto whole = static_cast<std::uint32_t>(image.size());
  auto db = open_image(image);
  ASSERT_TRUE(db) << db.error().message();

  const auto looped_read = db->read_file_data(looped, whole);
  ASSERT_FALSE(looped_read);
  EXPECT_EQ(looped_read.error().message(),
            "Corruption detected: block chain starting at offset 0x00006000 is longer than the file can hold");
  const auto from_file = db->read_file_data(static_cast<std::uint32_t>(slot(0)), payload.size());
  ASSERT_TRUE(from_file) << from_file.error().message();
  EXPECT_EQ(*from_file, payload);
  const auto broken_read = db->read_file_data(broken, 11 * 60);
  ASSERT_FALSE(broken_read);
  EXPECT_EQ(broken_read.error().message(), "IO error: failed to fill whole buffer");

  std::vector<std::uint8_t> extent_bytes;
  std::vector<std::uint8_t> gathered;
  for (const auto& [begin, end] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {0, image.size()}, {slot(0), slot(100) + 30}, {slot(140), slot(460)}, {slot(160), slot(166)},
           {slot(250), slot(700)}, {slot(305), slot(321)}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << "extent " << begin << ".." << end);
    const auto extent = db->chains().read_extent(begin, end, extent_bytes);
    ASSERT_TRUE(extent);
    const auto got = db->chains().read(static_cast<std::uint32_t>(slot(0)), payload.size(), *extent, gathered);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(std::ranges::equal(*got, payload));
    const auto broken_got = db->chains().read(broken, 11 * 60, *extent, gathered);
    ASSERT_FALSE(broken_got);
    EXPECT_EQ(broken_got.error().message(), broken_read.error().message());
    const auto looped_got = db->chains().read(looped, whole, *extent, gathered);
    ASSERT_FALSE(looped_got);
    EXPECT_EQ(looped_got.error().message(), looped_read.error().message());
  }
}

// Blocks taken from memory must give exactly what reading them from the file gives, bytes or error,
// wherever the extent starts and ends and whatever the chain does; and so must the payload reader,
// which plans its own window.
TEST_F(DatDatabaseTest, ReadsThroughAnExtentMatchFileReads) {
  const std::vector<std::size_t> sizes = {0, 1, 251, 252, 253, 504, 505, 900, 1300, 700, 600, 800, 300};
  std::vector<DatFileSpec> files;
  for (std::uint32_t i = 0; i < sizes.size(); ++i) {
    files.push_back({0x0100 + i, filled(sizes[i], static_cast<std::uint8_t>(i * 11)), i == 7});
  }
  DatLayout layout;
  auto image = build_dat(DatWriterOptions::cell(), files, &layout);
  const auto offset_of = [&layout](std::uint32_t id) {
    for (const auto& e : layout.entries) {
      if (e.id == id) return std::uint64_t{e.offset};
    }
    return std::uint64_t{0};
  };
  // 0x0109: its chain jumps into another file's block. 0x010A: its first block is the last and
  // holds everything. 0x010B: its second block links back to its first, so blocks repeat. 0x010C:
  // it links past the end of the file.
  put_u32(image, offset_of(0x0109), static_cast<std::uint32_t>(offset_of(0x0108)));
  put_u32(image, offset_of(0x010A), 0);
  put_u32(image, offset_of(0x010B) + 256, static_cast<std::uint32_t>(offset_of(0x010B)));
  put_u32(image, offset_of(0x010C), static_cast<std::uint32_t>(image.size() + 512));
  auto db = open_image(image);
  ASSERT_TRUE(db) << db.error().message();

  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges = {{0, image.size()}, {0, image.size() + 4096}};
  for (const auto& e : layout.entries) {
    for (const std::uint64_t cut : {3, 4, 200, 256, 260, 600, 1400}) ranges.emplace_back(e.offset, e.offset + cut);
    ranges.emplace_back(e.offset > 8 ? e.offset - 8 : 0, e.offset + 256);
  }
  std::vector<std::uint8_t> extent_bytes;
  std::vector<std::uint8_t> gathered;
  for (const auto& [begin, end] : ranges) {
    const auto extent = db->chains().read_extent(begin, end, extent_bytes);
    ASSERT_TRUE(extent);
    for (const auto& e : db->entries()) {
      SCOPED_TRACE(::testing::Message() << std::hex << "id " << e.id << " extent " << begin << ".." << end);
      const auto expected = db->read_file_data(e.offset, e.size);
      const auto got = db->chains().read(e.offset, e.size, *extent, gathered);
      ASSERT_EQ(got.has_value(), expected.has_value());
      if (expected) {
        EXPECT_EQ(std::vector<std::uint8_t>(got->begin(), got->end()), *expected);
      } else {
        EXPECT_EQ(got.error().message(), expected.error().message());
      }
    }
  }

  DatPayloadReader reader;
  reader.plan(*db, db->entries());
  EXPECT_FALSE(reader.window().bytes.empty());  // small files side by side: one read serves them
  for (const auto& e : db->entries()) {
    SCOPED_TRACE(::testing::Message() << std::hex << "id " << e.id);
    const auto expected = db->get_file(e.id);
    const auto got = reader.read(e);
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (expected) {
      EXPECT_EQ(std::vector<std::uint8_t>(got->begin(), got->end()), *expected);
    } else {
      EXPECT_EQ(got.error().message(), expected.error().message());
    }
  }
  const auto repeated = db->get_file(0x010B);
  ASSERT_TRUE(repeated);
  EXPECT_TRUE(std::equal(repeated->begin() + 504, repeated->end(), repeated->begin()));
  EXPECT_FALSE(db->get_file(0x010C));
}

}  // namespace
}  // namespace qm
