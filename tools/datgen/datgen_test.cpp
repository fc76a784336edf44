// Tests of the sample generator: plan sizes, determinism, that every parsed family parses, and that
// the converter takes the pair under every profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "common/testing/temp_dir.h"
#include "dat/archive/zep_reader.h"
#include "dat/database.h"
#include "dat/formats/animation.h"
#include "dat/formats/env_cell.h"
#include "dat/formats/environment.h"
#include "dat/formats/gfx_obj.h"
#include "dat/formats/motion_table.h"
#include "dat/formats/setup_model.h"
#include "tools/dat2zep/driver.h"
#include "tools/datgen/generator.h"
#include "tools/datgen/gfx_pool.h"
#include "tools/datgen/plan.h"

namespace qm {
namespace {

using testing::TempDir;

template <class T>
bool parses(const std::vector<std::uint8_t>& bytes) {
  ByteReader r(bytes);
  if constexpr (requires { T::unpack(r); }) {
    return T::unpack(r).has_value();
  } else {
    return T::read(r).has_value();
  }
}

DatDatabase open_dat(const std::filesystem::path& p) {
  auto db = DatDatabase::open(p);
  EXPECT_TRUE(db) << (db ? "" : db.error().message());
  if (!db) std::abort();
  return std::move(*db);
}

TEST(SamplePlan, SizesFollowTheScaleAndFixedContentIsAlwaysThere) {
  struct Case {
    double scale;
    std::uint64_t portal_lo, portal_hi, cell_lo, cell_hi;
  };
  const Case cases[] = {
      {kDemoScale, 150, 400, 500, 4000},
      {0.25, 19000, 21000, 120000, 180000},
      {1.0, 76000, 84000, 540000, 660000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    const SamplePlan plan = make_sample_plan(c.scale, 7);
    EXPECT_GE(plan.portal_file_count(), c.portal_lo);
    EXPECT_LE(plan.portal_file_count(), c.portal_hi);
    EXPECT_GE(plan.cell_file_count(), c.cell_lo);
    EXPECT_LE(plan.cell_file_count(), c.cell_hi);

    // The micro profile's tables and the boot profile's landblocks, each with cells.
    const auto& tables = plan.family(SampleFamily::Table).ids;
    for (std::uint32_t id : {0x0E000002u, 0x0E000007u, 0x0E000004u, 0x0E00000Eu, 0x0E000018u}) {
      EXPECT_TRUE(std::binary_search(tables.begin(), tables.end(), id)) << std::hex << id;
    }
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) {
        const auto x = static_cast<std::uint8_t>(0xA9 + dx);
        const auto y = static_cast<std::uint8_t>(0xB4 + dy);
        const auto lb = std::find_if(plan.landblocks.begin(), plan.landblocks.end(),
                                     [&](const LandblockPlan& l) { return l.x == x && l.y == y; });
        ASSERT_NE(lb, plan.landblocks.end());
        EXPECT_GT(lb->cell_count, 0u);
      }
    }
    for (const auto& lb : plan.landblocks) EXPECT_LT(lb.x, 0xFF);

    // Ids ascend within each family and carry its prefix; the damaged ones are real members.
    for (const FamilyPlan& f : plan.portal) {
      EXPECT_TRUE(std::is_sorted(f.ids.begin(), f.ids.end()));
      EXPECT_EQ(std::adjacent_find(f.ids.begin(), f.ids.end()), f.ids.end());
      for (std::uint32_t id : f.ids) ASSERT_EQ(id >> 24, f.prefix);
    }
    const auto& gfx = plan.family(SampleFamily::GfxObj).ids;
    EXPECT_GE(plan.damaged_gfx_objs.size(), 2u);
    EXPECT_GE(plan.damaged_cells.size(), 2u);
    for (std::uint32_t id : plan.damaged_gfx_objs) EXPECT_TRUE(std::binary_search(gfx.begin(), gfx.end(), id));
    for (std::uint32_t id : plan.damaged_cells) {
      const auto lb = std::find_if(plan.landblocks.begin(), plan.landblocks.end(),
                                   [&](const LandblockPlan& l) { return l.base() == (id & 0xFFFF0000u); });
      ASSERT_NE(lb, plan.landblocks.end());
      EXPECT_LT((id & 0xFFFF) - 0x0100, lb->cell_count);
    }
  }
}

TEST(SamplePair, SameSeedSameBytesOtherSeedOtherBytes) {
  TempDir dir;
  ASSERT_TRUE(write_sample_pair(dir / "a", kDemoScale, 5));
  ASSERT_TRUE(write_sample_pair(dir / "b", kDemoScale, 5));
  ASSERT_TRUE(write_sample_pair(dir / "c", kDemoScale, 6));
  for (const char* name : {kSamplePortalName, kSampleCellName}) {
    const auto a = testing::read_file(dir / "a" / name);
    EXPECT_GT(a.size(), 500'000u);
    EXPECT_EQ(a, testing::read_file(dir / "b" / name)) << name;
    EXPECT_NE(a, testing::read_file(dir / "c" / name)) << name;
  }
}

// What the converter depends on: every setup and motion table parses, every animation of a derived
// cycle exists and parses under its own id; only the planned graphics objects and cells are damaged.
TEST(SamplePair, EveryParsedFamilyParsesExceptThePlannedDamage) {
  TempDir dir;
  constexpr double kScale = 0.005;
  constexpr std::uint64_t kSeed = 11;
  auto pair = write_sample_pair(dir.path(), kScale, kSeed);
  ASSERT_TRUE(pair) << pair.error().message();
  const SamplePlan plan = make_sample_plan(kScale, kSeed);
  EXPECT_EQ(pair->portal.files, plan.portal_file_count());
  EXPECT_EQ(pair->cell.files, plan.cell_file_count());
  EXPECT_EQ(pair->portal.damaged, plan.damaged_gfx_objs.size());
  EXPECT_EQ(pair->cell.damaged, plan.damaged_cells.size());

  const DatDatabase portal = open_dat(dir / kSamplePortalName);
  EXPECT_EQ(portal.kind(), DatKind::Portal);
  EXPECT_EQ(portal.file_count(), plan.portal_file_count());
  std::size_t lrs = 0;
  std::set<std::uint32_t> derived_animations;
  std::map<std::uint32_t, std::size_t> parsed;  // by prefix
  for (const DatFileEntry& e : portal.entries()) {
    if (e.compressed()) ++lrs;
    auto bytes = portal.get_file(e.id);
    ASSERT_TRUE(bytes) << std::hex << e.id;
    const std::uint32_t prefix = e.id >> 24;
    bool ok = true;
    if (prefix == 0x01) {
      const bool damaged = std::binary_search(plan.damaged_gfx_objs.begin(), plan.damaged_gfx_objs.end(), e.id);
      EXPECT_EQ(parses<GfxObj>(*bytes), !damaged) << std::hex << e.id;
      continue;
    }
    if (prefix == 0x02) ok = parses<SetupModel>(*bytes);
    if (prefix == 0x0D) {
      ok = parses<Environment>(*bytes);
      // The first Environment has one cell structure, so it also reads as a cell.
      if (e.id == plan.family(SampleFamily::Environment).ids.front()) {
        EXPECT_TRUE(parses<EnvCell>(*bytes));
      }
    }
    if (prefix == 0x03) ok = parses<Animation>(*bytes);
    if (prefix == 0x09) {
      ByteReader r(*bytes);
      auto table = MotionTable::read(r);
      ok = table.has_value();
      if (ok) {
        for (const auto& [key, data] : table->cycles) {
          const std::uint32_t motion = key & 0xFFFF;
          if (data.velocity || data.anims.empty() || (motion != 5 && motion != 7)) continue;
          for (const auto& anim : data.anims) derived_animations.insert(anim.anim_id);
        }
      }
    }
    EXPECT_TRUE(ok) << std::hex << e.id;
    ++parsed[prefix];
  }
  EXPECT_GT(lrs, 0u);
  EXPECT_EQ(parsed[0x02], plan.family(SampleFamily::Setup).ids.size());
  EXPECT_EQ(parsed[0x09], plan.family(SampleFamily::MotionTable).ids.size());
  EXPECT_EQ(parsed[0x0D], plan.family(SampleFamily::Environment).ids.size());
  ASSERT_FALSE(derived_animations.empty());
  for (std::uint32_t id : derived_animations) {
    auto bytes = portal.get_file(id);
    ASSERT_TRUE(bytes) << std::hex << id;
    ByteReader r(*bytes);
    auto anim = Animation::read(r);
    ASSERT_TRUE(anim) << std::hex << id;
    EXPECT_EQ(anim->id, id);
  }

  const DatDatabase cell = open_dat(dir / kSampleCellName);
  EXPECT_EQ(cell.kind(), DatKind::Cell);
  EXPECT_EQ(cell.file_count(), plan.cell_file_count());
  for (const DatFileEntry& e : cell.entries()) {
    auto bytes = cell.get_file(e.id);
    ASSERT_TRUE(bytes) << std::hex << e.id;
    const std::uint32_t low = e.id & 0xFFFF;
    if (low == 0xFFFF) {
      EXPECT_EQ(bytes->size(), 252u);
    } else if (low != 0xFFFE) {
      const bool damaged = std::binary_search(plan.damaged_cells.begin(), plan.damaged_cells.end(), e.id);
      ByteReader r(*bytes);
      auto parsed_cell = EnvCell::unpack(r);
      EXPECT_EQ(parsed_cell.has_value(), !damaged) << std::hex << e.id;
      if (parsed_cell) {
        EXPECT_EQ(parsed_cell->id, e.id);
      }
    }
  }
}

// Two files made from the one pool object differ only by their id, surfaces and a common shift of
// every vertex: this pins the patched offsets to the fields they mean.
TEST(GfxObjPool, VariationMovesVerticesAndNothingElse) {
  const GfxObjPool pool(1, 3);
  auto unpack = [](const std::vector<std::uint8_t>& bytes) {
    ByteReader r(bytes);
    auto obj = GfxObj::unpack(r);
    EXPECT_TRUE(obj) << (obj ? "" : obj.error().to_string());
    return obj ? std::move(*obj) : GfxObj{};
  };
  const GfxObj a = unpack(pool.make(0x01000010, 1));
  GfxObj b = unpack(pool.make(0x01000020, 2));
  ASSERT_GT(a.vertices.size(), 3u);
  EXPECT_EQ(a.id, 0x01000010u);
  EXPECT_EQ(b.id, 0x01000020u);
  if (a.degrade_id) {
    EXPECT_EQ(*b.degrade_id, 0x11000020u);
  }
  ASSERT_EQ(a.vertices.size(), b.vertices.size());
  const Vector3 first_a = a.vertices.begin()->second.origin;
  const Vector3 first_b = b.vertices.begin()->second.origin;
  const Vector3 shift{first_b.x - first_a.x, first_b.y - first_a.y, first_b.z - first_a.z};
  EXPECT_TRUE(shift.x != 0 || shift.y != 0 || shift.z != 0);
  auto ia = a.vertices.begin();
  for (auto ib = b.vertices.begin(); ib != b.vertices.end(); ++ia, ++ib) {
    EXPECT_NEAR(ib->second.origin.x - ia->second.origin.x, shift.x, 1e-3);
    EXPECT_NEAR(ib->second.origin.y - ia->second.origin.y, shift.y, 1e-3);
    EXPECT_NEAR(ib->second.origin.z - ia->second.origin.z, shift.z, 1e-3);
    ib->second.origin = ia->second.origin;
  }
  b.id = a.id;
  b.degrade_id = a.degrade_id;
  b.surfaces = a.surfaces;
  EXPECT_TRUE(a.vertices == b.vertices);
  EXPECT_TRUE(a.physics_polygons == b.physics_polygons);
  EXPECT_TRUE(a.drawing_polygons == b.drawing_polygons);
  std::vector<std::uint8_t> pa, pb;
  ByteWriter wa(pa), wb(pb);
  ASSERT_TRUE(a.pack(wa));
  ASSERT_TRUE(b.pack(wb));
  EXPECT_EQ(pa, pb);

  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    const auto damaged = GfxObjPool(1, seed).make_damaged(0x01000030, seed);
    ByteReader r(damaged);
    EXPECT_FALSE(GfxObj::unpack(r)) << seed;
  }
}

// The converter's motion kinematics step reads every setup and motion table and is fatal on any
// failure, so every profile must get through the pair; damaged payloads are stored as read.
TEST(SamplePair, ConvertsUnderEveryProfile) {
  TempDir dir;
  constexpr std::uint64_t kSeed = 3;
  ASSERT_TRUE(write_sample_pair(dir.path(), kDemoScale, kSeed));
  const SamplePlan plan = make_sample_plan(kDemoScale, kSeed);
  const std::vector<DatInputSpec> inputs{{dir / kSamplePortalName, {}}, {dir / kSampleCellName, {}}};
  const DatDatabase portal = open_dat(dir / kSamplePortalName);
  for (auto profile : {ArchiveProfile::Full, ArchiveProfile::Pruned, ArchiveProfile::Micro, ArchiveProfile::Boot}) {
    SCOPED_TRACE(std::string(profile_name(profile)));
    const auto out = dir / "out.zep";
    auto st = process_inputs_with_boot_landblock(inputs, out, profile, 0xA9B4);
    ASSERT_TRUE(st) << st.error().message();
    auto archive = ZepReader::open(out);
    ASSERT_TRUE(archive);
    const std::size_t entries = archive->entries().size();
    switch (profile) {
      case ArchiveProfile::Full: EXPECT_EQ(entries, plan.portal_file_count() + plan.cell_file_count() + 1); break;
      case ArchiveProfile::Micro: EXPECT_EQ(entries, 5u + 1); break;
      case ArchiveProfile::Boot: EXPECT_EQ(entries, 5u + 18 + 1); break;
      case ArchiveProfile::Pruned: {
        for (std::uint32_t id : plan.damaged_gfx_objs) {
          const ZepIndexEntry* e = archive->find("eor/portal", id);
          ASSERT_NE(e, nullptr);
          EXPECT_FALSE(e->pruned());
          EXPECT_EQ(*archive->read(*e), *portal.get_file(id));
        }
        for (std::uint32_t id : plan.damaged_cells) {
          const ZepIndexEntry* e = archive->find("eor/cell", id);
          ASSERT_NE(e, nullptr);
          EXPECT_FALSE(e->pruned());
        }
        for (std::uint32_t id : plan.family(SampleFamily::Environment).ids) {
          const ZepIndexEntry* e = archive->find("eor/portal", id);
          ASSERT_NE(e, nullptr);
          EXPECT_FALSE(e->pruned());
          EXPECT_EQ(*archive->read(*e), *portal.get_file(id));
        }
        const ZepIndexEntry* sound = archive->find("eor/portal", plan.family(SampleFamily::Wave).ids.front());
        ASSERT_NE(sound, nullptr);
        EXPECT_FALSE(sound->pruned());
        EXPECT_EQ(archive->find("eor/portal", plan.family(SampleFamily::Texture).ids.front()), nullptr);
        break;
      }
    }
    EXPECT_NE(archive->find("quillmarsh/core", 0x4D4F544B), nullptr);
  }
}

}  // namespace
}  // namespace qm
