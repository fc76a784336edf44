// Environments: the byte layout, round trips of every optional part, and damaged records.
#include "dat/formats/environment.h"

#include <gtest/gtest.h>

#include "common/testing/payload_bytes.h"
#include "dat/formats/environment_samples.h"

namespace qm {
namespace {

using testing::Bytes;
using testing::concat;
using testing::words;

RecordResult<Environment> unpack(std::span<const std::uint8_t> bytes) {
  ByteReader r(bytes);
  return Environment::unpack(r);
}

Bytes pack(const Environment& env) {
  Bytes out;
  ByteWriter w(out);
  EXPECT_TRUE(env.pack(w).has_value());
  return out;
}

constexpr std::uint32_t kLeafTag = 0x4C454146;  // "FAEL" as stored

// One cell structure with one portal: two padding bytes follow it, then two one-leaf trees.
Bytes smallest_environment() {
  return concat({
      words({0x0D000123,  // id
             1,           // cell structure count
             7,           // key
             0, 0, 1,     // polygon, physics polygon and portal counts
             1, 0}),      // vertex array: software vertices, none
      Bytes{0x05, 0x00, 0xEE, 0xEE},  // portal 5, padding
      words({kLeafTag, 3}),           // split-only tree: a leaf
      words({kLeafTag, 4, 1,          // physics tree: a solid leaf
             0, 0, 0, 0x3F800000,     //   its sphere
             0,                       //   no polygons
             0}),                     // no drawing tree
  });
}

TEST(Environment, ReadsTheLayout) {
  const Bytes bytes = smallest_environment();
  ByteReader r(bytes);
  auto env = Environment::unpack(r);
  ASSERT_TRUE(env.has_value()) << env.error().to_string();
  EXPECT_EQ(r.position(), bytes.size());
  EXPECT_EQ(env->id, 0x0D000123u);
  ASSERT_EQ(env->cells.size(), 1u);
  const CellStruct* cell = env->cells.find(7);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->portals, std::vector<std::uint16_t>{5});
  EXPECT_EQ(std::get<BspLeaf>(cell->cell_bsp.kind).leaf_index, 3);
  const auto& physics = std::get<BspLeaf>(cell->physics_bsp.kind);
  EXPECT_EQ(physics.leaf_index, 4);
  EXPECT_EQ(physics.solid, 1);
  EXPECT_FALSE(cell->drawing_bsp.has_value());
  // Padding is written as zeros.
  Bytes expected = bytes;
  expected[34] = expected[35] = 0;
  EXPECT_EQ(pack(*env), expected);
}

TEST(Environment, SamplesRoundTripInEveryShape) {
  const struct {
    const char* name;
    EnvironmentSampleOptions options;
  } cases[] = {
      {"one structure", {}},
      {"three structures, odd portal count", testing::with<EnvironmentSampleOptions>([](auto& o) {
         o.cell_structs = 3;
         o.portal_count = 3;
       })},
      {"no drawing tree, no portals", testing::with<EnvironmentSampleOptions>([](auto& o) {
         o.drawing_tree = false;
         o.portal_count = 0;
       })},
      {"no cell structures", testing::with<EnvironmentSampleOptions>([](auto& o) { o.cell_structs = 0; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
      const Bytes bytes = sample_environment(seed, c.options);
      EXPECT_EQ(bytes.size() % 4, 0u);
      auto env = unpack(bytes);
      ASSERT_TRUE(env.has_value()) << env.error().to_string();
      EXPECT_EQ(env->cells.size(), c.options.cell_structs);
      EXPECT_EQ(pack(*env), bytes);
    }
  }
}

TEST(Environment, EveryPrefixEndsEarly) {
  for (const Bytes& bytes : {smallest_environment(), sample_environment(9, testing::with<EnvironmentSampleOptions>(
                                                                                [](auto& o) { o.cell_structs = 2; }))}) {
    testing::expect_every_prefix_ends_early(bytes, [](std::span<const std::uint8_t> cut) { return unpack(cut); });
  }
}

}  // namespace
}  // namespace qm
