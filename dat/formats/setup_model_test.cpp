// Setup models: round trips, pruning, key order, hooks and the failure texts.
#include "dat/formats/setup_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/payload_bytes.h"
#include "dat/formats/motion_samples.h"

namespace qm {
namespace {

using testing::Bytes;
using testing::concat;
using testing::with;
using testing::words;

// Every setup field is 4 bytes wide (a short type-5 hook's two u16 make one word too),
// so fixtures are written as little-endian words.

constexpr std::uint32_t F0 = 0x00000000;  // 0.0f
constexpr std::uint32_t F1 = 0x3F800000;  // 1.0f
constexpr std::uint32_t FH = 0x3F000000;  // 0.5f
constexpr std::uint32_t F2 = 0x40000000;  // 2.0f

// Identity orientation at origin (x, 0, 0): 7 words.
Bytes frame_at(std::uint32_t x) { return words({x, F0, F0, F1, F0, F0, F0}); }

// Up to and including the selection sphere.
Bytes setup_head() {
  return concat({
      words({0x02000010,               // id
             0x00000003,               // flags: parent indices and default scales
             2,                        // part count
             0x01000A01, 0x01000A02,   // part ids
             0xFFFFFFFF, 0,            // parent indices
             F1, F1, F1, FH, FH, FH,   // default scales
             1,                        // holding location count
             2, 1}),                   // key 2, part_id 1
      frame_at(F2),                    //   its frame
      words({0,                        // connection point count
             1,                        // placement count
             0x65}),                   // key 0x65
      frame_at(F0), frame_at(F1),      //   one frame per part
      words({1,                        //   hook count
             5, 1,                     //   hook type 5, direction 1
             0x12340001}),             //   part index 1, packed id 0x1234
      words({1,                        // cylinder-sphere count
             F0, F0, F1, FH, F2,       //   origin (0,0,1), radius 0.5, height 2
             0,                        // sphere count
             F2, FH, FH, F0,           // height, radius, step up, step down
             F0, F0, F1, F2,           // sorting sphere
             F0, F0, F1, F1}),         // selection sphere
  });
}

Bytes setup_lights() {
  return concat({
      words({2,                        // light count
             0xFFFFFFFF}),             // key -1 (sorts first)
      frame_at(F1), words({0xFFFFFFFF, F1, F2, FH}),  // color, intensity, falloff, cone angle
      words({3}),                      // key 3
      frame_at(F0), words({0xFF808080, FH, F1, F0}),
  });
}

Bytes setup_tail() {
  return words({0x03000001,  // default animation
                0,           // default script: absent
                0x09000001,  // default motion table
                0x20000001,  // default sound table
                0});         // default script table: absent
}

RecordResult<SetupModel> unpack(const Bytes& bytes) {
  ByteReader r(bytes);
  return SetupModel::unpack(r);
}

Bytes pack(const SetupModel& s) {
  Bytes out;
  ByteWriter w(out);
  EXPECT_TRUE(s.pack(w).has_value());
  return out;
}

TEST(SetupModel, ReadsEveryField) {
  const Bytes bytes = concat({setup_head(), setup_lights(), setup_tail()});
  ByteReader r(bytes);
  auto s = SetupModel::unpack(r);
  ASSERT_TRUE(s.has_value()) << s.error().to_string();
  EXPECT_EQ(r.position(), bytes.size());
  EXPECT_EQ(s->id, 0x02000010u);
  EXPECT_EQ(s->part_ids, (std::vector<std::uint32_t>{0x01000A01, 0x01000A02}));
  EXPECT_EQ(s->parent_indices, (std::vector<std::uint32_t>{0xFFFFFFFF, 0}));
  ASSERT_EQ(s->default_scales.size(), 2u);
  EXPECT_EQ(s->default_scales[1], (Vector3{0.5f, 0.5f, 0.5f}));
  ASSERT_EQ(s->holding_locations.size(), 1u);
  EXPECT_EQ(s->holding_locations.find(2)->part_id, 1);
  EXPECT_EQ(s->holding_locations.find(2)->frame.origin.x, 2.0f);
  EXPECT_TRUE(s->connection_points.empty());
  const PlacementType* placement = s->placement_frames.find(0x65);
  ASSERT_NE(placement, nullptr);
  EXPECT_EQ(placement->frame.frames.size(), 2u);
  ASSERT_EQ(placement->frame.hooks.size(), 1u);
  EXPECT_EQ(placement->frame.hooks[0].hook_type, 5u);
  EXPECT_EQ(placement->frame.hooks[0].direction, 1u);
  EXPECT_EQ(placement->frame.hooks[0].payload, (Bytes{0x01, 0x00, 0x34, 0x12}));
  ASSERT_EQ(s->cyl_spheres.size(), 1u);
  EXPECT_EQ(s->cyl_spheres[0].height, 2.0f);
  EXPECT_TRUE(s->spheres.empty());
  EXPECT_EQ(s->height, 2.0f);
  EXPECT_EQ(s->selection_sphere.radius, 1.0f);
  ASSERT_EQ(s->lights.size(), 2u);
  EXPECT_EQ(s->lights.begin()->first, -1);
  EXPECT_EQ(s->lights.find(3)->color, 0xFF808080u);
  EXPECT_EQ(s->default_animation, 0x03000001u);
  EXPECT_EQ(s->default_script, std::nullopt);
  EXPECT_EQ(s->default_motion_table, 0x09000001u);
  EXPECT_EQ(s->default_sound_table, 0x20000001u);
  EXPECT_EQ(s->default_script_table, std::nullopt);
}

TEST(SetupModel, PackReproducesSortedInput) {
  const Bytes bytes = concat({setup_head(), setup_lights(), setup_tail()});
  auto s = unpack(bytes);
  ASSERT_TRUE(s.has_value()) << s.error().to_string();
  EXPECT_EQ(pack(*s), bytes);
}

TEST(SetupModel, PruneDropsOnlyTheLights) {
  auto s = unpack(concat({setup_head(), setup_lights(), setup_tail()}));
  ASSERT_TRUE(s.has_value());
  s->prune();
  const Bytes expected = concat({setup_head(),
                                 words({0}),  // light count, no light entries
                                 setup_tail()});
  EXPECT_EQ(pack(*s), expected);
}

TEST(SetupModel, PackSortsSignedKeysAndKeepsTheLastRepeat) {
  const Bytes input = concat({
      words({0x02000020, 0, 0}),  // id, flags 0 (no parents, no scales), part count 0
      words({3,                   // holding location count
             5, 50}), frame_at(F0),
      words({0xFFFFFFFF, 51}), frame_at(F0),
      words({2, 52}), frame_at(F0),
      words({3,                   // connection point count: key 7 twice
             7, 60}), frame_at(F0),
      words({1, 61}), frame_at(F0),
      words({7, 62}), frame_at(F1),
      words({2,                   // placement count, part count 0: hooks only
             9, 1, 4, 0,          //   key 9: one hook of type 4, no payload
             0x80000000, 0}),     //   key INT32_MIN: no hooks
      words({0, 0, F0, F0, F0, F0, F0, F0, F0, F0, F0, F0, F0, F0, 0}),  // no cyl/spheres, shape, no lights
      words({0, 0, 0, 0, 0}),     // trailing ids, all absent
      words({0xDEADBEEF}),        // trailing garbage
  });
  auto s = unpack(input);
  ASSERT_TRUE(s.has_value()) << s.error().to_string();
  EXPECT_TRUE(s->parent_indices.empty());
  EXPECT_TRUE(s->default_scales.empty());
  EXPECT_EQ(s->connection_points.find(7)->part_id, 62);

  const Bytes expected = concat({
      words({0x02000020, 0, 0}),
      words({3, 0xFFFFFFFF, 51}), frame_at(F0),  // -1, 2, 5
      words({2, 52}), frame_at(F0),
      words({5, 50}), frame_at(F0),
      words({2, 1, 61}), frame_at(F0),           // count one lower; the later key 7 survives
      words({7, 62}), frame_at(F1),
      words({2, 0x80000000, 0, 9, 1, 4, 0}),     // the negative key first
      words({0, 0, F0, F0, F0, F0, F0, F0, F0, F0, F0, F0, F0, F0, 0}),
      words({0, 0, 0, 0, 0}),                    // garbage gone
  });
  EXPECT_EQ(pack(*s), expected);
}

TEST(SetupModel, SamplesRoundTripByteForByte) {
  struct Case {
    std::uint64_t seed;
    SetupSampleOptions options;
  };
  const std::vector<Case> cases = {
      {1, {}},
      {2, with<SetupSampleOptions>([&](auto& o) { o.part_count = 0; })},
      {3, with<SetupSampleOptions>([&](auto& o) { o.parent_indices = false; o.default_scales = false; })},
      {4, with<SetupSampleOptions>([&](auto& o) {
        o.parent_indices = true;
        o.default_scales = false;
        o.light_count = 3;
        o.default_motion_table = 0x09000042;
      })},
      {5, with<SetupSampleOptions>([&](auto& o) {
        o.placement_count = 0;
        o.light_count = 0;
        o.other_default_ids = false;
      })},
  };
  for (const auto& c : cases) {
    for (std::uint64_t k = 0; k < 8; ++k) {
      const Bytes bytes = sample_setup_model(c.seed * 100 + k, 0x02000100 + static_cast<std::uint32_t>(k), c.options);
      auto s = unpack(bytes);
      ASSERT_TRUE(s.has_value()) << "seed " << c.seed << ": " << s.error().to_string();
      EXPECT_EQ(pack(*s), bytes) << "seed " << c.seed;
      EXPECT_EQ(s->default_motion_table, c.options.default_motion_table);
    }
  }
}

// Reads one key frame without parts, so the hook bytes follow the hook count directly.
struct HookCase {
  const char* name;
  Bytes hook;
  std::size_t size;  // bytes the hook occupies
};

TEST(AnimationHook, PayloadLengthByType) {
  const std::vector<HookCase> cases = {
      // Object replacement: u16 part index, then a packed id of one u16, or two when its top bit is set.
      {"type 5 short, id low byte below 0x80", {5, 0, 0, 0, 2, 0, 0, 0, 0x07, 0x00, 0x34, 0x12}, 12},
      {"type 5 short, id low byte from 0x80", {5, 0, 0, 0, 2, 0, 0, 0, 0x07, 0x00, 0xC4, 0x12}, 12},
      {"type 5 short, part index top bit set", {5, 0, 0, 0, 2, 0, 0, 0, 0x07, 0x80, 0x34, 0x12}, 12},
      {"type 5 long", {5, 0, 0, 0, 2, 0, 0, 0, 0x07, 0x00, 0x23, 0x81, 0x45, 0x67}, 14},
      {"type 4 empty", {4, 0, 0, 0, 9, 0, 0, 0}, 8},
      {"type 17 empty", {17, 0, 0, 0, 9, 0, 0, 0}, 8},
      {"type 1: 4 bytes", {1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, 12},
      {"type 3: 28 bytes", concat({Bytes{3, 0, 0, 0, 0, 0, 0, 0}, Bytes(28, 0x11)}), 36},
      {"type 26: 40 bytes", concat({Bytes{26, 0, 0, 0, 0, 0, 0, 0}, Bytes(40, 0x22)}), 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.hook.size(), c.size);
    // Two copies, so a wrong length shows up as a misread second hook.
    const Bytes bytes = concat({words({2}), c.hook, c.hook, Bytes{0x99}});
    ByteReader r(bytes);
    auto frame = AnimationFrame::read(r, 0);
    ASSERT_TRUE(frame.has_value()) << frame.error().to_string();
    EXPECT_EQ(r.position(), 4 + 2 * c.size);
    ASSERT_EQ(frame->hooks.size(), 2u);
    EXPECT_EQ(frame->hooks[1].payload, Bytes(c.hook.begin() + 8, c.hook.end()));
    Bytes out;
    ByteWriter w(out);
    ASSERT_TRUE(frame->write(w).has_value());
    EXPECT_EQ(out, Bytes(bytes.begin(), bytes.end() - 1));
  }
}

TEST(AnimationHook, UnsupportedTypeNamesItAfterTheDirection) {
  // One part frame (28 bytes), the hook count, a valid type-4 hook, then type 27.
  const Bytes bytes = concat({frame_at(F1), words({2, 4, 0, 27, 1}), Bytes(64, 0)});
  ByteReader r(bytes);
  auto frame = AnimationFrame::read(r, 1);
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(frame.error().kind(), RecordError::Kind::Custom);
  EXPECT_EQ(frame.error().message(), "Unsupported AnimationHook type: 0x0000001B");
  EXPECT_EQ(frame.error().position(), 28u + 4 + 8 + 8);
  EXPECT_EQ(frame.error().to_string(), "Unsupported AnimationHook type: 0x0000001B at 0x30");
}

TEST(AnimationHook, ShortPayloadIsEndOfData) {
  // Hook count 1, then a hook's type and direction, then what is left of its payload.
  const Bytes head5 = words({1, 5, 0});
  const std::vector<Bytes> cases = {
      concat({head5, Bytes{7, 0}}),                    // type 5, packed id missing
      concat({head5, Bytes{7, 0, 0x34}}),              // type 5, packed id cut
      concat({head5, Bytes{7, 0, 0x23, 0x81, 0x45}}),  // type 5 long, second u16 cut
      concat({words({1, 13, 0}), Bytes(39, 0)}),                // type 13 needs 40 bytes
  };
  for (const auto& bytes : cases) {
    ByteReader r(bytes);
    auto frame = AnimationFrame::read(r, 0);
    ASSERT_FALSE(frame.has_value());
    EXPECT_TRUE(frame.error().is_end_of_data()) << frame.error().to_string();
  }
}

TEST(SetupModel, NegativePlacementCountIsRejected) {
  const struct {
    std::uint32_t count;
    const char* text;
  } cases[] = {
      {0xFFFFFFFF, "SetupModel 0x0200ABCD declared negative placement count -1 at 0x18"},
      {0x80000000, "SetupModel 0x0200ABCD declared negative placement count -2147483648 at 0x18"},
  };
  for (const auto& c : cases) {
    // id, flags, part count, holding and connection counts, then the placement count.
    const Bytes bytes = concat({words({0x0200ABCD, 0, 0, 0, 0, c.count}), Bytes(200, 0)});
    auto s = unpack(bytes);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().position(), 24u);
    EXPECT_EQ(s.error().to_string(), c.text);
  }
}

// A record cut at `available` bytes fails with these contexts (innermost first) and leaves the
// reader at the record's start.
struct ContextCase {
  const char* record;
  std::size_t available;
  std::vector<std::string> contexts;
};

TEST(SetupRecords, FailuresNameTheFieldAndRewind) {
  const std::vector<ContextCase> cases = {
      {"CylSphere", 5, {"While parsing field 'y' in Vector3", "While parsing field 'origin' in CylSphere"}},
      {"CylSphere", 12, {"While parsing field 'radius' in CylSphere"}},
      {"CylSphere", 19, {"While parsing field 'height' in CylSphere"}},
      {"LocationType", 3, {"While parsing field 'part_id' in LocationType"}},
      {"LocationType",
       4 + 12 + 5,
       {"While parsing field 'x' in Quaternion", "While parsing field 'orientation' in Frame",
        "While parsing field 'frame' in LocationType"}},
      {"LightInfo",
       0,
       {"While parsing field 'x' in Vector3", "While parsing field 'origin' in Frame",
        "While parsing field 'viewer_space_location' in LightInfo"}},
      {"LightInfo", 28, {"While parsing field 'color' in LightInfo"}},
      {"LightInfo", 32, {"While parsing field 'intensity' in LightInfo"}},
      {"LightInfo", 36, {"While parsing field 'falloff' in LightInfo"}},
      {"LightInfo", 43, {"While parsing field 'cone_angle' in LightInfo"}},
  };
  constexpr std::size_t kStart = 6;  // not at 0, so a rewind to 0 would show
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.record) + " cut at " + std::to_string(c.available));
    const Bytes bytes(kStart + c.available, 0x41);
    ByteReader r(bytes);
    r.seek(kStart);
    RecordError error = RecordError::custom("not failed", 0);
    const std::string record = c.record;
    if (record == "CylSphere") {
      error = CylSphere::read(r).error();
    } else if (record == "LocationType") {
      error = LocationType::read(r).error();
    } else {
      error = LightInfo::read(r).error();
    }
    EXPECT_TRUE(error.is_end_of_data());
    EXPECT_EQ(error.contexts(), c.contexts);
    EXPECT_EQ(r.position(), kStart);
  }
}

TEST(SetupModel, CutLightCarriesItsContextThroughUnpack) {
  Bytes bytes = concat({setup_head(), setup_lights()});
  bytes.resize(setup_head().size() + 8 + 30);  // count, key, then into the first light's color
  auto s = unpack(bytes);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().contexts(), std::vector<std::string>{"While parsing field 'color' in LightInfo"});
}

TEST(SetupModel, HugeCountsFailAtTheEndOfInput) {
  const std::vector<Bytes> cases = {
      words({0x02000001, 3, 0xFFFFFFFF, 1, 2, 3}),              // part count
      words({0x02000001, 0, 0, 0xFFFFFFFF, 1, 2, 3}),           // holding locations
      words({0x02000001, 0, 0xFFFF, 0}),                        // parts: ids run out
      words({0x02000001, 0, 0, 0, 0, 0x7FFFFFFF, 1, 0, 2, 0}),  // placements of hook counts only
      concat({words({0x02000001, 0, 0x10000000, }), Bytes(64, 0)}),
  };
  for (const auto& bytes : cases) {
    auto s = unpack(bytes);
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().is_end_of_data()) << s.error().to_string();
  }
}

TEST(SetupModel, EveryTruncationFailsCleanly) {
  std::vector<Bytes> fixtures = {concat({setup_head(), setup_lights(), setup_tail()})};
  for (std::uint64_t seed = 0; seed < 6; ++seed) {
    fixtures.push_back(sample_setup_model(seed, 0x02000000 + static_cast<std::uint32_t>(seed),
                                          with<SetupSampleOptions>([&](auto& o) {
                                            o.part_count = seed % 3 == 0 ? 0u : 2u;
                                            o.light_count = 1;
                                          })));
  }
  for (const auto& fixture : fixtures) {
    ASSERT_TRUE(unpack(fixture).has_value());
    for (std::size_t n = 0; n < fixture.size(); ++n) {
      auto s = unpack(Bytes(fixture.begin(), fixture.begin() + static_cast<std::ptrdiff_t>(n)));
      ASSERT_FALSE(s.has_value()) << "length " << n;
      ASSERT_TRUE(s.error().is_end_of_data()) << "length " << n << ": " << s.error().to_string();
    }
  }
}

}  // namespace
}  // namespace qm
