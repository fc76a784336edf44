// Tests of the sample generator: plan sizes, determinism, that every parsed family parses, and that
// the converter takes the pair under every profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
#include "dat/formats/landblock.h"
#include "dat/formats/landblock_info.h"
#include "dat/formats/region.h"
#include "dat/formats/scene.h"
#include "dat/formats/palette.h"
#include "dat/formats/render_surface.h"
#include "dat/formats/surface.h"
#include "dat/formats/surface_texture.h"
#include "dat/formats/texture_pixels.h"
#include "dat/formats/texture_samples.h"
#include "dat/formats/motion_table.h"
#include "dat/formats/setup_model.h"
#include "tools/dat2zep/driver.h"
#include "tools/datgen/generator.h"
#include "tools/datgen/gfx_pool.h"
#include "tools/datgen/plan.h"
#include "tools/datgen/village.h"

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

// Builds only the plan, writing no files, at three scales. File counts must fall inside per-scale
// bounds. The fixed tables and the nine landblocks around x 0xA9, y 0xB4 must be present at every
// scale. Ids must ascend and be unique within each family, damage must point at planned members,
// and the texture plans must refer to one another consistently.
TEST(SamplePlan, SizesFollowTheScaleAndFixedContentIsAlwaysThere) {
  struct Case {
    double scale;
    std::uint64_t portal_lo, portal_hi, cell_lo, cell_hi;
  };
  // Portal bounds grow with the scale: 0.25 allows 19000..21000 files and 1.0 allows four times
  // that, 76000..84000. Cell bounds are wider.
  const Case cases[] = {
      {kDemoScale, 150, 400, 500, 4000},
      {0.25, 19000, 21000, 120000, 180000},
      {1.0, 76000, 84000, 540000, 660000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    // Seed 7 is fixed. Later tests rebuild the plan with the same scale and seed they wrote a pair
    // with, and compare the plan against the written files.
    const SamplePlan plan = make_sample_plan(c.scale, 7);
    EXPECT_GE(plan.portal_file_count(), c.portal_lo);
    EXPECT_LE(plan.portal_file_count(), c.portal_hi);
    EXPECT_GE(plan.cell_file_count(), c.cell_lo);
    EXPECT_LE(plan.cell_file_count(), c.cell_hi);

    // The micro profile's tables and the boot profile's landblocks, each with cells.
    const auto& tables = plan.family(SampleFamily::Table).ids;
    // binary_search needs the Table ids sorted. The loop over plan.portal further down checks that
    // every family is sorted.
    for (std::uint32_t id : {0x0E000002u, 0x0E000007u, 0x0E000004u, 0x0E00000Eu, 0x0E000018u}) {
      EXPECT_TRUE(std::binary_search(tables.begin(), tables.end(), id)) << std::hex << id;
    }
    // Visits dx and dy in -1..1, nine landblocks in all. For example, dx=-1, dy=1 looks for
    // x=0xA8, y=0xB5. Each of the nine must be planned and must own at least one cell.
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
      // Sorted plus no equal neighbours means strictly ascending, which the binary searches
      // throughout this file rely on.
      EXPECT_TRUE(std::is_sorted(f.ids.begin(), f.ids.end()));
      EXPECT_EQ(std::adjacent_find(f.ids.begin(), f.ids.end()), f.ids.end());
      // The prefix is the id's top byte, e.g. 0x0E000002 >> 24 = 0x0E. ASSERT stops at the first
      // wrong id, so one bad family does not flood the log.
      for (std::uint32_t id : f.ids) ASSERT_EQ(id >> 24, f.prefix);
    }
    const auto& gfx = plan.family(SampleFamily::GfxObj).ids;
    // At least two damaged graphics objects and two damaged cells at every scale, so the damage
    // checks in later tests always have members to check.
    EXPECT_GE(plan.damaged_gfx_objs.size(), 2u);
    EXPECT_GE(plan.damaged_cells.size(), 2u);
    for (std::uint32_t id : plan.damaged_gfx_objs) EXPECT_TRUE(std::binary_search(gfx.begin(), gfx.end(), id));
    // A damaged cell must belong to a planned landblock: its high half equals that landblock's
    // base and its low half is a cell index offset by 0x0100. For example, low half 0x0103 is
    // index 3 and needs cell_count of at least 4. A low half under 0x0100 wraps in the unsigned
    // subtraction to a huge value and fails the check.
    for (std::uint32_t id : plan.damaged_cells) {
      const auto lb = std::find_if(plan.landblocks.begin(), plan.landblocks.end(),
                                   [&](const LandblockPlan& l) { return l.base() == (id & 0xFFFF0000u); });
      ASSERT_NE(lb, plan.landblocks.end());
      EXPECT_LT((id & 0xFFFF) - 0x0100, lb->cell_count);
    }

    // The texture families name one another whole, and lead with the showcase at every scale.
    const auto& rs = plan.family(SampleFamily::Texture).ids;
    const auto& st = plan.family(SampleFamily::SurfaceTexture).ids;
    const auto& pal = plan.family(SampleFamily::Palette).ids;
    ASSERT_EQ(plan.render_surfaces.size(), rs.size());
    ASSERT_EQ(plan.surface_textures.size(), st.size());
    ASSERT_EQ(plan.surfaces.size(), plan.family(SampleFamily::Surface).ids.size());
    // The first kShowcaseTextureCount entries pair up one to one: RenderSurface k has showcase
    // format k, and SurfaceTexture k names exactly RenderSurface k and nothing else.
    for (std::uint32_t k = 0; k < kShowcaseTextureCount; ++k) {
      EXPECT_EQ(plan.render_surfaces[k].format, kShowcaseTextures[k].format);
      EXPECT_EQ(plan.surface_textures[k], std::vector<std::uint32_t>{rs[k]});
    }
    // Every SurfaceTexture names at least one RenderSurface, and each name is a planned
    // RenderSurface id.
    for (const auto& list : plan.surface_textures) {
      ASSERT_FALSE(list.empty());
      for (std::uint32_t id : list) ASSERT_TRUE(std::binary_search(rs.begin(), rs.end(), id));
    }
    for (const RenderSurfacePlan& r : plan.render_surfaces) {
      ASSERT_GT(r.width * r.height, 0u);
      // A default palette is set exactly when the pixel format is palette-indexed; 0 means none.
      // Any palette that is set must be a planned palette.
      ASSERT_EQ(r.default_palette != 0, PixelFormat::has_palette(r.format));
      ASSERT_TRUE(r.default_palette == 0 || std::binary_search(pal.begin(), pal.end(), r.default_palette));
    }
    for (const Surface& sf : plan.surfaces) {
      // A Surface without a texture passes the texture check. A palette id of 0 passes the palette
      // check.
      ASSERT_TRUE(!sf.has_texture() || std::binary_search(st.begin(), st.end(), sf.texture_id));
      ASSERT_TRUE(sf.palette_id == 0 || std::binary_search(pal.begin(), pal.end(), sf.palette_id));
    }
    EXPECT_FALSE(plan.wall_surfaces.empty());
  }
}

// Writes three pairs at the demo scale: a and b share seed 5 and c uses seed 6. Byte equality of a
// and b shows generation is deterministic, and inequality with c shows the seed reaches the
// output. The 500,000-byte floor keeps two empty or truncated files from passing the equality
// check.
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
  // The counts write_sample_pair reports (files and damaged records per dat) must agree with the
  // plan rebuilt from the same scale and seed.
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
  // lrs counts compressed entries. The only requirement is that at least one entry is compressed.
  std::size_t lrs = 0;
  std::set<std::uint32_t> derived_animations;
  // Counts successful parses per prefix, compared with the family sizes after the loop. Graphics
  // objects leave the loop through continue and are never counted here.
  std::map<std::uint32_t, std::size_t> parsed;  // by prefix
  for (const DatFileEntry& e : portal.entries()) {
    if (e.compressed()) ++lrs;
    auto bytes = portal.get_file(e.id);
    ASSERT_TRUE(bytes) << std::hex << e.id;
    const std::uint32_t prefix = e.id >> 24;
    bool ok = true;
    // Graphics objects are checked in both directions: a planned-damaged one must fail to parse
    // and every other one must parse. The binary_search relies on damaged_gfx_objs being sorted.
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
    // Motion tables also fill derived_animations. A cycle contributes all its animation ids when
    // its motion (the key's low 16 bits) is 5 or 7, it has no velocity and it has at least one
    // animation. Each of those ids is then fetched and parsed after the loop.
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
    // Prefixes with no branch above keep ok as true, so they are counted but not parsed.
    EXPECT_TRUE(ok) << std::hex << e.id;
    ++parsed[prefix];
  }
  EXPECT_GT(lrs, 0u);
  // Exact equality means every planned setup, motion table and Environment was written and parsed,
  // with none absent and none extra.
  EXPECT_EQ(parsed[0x02], plan.family(SampleFamily::Setup).ids.size());
  EXPECT_EQ(parsed[0x09], plan.family(SampleFamily::MotionTable).ids.size());
  EXPECT_EQ(parsed[0x0D], plan.family(SampleFamily::Environment).ids.size());
  ASSERT_FALSE(derived_animations.empty());
  // Each derived animation must be stored and must carry its own id inside the record, so a record
  // filed under the wrong id fails.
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
    // The low half picks the record kind. 0xFFFF is a landblock, expected to be exactly 252 bytes.
    // 0xFFFE is landblock information, which this loop leaves alone. Every other low half is a
    // cell that must parse unless it is planned as damaged.
    const std::uint32_t low = e.id & 0xFFFF;
    if (low == 0xFFFF) {
      EXPECT_EQ(bytes->size(), 252u);
    } else if (low != 0xFFFE) {
      const bool damaged = std::binary_search(plan.damaged_cells.begin(), plan.damaged_cells.end(), e.id);
      ByteReader r(*bytes);
      auto parsed_cell = EnvCell::unpack(r);
      EXPECT_EQ(parsed_cell.has_value(), !damaged) << std::hex << e.id;
      if (parsed_cell) {
        // A parsed cell must hold the id it is filed under, just as the derived animations must.
        EXPECT_EQ(parsed_cell->id, e.id);
      }
    }
  }
}

// Two files made from the one pool object differ only by their id, surfaces and a common shift of
// every vertex: this pins the patched offsets to the fields they mean.
TEST(GfxObjPool, VariationMovesVerticesAndNothingElse) {
  // Two objects from pools built with the same arguments, made under different ids with variation
  // seeds 1 and 2. On a parse failure, unpack records the error and returns a default GfxObj, so
  // the asserts below fail instead of reading an empty result.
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
  // When the object has a degrade id, it is the object's id with prefix 0x11 in place of 0x01:
  // 0x01000020 gives 0x11000020.
  if (a.degrade_id) {
    EXPECT_EQ(*b.degrade_id, 0x11000020u);
  }
  ASSERT_EQ(a.vertices.size(), b.vertices.size());
  // The shift between the first vertices of the two objects is the shift every other vertex pair
  // must match, to within 1e-3.
  const Vector3 first_a = a.vertices.begin()->second.origin;
  const Vector3 first_b = b.vertices.begin()->second.origin;
  const Vector3 shift{first_b.x - first_a.x, first_b.y - first_a.y, first_b.z - first_a.z};
  // A zero shift would let the whole comparison pass without proving any variation took place.
  EXPECT_TRUE(shift.x != 0 || shift.y != 0 || shift.z != 0);
  auto ia = a.vertices.begin();
  // ia advances in step with ib; the sizes were asserted equal, so ia stays in range. After each
  // pair is compared, b's origin is overwritten with a's, undoing the shift so the two objects can
  // be compared whole.
  for (auto ib = b.vertices.begin(); ib != b.vertices.end(); ++ia, ++ib) {
    EXPECT_NEAR(ib->second.origin.x - ia->second.origin.x, shift.x, 1e-3);
    EXPECT_NEAR(ib->second.origin.y - ia->second.origin.y, shift.y, 1e-3);
    EXPECT_NEAR(ib->second.origin.z - ia->second.origin.z, shift.z, 1e-3);
    ib->second.origin = ia->second.origin;
  }
  // Id, degrade id and surfaces are the remaining fields allowed to differ. Copying them from a
  // means any other difference shows up in the checks below.
  b.id = a.id;
  b.degrade_id = a.degrade_id;
  b.surfaces = a.surfaces;
  EXPECT_TRUE(a.vertices == b.vertices);
  EXPECT_TRUE(a.physics_polygons == b.physics_polygons);
  EXPECT_TRUE(a.drawing_polygons == b.drawing_polygons);
  // Packing both objects and comparing the bytes catches differences in fields the three equality
  // checks do not cover.
  std::vector<std::uint8_t> pa, pb;
  ByteWriter wa(pa), wb(pb);
  ASSERT_TRUE(a.pack(wa));
  ASSERT_TRUE(b.pack(wb));
  EXPECT_EQ(pa, pb);

  // make_damaged must fail to unpack for each of 20 seeds, with the pool seed and the variation
  // seed taking the same value each time.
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
  // A single demo pair with seed 3 serves all four profiles. Each iteration writes to the same
  // out.zep path, replacing the previous archive.
  ASSERT_TRUE(write_sample_pair(dir.path(), kDemoScale, kSeed));
  const SamplePlan plan = make_sample_plan(kDemoScale, kSeed);
  const std::vector<DatInputSpec> inputs{{dir / kSamplePortalName, {}}, {dir / kSampleCellName, {}}};
  // The portal dat is opened once so that stored payloads can be compared byte for byte with what
  // the converter wrote.
  const DatDatabase portal = open_dat(dir / kSamplePortalName);
  for (auto profile : {ArchiveProfile::Full, ArchiveProfile::Pruned, ArchiveProfile::Micro, ArchiveProfile::Boot}) {
    SCOPED_TRACE(std::string(profile_name(profile)));
    const auto out = dir / "out.zep";
    // 0xA9B4 is passed as the boot landblock. The plan test above checks that the landblocks
    // around x 0xA9, y 0xB4 are present at every scale.
    auto st = process_inputs_with_boot_landblock(inputs, out, profile, 0xA9B4);
    ASSERT_TRUE(st) << st.error().message();
    auto archive = ZepReader::open(out);
    ASSERT_TRUE(archive);
    const std::size_t entries = archive->entries().size();
    // Full keeps every file of both dats plus one more entry. Micro expects 5 + 1 = 6 entries and
    // Boot expects 5 + 18 + 1 = 24.
    switch (profile) {
      case ArchiveProfile::Full: EXPECT_EQ(entries, plan.portal_file_count() + plan.cell_file_count() + 1); break;
      case ArchiveProfile::Micro: EXPECT_EQ(entries, 5u + 1); break;
      case ArchiveProfile::Boot: EXPECT_EQ(entries, 5u + 18 + 1); break;
      // Pruned has no fixed count. Damaged graphics objects and damaged cells must stay unpruned.
      // Damaged graphics objects, every Environment and the first sound must be stored exactly as
      // read. The first RenderSurface must be absent altogether, so find returns null.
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
    // Placed after the switch so it applies to all four profiles: each archive must hold this id
    // in the quillmarsh/core namespace.
    EXPECT_NE(archive->find("quillmarsh/core", 0x4D4F544B), nullptr);
  }
}

// Everything a record of the pair names, read with the library's readers (and, for the landblock
// information record that the library stores unread, by its layout), checked against the pair's
// directories.
class PairReferences {
 public:
  // Opens both dats, ending the process through open_dat if either fails. Every entry id is copied
  // into a set, so in_portal and in_cell are set lookups.
  explicit PairReferences(const std::filesystem::path& dir)
      : portal_(open_dat(dir / kSamplePortalName)), cell_(open_dat(dir / kSampleCellName)) {
    for (const DatFileEntry& e : portal_.entries()) portal_ids_.insert(e.id);
    for (const DatFileEntry& e : cell_.entries()) cell_ids_.insert(e.id);
  }

  const DatDatabase& portal() const { return portal_; }
  const DatDatabase& cell() const { return cell_; }
  bool in_portal(std::uint32_t id) const { return portal_ids_.contains(id); }
  bool in_cell(std::uint32_t id) const { return cell_ids_.contains(id); }

  // Returns the record parsed as T, or nullopt both when no file has the id and when parsing
  // fails, so callers cannot tell the two apart. As in parses, the requires-expression picks
  // unpack or read at compile time. The immediately invoked lambda lets both branches initialise
  // the one RecordResult<T>.
  template <class T>
  std::optional<T> read(const DatDatabase& db, std::uint32_t id) const {
    auto bytes = db.get_file(id);
    if (!bytes) return std::nullopt;
    ByteReader r(*bytes);
    RecordResult<T> value = [&] {
      if constexpr (requires { T::unpack(r); }) {
        return T::unpack(r);
      } else {
        return T::read(r);
      }
    }();
    if (!value) return std::nullopt;
    return std::move(*value);
  }

 private:
  DatDatabase portal_;
  DatDatabase cell_;
  // These two sets mirror the entries of portal_ and cell_. They are filled once in the
  // constructor and never change afterwards.
  std::set<std::uint32_t> portal_ids_;
  std::set<std::uint32_t> cell_ids_;
};

// True when the quaternion's length is within 1e-5 of 1. For example, w=1, x=y=z=0 gives length 1
// exactly, and a length of 1.00002 fails.
bool unit(const Quaternion& q) {
  return std::abs(std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z) - 1.0f) < 1e-5f;
}

// The graphics object id of an object-replacement hook: a u16 part index, then the id less its
// prefix in one u16, or in two when the first has bit 15 set (its high half, then its low half).
std::uint32_t replacement_id(const AnimationHook& hook) {
  // Reads a little-endian u16 at a byte offset of the payload. Offsets 0 and 1 hold the part
  // index, which is never read.
  const auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(hook.payload[at] | hook.payload[at + 1] << 8); };
  const std::uint32_t first = u16(2);
  // For example, first=0x8002 with u16(4)=0x0030 gives (0x0002 << 16) | 0x0030 = 0x00020030, so
  // the id is 0x01020030. first=0x0123 gives 0x01000123 directly.
  const std::uint32_t value = first & 0x8000 ? (first & 0x7FFF) << 16 | u16(4) : first;
  return 0x01000000u | value;
}

// Object ids and orientations a landblock information record places, read by its layout.
struct LandblockInfoNames {
  // Ids of placed objects first, then building models, in the order the record lists them.
  std::vector<std::uint32_t> models;
  // The orientation of every frame read, objects' and buildings' alike, so the test can check each
  // one is a unit quaternion.
  std::vector<Quaternion> orientations;
  std::vector<std::uint32_t> cells;  // low halves, of building portals and restrictions
};

// Walks the record field by field. It returns nullopt on any short read, and also when bytes
// remain after the last field, so a misread layout cannot pass unnoticed.
std::optional<LandblockInfoNames> read_landblock_info(const std::vector<std::uint8_t>& bytes) {
  ByteReader r(bytes);
  LandblockInfoNames names;
  // Reads one Frame and keeps its orientation. It reports false on a short read so the caller can
  // stop.
  auto frame = [&]() -> bool {
    auto f = Frame::read(r);
    if (f) names.orientations.push_back(f->orientation);
    return f.has_value();
  };
  // The two leading u32 words are read only to step past them.
  if (!r.u32() || !r.u32()) return std::nullopt;
  auto objects = r.u32();
  if (!objects) return std::nullopt;
  for (std::uint32_t i = 0; i < *objects; ++i) {
    auto id = r.u32();
    if (!id || !frame()) return std::nullopt;
    names.models.push_back(*id);
  }
  // Both u16 counts are read before any building. The restriction count precedes the buildings,
  // but its table comes after them.
  auto buildings = r.u16();
  auto restrictions = r.u16();
  if (!buildings || !restrictions) return std::nullopt;
  for (std::uint32_t b = 0; b < *buildings; ++b) {
    auto model = r.u32();
    // Each building is a model id, a frame, one u32 that is stepped over, then a u32 count of
    // portals.
    if (!model || !frame() || !r.u32()) return std::nullopt;
    names.models.push_back(*model);
    auto portals = r.u32();
    if (!portals) return std::nullopt;
    for (std::uint32_t p = 0; p < *portals; ++p) {
      // Each portal starts with four u16 fields. The other-cell field and each stab entry are cell
      // low halves, collected for the existence check.
      auto flags = r.u16();
      auto other = r.u16();
      auto other_portal = r.u16();
      auto stabs = r.u16();
      if (!flags || !other || !other_portal || !stabs) return std::nullopt;
      names.cells.push_back(*other);
      for (std::uint32_t k = 0; k < *stabs; ++k) {
        auto stab = r.u16();
        if (!stab) return std::nullopt;
        names.cells.push_back(*stab);
      }
      // An odd stab count is followed by one padding u16, so each portal takes a multiple of 4
      // bytes. For example, 3 stabs take 8 + 6 + 2 = 16 bytes.
      if (*stabs % 2 == 1 && !r.u16()) return std::nullopt;
    }
  }
  // The restriction table is read only when the count is non-zero. It holds its own u16 count, a
  // u16 that is stepped over, then pairs of u32. Only the low half of each pair's first word is
  // kept, as a cell.
  if (*restrictions != 0) {
    auto count = r.u16();
    if (!count || !r.u16()) return std::nullopt;
    for (std::uint32_t i = 0; i < *count; ++i) {
      auto cell = r.u32();
      if (!cell || !r.u32()) return std::nullopt;
      names.cells.push_back(*cell & 0xFFFF);
    }
  }
  // Leftover bytes mean the layout was misread, so the record is rejected even though every field
  // read succeeded.
  if (r.remaining() != 0) return std::nullopt;
  return names;
}

// The pair is whole: every id a record names is a file of the pair (a part, a placed object or a
// building model is a graphics object or setup that parses), every index into another record's list
// is in range, every rotation is a unit quaternion, and texture coordinates lie in 0..1.
void expect_every_named_id_exists(double scale) {
  TempDir dir;
  constexpr std::uint64_t kSeed = 21;
  ASSERT_TRUE(write_sample_pair(dir.path(), scale, kSeed));
  const PairReferences pair(dir.path());
  // Graphics objects of the pair that fail to parse. They are found in a first pass because
  // drawable needs the whole set before any setup, hook or placement is checked.
  std::set<std::uint32_t> damaged_gfx;
  std::map<std::uint32_t, std::size_t> checked;  // records by prefix
  // A setup is drawable if it is a portal file. A graphics object must also parse. Any other
  // prefix is not drawable.
  auto drawable = [&](std::uint32_t id) {
    if (id >> 24 == 0x02) return pair.in_portal(id);
    return id >> 24 == 0x01 && pair.in_portal(id) && !damaged_gfx.contains(id);
  };
  std::set<std::size_t> replacement_forms;  // payload sizes: 4 short, 6 long
  // Checks that each part orientation of one animation frame is a unit quaternion. For each hook
  // of type 5, the id from replacement_id must be drawable and the payload size is recorded. Other
  // hook types are skipped.
  auto check_hooks = [&](const AnimationFrame& frame, std::uint32_t owner) {
    for (const Frame& f : frame.frames) EXPECT_TRUE(unit(f.orientation)) << std::hex << owner;
    for (const AnimationHook& hook : frame.hooks) {
      if (hook.hook_type != 5) continue;
      EXPECT_TRUE(drawable(replacement_id(hook))) << std::hex << owner;
      replacement_forms.insert(hook.payload.size());
    }
  };

  for (const DatFileEntry& e : pair.portal().entries()) {
    if (e.id >> 24 == 0x01 && !pair.read<GfxObj>(pair.portal(), e.id)) damaged_gfx.insert(e.id);
  }
  EXPECT_FALSE(damaged_gfx.empty());

  for (const DatFileEntry& e : pair.portal().entries()) {
    const std::uint32_t id = e.id;
    // Dispatches on the prefix. Unknown prefixes and unparsed graphics objects leave through
    // continue without being tallied; every other handled record is counted in checked after the
    // switch.
    switch (id >> 24) {
      case 0x01: {
        const auto gfx = pair.read<GfxObj>(pair.portal(), id);
        if (!gfx) continue;
        // Every surface an object names must carry prefix 0x08 and be a portal file.
        for (std::uint32_t s : gfx->surfaces) {
          EXPECT_TRUE(s >> 24 == 0x08 && pair.in_portal(s)) << std::hex << id << " names surface " << s;
        }
        if (gfx->degrade_id) {
          EXPECT_TRUE(pair.in_portal(*gfx->degrade_id)) << std::hex << id;
        }
        for (const auto& [vid, v] : gfx->vertices) {
          for (const Vec2Duv& uv : v.uvs) {
            ASSERT_TRUE(uv.u >= 0 && uv.u <= 1 && uv.v >= 0 && uv.v <= 1) << std::hex << id << " " << uv.u << "," << uv.v;
          }
        }
        // Each drawing polygon's positive surface index must be in range of the object's surface
        // list; the negative side is checked only for two-sided polygons. Each polygon vertex must
        // exist, and each of its UV indices must be in range of that vertex's UV list.
        for (const auto& [pid, p] : gfx->drawing_polygons) {
          ASSERT_LT(static_cast<std::size_t>(p.pos_surface), gfx->surfaces.size()) << std::hex << id;
          if (p.sides_type == Polygon::kBothSides) {
            ASSERT_LT(static_cast<std::size_t>(p.neg_surface), gfx->surfaces.size());
          }
          ASSERT_TRUE(p.has_pos_uvs()) << std::hex << id;  // drawn textured
          for (std::size_t k = 0; k < p.vertex_ids.size(); ++k) {
            const SWVertex* v = gfx->vertices.find(static_cast<std::uint16_t>(p.vertex_ids[k]));
            ASSERT_NE(v, nullptr);
            ASSERT_LT(p.pos_uv_indices[k], v->uvs.size()) << std::hex << id;
            if (p.has_neg_uvs()) {
              ASSERT_LT(p.neg_uv_indices[k], v->uvs.size()) << std::hex << id;
            }
          }
        }
        break;
      }
      case 0x02: {
        const auto setup = pair.read<SetupModel>(pair.portal(), id);
        ASSERT_TRUE(setup) << std::hex << id;
        for (std::uint32_t part : setup->part_ids) {
          EXPECT_TRUE(drawable(part) && part >> 24 == 1) << std::hex << id << " part " << part;
        }
        // Unset defaults pass. The failure message dereferences named only when the condition
        // fails, and that happens only when named is set.
        for (auto named : {setup->default_animation, setup->default_script, setup->default_motion_table,
                           setup->default_sound_table, setup->default_script_table}) {
          EXPECT_TRUE(!named || pair.in_portal(*named)) << std::hex << id << " names " << *named;
        }
        // Placement frames go through the same orientation and hook checks as animation frames.
        for (const auto& [k, p] : setup->placement_frames) check_hooks(p.frame, id);
        for (const auto& [k, l] : setup->holding_locations) EXPECT_TRUE(unit(l.frame.orientation));
        for (const auto& [k, l] : setup->connection_points) EXPECT_TRUE(unit(l.frame.orientation));
        for (const auto& [k, l] : setup->lights) EXPECT_TRUE(unit(l.viewer_space_location.orientation));
        break;
      }
      case 0x03: {
        auto bytes = pair.portal().get_file(id);
        ByteReader r(*bytes);
        const auto anim = Animation::read(r);
        ASSERT_TRUE(anim) << std::hex << id;
        // Every animation must parse. Its position frames must be unit rotations, and each part
        // frame goes through check_hooks.
        for (const Frame& f : anim->position_frames) EXPECT_TRUE(unit(f.orientation)) << std::hex << id;
        for (const auto& frame : anim->part_frames) check_hooks(frame, id);
        break;
      }
      case 0x09: {
        const auto table = pair.read<MotionTable>(pair.portal(), id);
        ASSERT_TRUE(table) << std::hex << id;
        // Applied to cycles, modifiers and every map of links, so any animation a table can play
        // must be a portal file.
        auto check = [&](const MotionDataMap& map) {
          for (const auto& [key, data] : map) {
            for (const auto& a : data.anims) EXPECT_TRUE(pair.in_portal(a.anim_id)) << std::hex << id << " plays " << a.anim_id;
          }
        };
        check(table->cycles);
        check(table->modifiers);
        for (const auto& [key, map] : table->links) check(map);
        break;
      }
      default: continue;
    }
    ++checked[id >> 24];
  }

  for (const DatFileEntry& e : pair.cell().entries()) {
    const std::uint32_t id = e.id;
    const std::uint32_t landblock = id & 0xFFFF0000u;
    // A low half names a cell when it is 0xFFFF, which is accepted without lookup, or when it is
    // at least 0x0100 and filed in the same landblock. For example, in landblock 0xA9B40000 the
    // low half 0x0102 must be file 0xA9B40102, and 0x00FF never passes.
    auto cell_exists = [&](std::uint32_t low) { return low == 0xFFFF || (low >= 0x0100 && pair.in_cell(landblock | low)); };
    // Landblock information is read by its layout. Its models must be drawable, its orientations
    // unit and its named cells present. It is tallied under key 0xFE.
    if ((id & 0xFFFF) == 0xFFFE) {
      auto bytes = pair.cell().get_file(id);
      const auto info = read_landblock_info(*bytes);
      ASSERT_TRUE(info) << std::hex << id;
      for (std::uint32_t m : info->models) EXPECT_TRUE(drawable(m)) << std::hex << id << " places " << m;
      for (const Quaternion& q : info->orientations) EXPECT_TRUE(unit(q)) << std::hex << id;
      for (std::uint32_t c : info->cells) EXPECT_TRUE(cell_exists(c)) << std::hex << id << " names cell " << c;
      ++checked[0xFE];
      continue;
    }
    // Landblock terrain records name nothing, so they are skipped.
    if ((id & 0xFFFF) == 0xFFFF) continue;
    const auto cell = pair.read<EnvCell>(pair.cell(), id);
    if (!cell) continue;  // damaged on purpose
    // A cell stores its Environment id without the prefix. OR-ing in 0x0D000000 gives the portal
    // id, e.g. 0x0005 becomes 0x0D000005.
    const std::uint32_t env_id = 0x0D000000u | cell->environment_id;
    const auto env = pair.read<Environment>(pair.portal(), env_id);
    ASSERT_TRUE(env) << std::hex << id << " names Environment " << env_id;
    // The structure the cell names must exist in that Environment. Its polygons' surface indices
    // index the cell's own surface list, not the Environment's.
    const CellStruct* structure = env->cells.find(cell->cell_structure);
    ASSERT_NE(structure, nullptr) << std::hex << id;
    // Cell surfaces are u16 ids without a prefix; prefix 0x08 is added to find them among the
    // portal files.
    for (std::uint16_t s : cell->surfaces) EXPECT_TRUE(pair.in_portal(0x08000000u | s)) << std::hex << id;
    for (const auto& [pid, p] : structure->polygons) {
      ASSERT_LT(static_cast<std::size_t>(p.pos_surface), cell->surfaces.size()) << std::hex << id;
    }
    for (const CellPortal& p : cell->cell_portals) {
      EXPECT_TRUE(structure->polygons.contains(p.polygon_id)) << std::hex << id;
      EXPECT_TRUE(cell_exists(p.other_cell_id)) << std::hex << id;
    }
    // Visible cells must be real cells. Unlike portals and stab lists, the outside marker 0xFFFF
    // is rejected here.
    for (std::uint16_t v : cell->visible_cells) EXPECT_TRUE(cell_exists(v) && v != 0xFFFF) << std::hex << id;
    for (const Stab& s : cell->stabs) {
      EXPECT_TRUE(drawable(s.stab_id)) << std::hex << id << " places " << s.stab_id;
      EXPECT_TRUE(unit(s.position.orientation));
    }
    EXPECT_TRUE(unit(cell->cell_position.orientation));
    // 0xFD and 0xFE are tally keys for cells and landblock information; no portal prefix in the
    // switch uses them.
    ++checked[0xFD];
  }
  // Setups, animations, motion tables, cells and landblock information must each be checked at
  // least once, so a scale that produced none of a kind fails instead of passing with nothing
  // checked.
  for (std::uint32_t prefix : {0x02u, 0x03u, 0x09u, 0xFDu, 0xFEu}) EXPECT_GT(checked[prefix], 0u) << std::hex << prefix;
  // Both replacement forms must occur: the 4-byte payload with one id u16 and the 6-byte payload
  // with two.
  EXPECT_EQ(replacement_forms, (std::set<std::size_t>{4, 6}));
}

// From a grid that is only the village to one of a few hundred landblocks.
TEST(SamplePair, EveryNamedIdExistsAndEveryRotationIsUnit) {
  // Each scale writes a fresh pair in its own temporary directory, with the helper's fixed seed
  // 21.
  for (double scale : {0.0001, 0.004, 0.02}) {
    SCOPED_TRACE(scale);
    expect_every_named_id_exists(scale);
  }
}

// The demo pair's textures are whole and decode: every Surface's texture and palette, every
// SurfaceTexture's RenderSurfaces and every indexed RenderSurface's default palette exist; every
// RenderSurface decodes under the palette that draws it; every pixel format is there, with sizes
// that are not multiples of 4, DXT1 three-colour blocks with transparency, and P8 and INDEX16 drawn
// under a Surface palette other than their own; and models use surfaces of every kind.
TEST(SamplePair, DemoTexturesAreWholeDecodeAndCoverEveryFormat) {
  TempDir dir;
  ASSERT_TRUE(write_sample_pair(dir.path(), kDemoScale, 1));
  const PairReferences pair(dir.path());
  const DatDatabase& portal = pair.portal();
  std::map<std::uint32_t, Surface> surfaces;
  std::map<std::uint32_t, SurfaceTexture> textures;
  std::map<std::uint32_t, RenderSurface> images;
  std::map<std::uint32_t, Palette> palettes;
  // Keyed by entry id. The checks below compare that key with the id stored inside each record.
  for (const DatFileEntry& e : portal.entries()) {
    switch (e.id >> 24) {
      case 0x04: palettes.emplace(e.id, *pair.read<Palette>(portal, e.id)); break;
      case 0x05: textures.emplace(e.id, *pair.read<SurfaceTexture>(portal, e.id)); break;
      case 0x06: images.emplace(e.id, *pair.read<RenderSurface>(portal, e.id)); break;
      case 0x08: surfaces.emplace(e.id, *pair.read<Surface>(portal, e.id)); break;
      default: break;
    }
  }
  // Every texture record parses (the reads above would have thrown on an empty optional) and is whole.
  std::map<std::uint32_t, std::set<std::uint32_t>> palettes_drawing;  // by RenderSurface
  // formats collects every pixel format seen. overridden collects the formats of images drawn
  // under a Surface palette that differs from their own default.
  std::set<std::uint32_t> formats, overridden;
  bool odd_size = false, three_colour_holes = false;
  for (const auto& [id, t] : textures) {
    EXPECT_EQ(t.id, id);
    ASSERT_FALSE(t.render_surfaces.empty());
    for (std::uint32_t rs : t.render_surfaces) ASSERT_TRUE(images.contains(rs)) << std::hex << id << " names " << rs;
  }
  for (const auto& [id, s] : surfaces) {
    if (!s.has_texture()) continue;
    ASSERT_TRUE(textures.contains(s.texture_id)) << std::hex << id;
    ASSERT_TRUE(s.palette_id == 0 || palettes.contains(s.palette_id)) << std::hex << id;
    // textures[...] and images[...] use operator[], but the contains asserts just above and in the
    // previous loop guarantee both entries exist.
    for (std::uint32_t rs : textures[s.texture_id].render_surfaces) {
      const RenderSurface& image = images[rs];
      // A Surface palette takes precedence over the image's default. With neither, 0 is recorded
      // and the image is decoded without a palette.
      const std::uint32_t drawn_with = s.palette_id != 0 ? s.palette_id : image.default_palette.value_or(0);
      palettes_drawing[rs].insert(drawn_with);
      if (s.palette_id != 0 && image.default_palette && s.palette_id != *image.default_palette) overridden.insert(image.pixel_format);
    }
  }
  for (const auto& [id, image] : images) {
    SCOPED_TRACE(::testing::Message() << std::hex << id);
    EXPECT_EQ(image.id, id);
    formats.insert(image.pixel_format);
    odd_size |= image.width % 4 != 0 || image.height % 4 != 0;
    if (image.default_palette) {
      ASSERT_TRUE(palettes.contains(*image.default_palette));
    }
    // Every palette the image can be drawn with: those of the Surfaces that use it, plus its
    // default. If there are none, it is decoded once with no palette. Each decode must give width
    // × height × 4 bytes, e.g. 60 for a 5×3 image.
    std::set<std::uint32_t> with = palettes_drawing[id];
    if (image.default_palette) with.insert(*image.default_palette);
    if (with.empty()) with.insert(0);
    for (std::uint32_t palette : with) {
      const Palette* p = palette == 0 ? nullptr : &palettes[palette];
      const auto rgba = decode_rgba(image, p);
      ASSERT_TRUE(rgba) << rgba.error().message;
      EXPECT_EQ(rgba->rgba.size(), std::size_t{image.width} * image.height * 4);
    }
    // Scans each 8-byte DXT1 block: two little-endian 16-bit colours, then four bytes of 2-bit
    // indices, four per byte. A block with c0 <= c1 is in three-colour mode, where index 3 is
    // transparent. One such block using index 3 is enough.
    if (image.pixel_format == PixelFormat::Dxt1) {
      for (std::size_t at = 0; at + 8 <= image.data.size(); at += 8) {
        const unsigned c0 = image.data[at] | image.data[at + 1] << 8, c1 = image.data[at + 2] | image.data[at + 3] << 8;
        bool transparent = false;
        for (int k = 0; k < 4; ++k) {
          const unsigned byte = image.data[at + 4 + k];
          for (int p = 0; p < 4; ++p) transparent |= (byte >> (2 * p) & 3) == 3;
        }
        three_colour_holes |= c0 <= c1 && transparent;
      }
    }
  }
  namespace pf = PixelFormat;
  // All thirteen pixel formats must appear in the demo pair.
  EXPECT_EQ(formats, (std::set<std::uint32_t>{pf::R8G8B8, pf::A8R8G8B8, pf::R5G6B5, pf::A4R4G4B4, pf::A8, pf::P8,
                                               pf::Index16, pf::LandscapeR8G8B8, pf::LandscapeAlpha, pf::Jpeg, pf::Dxt1,
                                               pf::Dxt3, pf::Dxt5}));
  EXPECT_TRUE(odd_size);
  EXPECT_TRUE(three_colour_holes);
  EXPECT_TRUE(overridden.contains(pf::P8));
  EXPECT_TRUE(overridden.contains(pf::Index16));

  // Surfaces of every kind, and graphics objects that draw with each kind.
  auto kind = [](const Surface& s) {
    if (s.type_flags & Surface::kTranslucent) return 't';
    if (s.type_flags & Surface::kClipMap) return 'c';
    if (s.type_flags & Surface::kImage) return 'i';
    return 's';
  };
  std::set<char> kinds, drawn;
  for (const auto& [id, s] : surfaces) kinds.insert(kind(s));
  for (const DatFileEntry& e : portal.entries()) {
    if (e.id >> 24 != 0x01) continue;
    const auto gfx = pair.read<GfxObj>(portal, e.id);
    if (!gfx) continue;
    // Each drawing polygon's surface index picks an id from the object's own list, which is then
    // looked up among all Surfaces. Objects that fail to parse are skipped.
    for (const auto& [pid, p] : gfx->drawing_polygons) drawn.insert(kind(surfaces[gfx->surfaces[static_cast<std::size_t>(p.pos_surface)]]));
  }
  EXPECT_EQ(kinds, (std::set<char>{'s', 'i', 'c', 't'}));
  // Every kind that exists must also be drawn by at least one parsed graphics object.
  EXPECT_EQ(drawn, kinds);
}

// Terrain types form regions: neighbouring grid points mostly share a type, and the world holds
// water, dry land of several kinds and roads.
TEST(SamplePair, TerrainTypesFormRegions) {
  TempDir dir;
  // One pair at scale 0.01 with seed 4; only its landblock records are read.
  ASSERT_TRUE(write_sample_pair(dir.path(), 0.01, 4));
  const DatDatabase cell = open_dat(dir / kSampleCellName);
  std::size_t pairs = 0, same = 0, roads = 0;
  std::set<std::uint32_t> types;
  for (const DatFileEntry& e : cell.entries()) {
    if ((e.id & 0xFFFF) != 0xFFFF) continue;
    auto bytes = cell.get_file(e.id);
    ByteReader r(*bytes);
    const auto lb = Landblock::read(r);
    ASSERT_TRUE(lb) << std::hex << e.id;
    // Terrain words are stored x-major at x*kSide+y. Bits 2..6 hold the type and bits 0..1 the
    // road. For example, word 0x0015 has road 1 and type 5.
    auto type = [&](std::size_t x, std::size_t y) { return lb->terrain[x * Landblock::kSide + y] >> 2 & 0x1F; };
    for (std::size_t x = 0; x < Landblock::kSide; ++x) {
      for (std::size_t y = 0; y < Landblock::kSide; ++y) {
        types.insert(type(x, y));
        if (lb->terrain[x * Landblock::kSide + y] & 3) ++roads;
        // Each point is compared with its neighbour in +x and in +y where one exists, so every
        // adjacent pair is counted once.
        if (x + 1 < Landblock::kSide) ++pairs, same += type(x, y) == type(x + 1, y);
        if (y + 1 < Landblock::kSide) ++pairs, same += type(x, y) == type(x, y + 1);
      }
    }
  }
  // Integer form of same/pairs > 0.85, avoiding a division. For example, 90 of 100 passes because
  // 9000 > 8500.
  EXPECT_GT(same * 100, pairs * 85) << same << " of " << pairs;
  EXPECT_GE(types.size(), 5u);
  EXPECT_GT(roads, 0u);
}

// The region names scenes and textures of the pair for every terrain type a terrain word can carry,
// and every scene places models of the pair that parse.
TEST(SamplePair, RegionAndScenesNameWhatThePairHolds) {
  TempDir dir;
  ASSERT_TRUE(write_sample_pair(dir.path(), 0.004, 9));
  const PairReferences pair(dir.path());
  // The region record is read from id 0x13000000.
  const auto region = pair.read<Region>(pair.portal(), 0x13000000);
  ASSERT_TRUE(region.has_value());
  // Thirty-two terrain types, one for each value of the 5-bit type field in a terrain word.
  ASSERT_EQ(region->terrain.terrain_types.size(), 32u);
  ASSERT_TRUE(region->scene_types.has_value());
  for (const TerrainType& t : region->terrain.terrain_types) {
    ASSERT_EQ(t.scene_types.size(), 32u) << t.name;  // one per value of the scenery bits
    // Each index must select an entry of the region's scene type list.
    for (std::uint32_t index : t.scene_types) EXPECT_LT(index, region->scene_types->size()) << t.name;
  }
  for (const TerrainTexture& tex : region->terrain.textures) {
    EXPECT_TRUE(pair.in_portal(tex.texture_id) && tex.texture_id >> 24 == 0x05) << std::hex << tex.texture_id;
  }
  // The land height table must strictly ascend from entry to entry.
  for (std::size_t i = 1; i + 1 < region->land_defs.land_height_table.size(); ++i) {
    EXPECT_LT(region->land_defs.land_height_table[i - 1], region->land_defs.land_height_table[i]);
  }
  std::size_t placed = 0;
  for (const SceneType& type : *region->scene_types) {
    for (std::uint32_t id : type.scenes) {
      const auto scene = pair.read<Scene>(pair.portal(), id);
      ASSERT_TRUE(scene.has_value()) << std::hex << id;
      for (const SceneObject& o : scene->objects) {
        // Every object a scene places must be a graphics object of the pair that parses, and its
        // scale range must not be inverted.
        EXPECT_TRUE(pair.read<GfxObj>(pair.portal(), o.object_id).has_value()) << std::hex << o.object_id;
        EXPECT_LE(o.min_scale, o.max_scale);
        ++placed;
      }
    }
  }
  EXPECT_GT(placed, 0u);
}


// The village pair of the tests below, made once.
class VillagePair : public ::testing::Test {
 protected:
  // Written once for all VillagePair tests, at the demo scale with seed 3. TearDownTestSuite
  // deletes pair_ before dir_, so the databases close before the directory holding their files is
  // removed.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    ASSERT_TRUE(write_sample_pair(dir_->path(), kDemoScale, 3));
    pair_ = new PairReferences(dir_->path());
  }
  static void TearDownTestSuite() {
    delete pair_;
    delete dir_;
  }
  static const PairReferences& pair() { return *pair_; }

  // Landblock base id: x in the top byte, y in the next and a zero low half. For example, x=0xA9,
  // y=0xB4 gives 0xA9B40000.
  static std::uint32_t landblock(std::uint8_t x, std::uint8_t y) { return std::uint32_t{x} << 24 | std::uint32_t{y} << 16; }
  static std::optional<EnvCell> cell(std::uint32_t id) { return pair().read<EnvCell>(pair().cell(), id); }
  // Within a landblock, low half 0xFFFF holds the terrain record and 0xFFFE the placement
  // information.
  static std::optional<Landblock> land(std::uint32_t base) { return pair().read<Landblock>(pair().cell(), base | 0xFFFF); }
  static std::optional<LandblockInfo> info(std::uint32_t base) {
    return pair().read<LandblockInfo>(pair().cell(), base | 0xFFFE);
  }
  // Heights are indexed x-major like terrain words, and each stored value is turned into a height
  // by sample_land_height.
  static float height(const Landblock& lb, std::size_t x, std::size_t y) {
    return sample_land_height(lb.heights[x * Landblock::kSide + y]);
  }

 private:
  static TempDir* dir_;
  static PairReferences* pair_;
};
TempDir* VillagePair::dir_ = nullptr;
PairReferences* VillagePair::pair_ = nullptr;

// Houses stand upright on level ground, and each doorway leads into a room of the house whose
// door to the outside names that doorway back; the rooms lie inside the walls, on Environments that
// have the portal polygons the rooms name.
TEST_F(VillagePair, HousesStandLevelWithDoorwaysIntoTheirRooms) {
  std::size_t houses = 0;
  for (int dx = -1; dx <= 1; ++dx) {
    for (int dy = -1; dy <= 1; ++dy) {
      const std::uint32_t base = landblock(static_cast<std::uint8_t>(kVillageX + dx), static_cast<std::uint8_t>(kVillageY + dy));
      SCOPED_TRACE(::testing::Message() << std::hex << base);
      const auto lb = land(base);
      const auto placed = info(base);
      ASSERT_TRUE(lb && placed);
      std::uint32_t cells = 0;
      while (pair().in_cell(base | (0x0100 + cells))) ++cells;
      EXPECT_EQ(placed->num_cells, cells);
      // Only the centre landblock is held to 4..8 buildings.
      if (dx == 0 && dy == 0) {
        EXPECT_GE(placed->buildings.size(), 4u);
        EXPECT_LE(placed->buildings.size(), 8u);
      }
      for (const BuildingInfo& b : placed->buildings) {
        ++houses;
        EXPECT_TRUE(pair().read<GfxObj>(pair().portal(), b.model_id)) << std::hex << b.model_id;
        const Quaternion& q = b.frame.orientation;
        // Upright means turned only about z, so the x and y components are zero.
        EXPECT_TRUE(unit(q) && q.x == 0 && q.y == 0) << "upright";
        // Level: the four corners of its square at its height.
        const Vector3& o = b.frame.origin;
        // Squares are 24 units on a side, so a house at x=50 stands in square 2. The heights at
        // the four corners of that square, sx..sx+1 by sy..sy+1, must all equal the house's z.
        const auto sx = static_cast<std::size_t>(o.x / 24), sy = static_cast<std::size_t>(o.y / 24);
        for (std::size_t c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(height(*lb, sx + c % 2, sy + c / 2), o.z);
        ASSERT_FALSE(b.portals.empty());
        for (std::size_t i = 0; i < b.portals.size(); ++i) {
          const BuildingPortal& door = b.portals[i];
          // A door's other_cell_id is a low half, combined with the landblock base.
          const auto room = cell(base | door.other_cell_id);
          ASSERT_TRUE(room) << std::hex << door.other_cell_id;
          ASSERT_LT(door.other_portal_id, room->cell_portals.size());
          // The room's portal named by the door must lead outside (0xFFFF) and name back the
          // door's index i in the building's portal list.
          const CellPortal& back = room->cell_portals[door.other_portal_id];
          EXPECT_EQ(back.other_cell_id, 0xFFFF);
          EXPECT_EQ(back.other_portal_id, i);
          for (std::uint16_t seen : door.stab_list) EXPECT_TRUE(pair().in_cell(base | seen));
          // Inside the house: within its footprint, floor at its foot.
          const Vector3& r = room->cell_position.origin;
          // The room origin must lie within half the diagonal of the house footprint from the
          // house origin, and its floor within 0.5 of the house's z.
          EXPECT_LT(std::hypot(r.x - o.x, r.y - o.y), std::hypot(kHouseWidth, kHouseDepth) / 2);
          EXPECT_NEAR(r.z, o.z, 0.5f);
          const auto env = pair().read<Environment>(pair().portal(), 0x0D000000u | room->environment_id);
          ASSERT_TRUE(env);
          const CellStruct* structure = env->cells.find(room->cell_structure);
          ASSERT_NE(structure, nullptr);
          // Every portal polygon the room uses must be listed among its structure's portals.
          for (const CellPortal& p : room->cell_portals) {
            EXPECT_NE(std::find(structure->portals.begin(), structure->portals.end(), p.polygon_id), structure->portals.end());
          }
        }
      }
    }
  }
  EXPECT_GE(houses, 10u);
}

// Every portal between two cells of the village's landblocks is named back by the cell it leads
// to; the dungeon's rooms lie well under the ground, and their rooms link up into one piece.
TEST_F(VillagePair, CellPortalsNameEachOtherBackAndTheDungeonIsUnderground) {
  // Each interior connection is counted once from each side, so links is twice the number of
  // connections.
  std::size_t links = 0;
  for (int dx = -1; dx <= 1; ++dx) {
    for (int dy = -1; dy <= 1; ++dy) {
      const std::uint32_t base = landblock(static_cast<std::uint8_t>(kVillageX + dx), static_cast<std::uint8_t>(kVillageY + dy));
      const auto placed = info(base);
      ASSERT_TRUE(placed);
      for (std::uint32_t k = 0; k < placed->num_cells; ++k) {
        const std::uint32_t id = base | (0x0100 + k);
        const auto from = cell(id);
        ASSERT_TRUE(from) << std::hex << id;
        for (std::size_t i = 0; i < from->cell_portals.size(); ++i) {
          const CellPortal& p = from->cell_portals[i];
          // Portals leading outside have no partner cell and are skipped.
          if (p.other_cell_id == 0xFFFF) continue;
          const auto to = cell(base | p.other_cell_id);
          ASSERT_TRUE(to) << std::hex << id << " -> " << p.other_cell_id;
          ASSERT_LT(p.other_portal_id, to->cell_portals.size()) << std::hex << id;
          // The partner portal must point back at this cell's low half and at this portal's index.
          EXPECT_EQ(to->cell_portals[p.other_portal_id].other_cell_id, id & 0xFFFF) << std::hex << id;
          EXPECT_EQ(to->cell_portals[p.other_portal_id].other_portal_id, i) << std::hex << id;
          ++links;
        }
      }
    }
  }
  EXPECT_GT(links, 20u);

  const std::uint32_t base = landblock(kDungeonX, kDungeonY);
  const auto lb = land(base);
  ASSERT_TRUE(lb);
  // The lowest terrain height over every grid point of the dungeon's landblock. Every room reached
  // below must sit more than 10 under it.
  float lowest = 1e9f;
  for (std::size_t x = 0; x < Landblock::kSide; ++x) {
    for (std::size_t y = 0; y < Landblock::kSide; ++y) lowest = std::min(lowest, height(*lb, x, y));
  }
  const std::uint32_t rooms = info(base)->num_cells;
  EXPECT_GE(rooms, 8u);
  // Depth-first flood from cell 0x0100 across portals. Every id reached must read as a cell, and
  // the number reached must equal num_cells, so all rooms join into one piece.
  std::set<std::uint32_t> reached{0x0100};
  std::vector<std::uint32_t> todo{0x0100};
  while (!todo.empty()) {
    const auto room = cell(base | todo.back());
    todo.pop_back();
    ASSERT_TRUE(room);
    EXPECT_LT(room->cell_position.origin.z, lowest - 10);
    for (const CellPortal& p : room->cell_portals) {
      if (reached.insert(p.other_cell_id).second) todo.push_back(p.other_cell_id);
    }
  }
  EXPECT_EQ(reached.size(), rooms);
}

// What every setup with a motion table does when left alone: its table's default style's default
// substate names a cycle whose animations exist, move as many parts as the setup has at a positive
// rate, and keep each part near its resting place.
TEST(SamplePair, EverySetupWithAMotionTableIdlesAroundItsRestingPose) {
  // Two scales, each with seed 5. Setups without a default motion table are skipped, and idling
  // counts the ones checked.
  for (double scale : {kDemoScale, 0.01}) {
    SCOPED_TRACE(scale);
    TempDir dir;
    ASSERT_TRUE(write_sample_pair(dir.path(), scale, 5));
    const PairReferences pair(dir.path());
    std::size_t idling = 0;
    for (const DatFileEntry& e : pair.portal().entries()) {
      if (e.id >> 24 != 0x02) continue;
      const auto setup = pair.read<SetupModel>(pair.portal(), e.id);
      ASSERT_TRUE(setup);
      if (!setup->default_motion_table) continue;
      SCOPED_TRACE(::testing::Message() << std::hex << e.id);
      const auto table = pair.read<MotionTable>(pair.portal(), *setup->default_motion_table);
      ASSERT_TRUE(table);
      const std::uint32_t* substate = table->style_defaults.find(table->default_style);
      ASSERT_NE(substate, nullptr);
      // The cycle key is the style shifted into the high 16 bits, OR-ed with the substate's low 24
      // bits. For example, style 0x0012 and substate 0x00000034 give 0x00120034.
      const MotionData* cycle = table->cycles.find(table->default_style << 16 | (*substate & 0xFFFFFF));
      ASSERT_NE(cycle, nullptr);
      ASSERT_FALSE(cycle->anims.empty());
      // The resting pose is placement 0x65 if present, otherwise the setup's first placement
      // frame.
      const PlacementType* rest = setup->placement_frames.find(0x65);
      if (rest == nullptr) rest = &setup->placement_frames.begin()->second;
      for (const MotionAnim& a : cycle->anims) {
        auto bytes = pair.portal().get_file(a.anim_id);
        ASSERT_TRUE(bytes);
        ByteReader r(*bytes);
        const auto anim = Animation::read(r);
        ASSERT_TRUE(anim);
        // num_parts must match the setup's part count and the framerate must be positive.
        // high_frame is either -1, accepted on its own, or between low_frame and the last frame.
        EXPECT_EQ(anim->num_parts, setup->part_ids.size());
        EXPECT_GT(a.framerate, 0);
        EXPECT_TRUE(a.high_frame == -1 || (a.high_frame >= a.low_frame && a.high_frame < static_cast<std::int32_t>(anim->num_frames)));
        for (const AnimationFrame& key : anim->part_frames) {
          ASSERT_EQ(key.frames.size(), rest->frame.frames.size());
          for (std::size_t p = 0; p < key.frames.size(); ++p) {
            const Frame& f = key.frames[p];
            const Frame& at = rest->frame.frames[p];
            // Each part's origin stays within 0.1 of its resting origin.
            EXPECT_LT(std::hypot(f.origin.x - at.origin.x, f.origin.y - at.origin.y, f.origin.z - at.origin.z), 0.1f);
            // For unit quaternions, |dot| is the cosine of half the angle between them. |dot| >
            // cos 0.2 therefore bounds the turn to under 0.4 radians, and abs treats q and -q as
            // the same rotation.
            const float dot = f.orientation.w * at.orientation.w + f.orientation.x * at.orientation.x +
                              f.orientation.y * at.orientation.y + f.orientation.z * at.orientation.z;
            EXPECT_GT(std::abs(dot), std::cos(0.2f)) << "turns less than 0.4 radians";
            EXPECT_TRUE(unit(f.orientation));
          }
        }
      }
      ++idling;
    }
    EXPECT_GT(idling, 0u);
  }
}

// Whatever stands on the village's landblocks stands on the ground: within half a metre of the
// terrain's height where it stands, on the triangle of its square as the game splits it.
TEST_F(VillagePair, StabsStandOnTheGround) {
  std::size_t stabs = 0;
  for (int dx = -1; dx <= 1; ++dx) {
    for (int dy = -1; dy <= 1; ++dy) {
      const auto x = static_cast<std::uint8_t>(kVillageX + dx), y = static_cast<std::uint8_t>(kVillageY + dy);
      const auto lb = land(landblock(x, y));
      const auto placed = info(landblock(x, y));
      ASSERT_TRUE(lb && placed);
      for (const Stab& s : placed->objects) {
        const Vector3& o = s.position.origin;
        // A landblock spans 192 units, eight squares of 24, so anything placed on it must lie in
        // 0..192 on both axes.
        ASSERT_TRUE(o.x >= 0 && o.x < 192 && o.y >= 0 && o.y < 192);
        const auto sx = static_cast<std::uint32_t>(o.x / 24), sy = static_cast<std::uint32_t>(o.y / 24);
        // For example, o.x=30 gives sx=1 and fx=0.25.
        const float fx = o.x / 24 - static_cast<float>(sx), fy = o.y / 24 - static_cast<float>(sy);
        const float h00 = height(*lb, sx, sy), h10 = height(*lb, sx + 1, sy);
        const float h01 = height(*lb, sx, sy + 1), h11 = height(*lb, sx + 1, sy + 1);
        // X and Y count squares across the whole grid, eight per landblock. For example, x=0xA9
        // with sx=3 gives 169*8+3 = 1355.
        const std::uint32_t X = x * 8u + sx, Y = y * 8u + sy;
        float ground = 0;
        // The unsigned expression wraps modulo 2^32 and only its top bit is used. When it is set,
        // the square is split along the diagonal through corners (0,0) and (1,1); otherwise along
        // the one through (1,0) and (0,1).
        if (Y * (214614067u * X + 1813693831u) - 1109124029u * X - 1369149221u >= 0x80000000u) {  // SW to NE
          // For example, fx=0.5 and fy=0.25 fall in the (0,0)-(1,0)-(1,1) triangle, giving ground
          // = h00 + (h10-h00)*0.5 + (h11-h10)*0.25.
          ground = fx >= fy ? h00 + (h10 - h00) * fx + (h11 - h10) * fy : h00 + (h11 - h01) * fx + (h01 - h00) * fy;
        } else {
          ground = fx + fy <= 1 ? h00 + (h10 - h00) * fx + (h01 - h00) * fy
                                : h11 + (h01 - h11) * (1 - fx) + (h10 - h11) * (1 - fy);
        }
        EXPECT_NEAR(o.z, ground, 0.5f) << std::hex << s.stab_id << std::dec << " at " << o.x << ", " << o.y;
        ++stabs;
      }
    }
  }
  EXPECT_GT(stabs, 30u);
}

// Creatures that idle stand in the village.
TEST_F(VillagePair, CreaturesStandInTheVillage) {
  const auto placed = info(landblock(kVillageX, kVillageY));
  ASSERT_TRUE(placed);
  std::size_t creatures = 0;
  for (const Stab& s : placed->objects) {
    // Only setups are checked, and each placed setup must have a default motion table. Other
    // placed objects are skipped.
    if (s.stab_id >> 24 != 0x02) continue;
    const auto setup = pair().read<SetupModel>(pair().portal(), s.stab_id);
    ASSERT_TRUE(setup);
    EXPECT_TRUE(setup->default_motion_table.has_value());
    ++creatures;
  }
  EXPECT_GE(creatures, 1u);
}

// Scenery grows off the roads and out of the green, on terrain whose scene types lead to scenes of
// trees, bushes and rocks; around the village, woods; and the ground is drawn with the pictures its
// types are named after.
TEST_F(VillagePair, SceneryGrowsOffRoadsFromScenesOfTreesAndTheGroundLooksItsPart) {
  const auto region = pair().read<Region>(pair().portal(), 0x13000000);
  ASSERT_TRUE(region && region->scene_types);
  std::set<std::uint32_t> natural;  // graphics objects the village's scenery may place
  std::size_t wooded = 0, roads = 0;  // vertices
  for (int dx = -1; dx <= 1; ++dx) {
    for (int dy = -1; dy <= 1; ++dy) {
      const std::uint32_t base = landblock(static_cast<std::uint8_t>(kVillageX + dx), static_cast<std::uint8_t>(kVillageY + dy));
      const auto lb = land(base);
      ASSERT_TRUE(lb);
      for (std::uint16_t word : lb->terrain) {
        // bits is the word's top five bits, the scenery value that indexes a terrain type's 32
        // scene types. A word with scenery must not also be a road.
        const std::uint32_t road = word & 3, type = word >> 2 & 0x1F, bits = word >> 11;
        roads += road != 0;
        if (bits == 0) continue;
        EXPECT_EQ(road, 0u) << std::hex << base;
        // type and bits are each at most 31 by their masks, and scene_type must select one of the
        // region's scene types.
        const std::uint32_t scene_type = region->terrain.terrain_types[type].scene_types[bits];
        ASSERT_LT(scene_type, region->scene_types->size());
        const auto& scenes = (*region->scene_types)[scene_type].scenes;
        ASSERT_FALSE(scenes.empty()) << region->terrain.terrain_types[type].name;
        for (std::uint32_t id : scenes) {
          const auto scene = pair().read<Scene>(pair().portal(), id);
          ASSERT_TRUE(scene);
          for (const SceneObject& o : scene->objects) {
            EXPECT_EQ(o.weenie_object, 0u);
            EXPECT_TRUE(o.min_slope <= o.max_slope && o.min_scale <= o.max_scale && o.frequency > 0);
            natural.insert(o.object_id);
          }
        }
        // Forest points are counted only in words that carry scenery, because words without
        // scenery leave the loop body earlier.
        wooded += type == kForest;
      }
    }
  }
  EXPECT_GT(roads, 30u);
  EXPECT_GT(wooded, 50u);
  // The scenery is the village's trees, bushes and rocks, never a house.
  const SamplePlan plan = make_sample_plan(kDemoScale, 3);
  const auto model = [&](VillageModel m) { return plan.village_models[static_cast<std::size_t>(m)]; };
  EXPECT_EQ(natural, (std::set<std::uint32_t>{model(VillageModel::Oak), model(VillageModel::Pine),
                                              model(VillageModel::Bush), model(VillageModel::Rock)}));
  // Terrain types drawn with their own pictures.
  const auto& textures = plan.family(SampleFamily::SurfaceTexture).ids;
  // Finds the first region texture of the given terrain type, follows it to its SurfaceTexture and
  // that texture's first RenderSurface, and returns the planned picture. lower_bound works because
  // both id lists are sorted and the plan lists share their order. A type with no region texture
  // gives Checker.
  const auto picture = [&](std::uint32_t type) {
    for (const TerrainTexture& t : region->terrain.textures) {
      if (t.terrain_type != type) continue;
      const auto at = std::lower_bound(textures.begin(), textures.end(), t.texture_id) - textures.begin();
      const std::uint32_t first = plan.surface_textures[static_cast<std::size_t>(at)].front();
      const auto& rs = plan.family(SampleFamily::Texture).ids;
      return plan.render_surfaces[static_cast<std::size_t>(std::lower_bound(rs.begin(), rs.end(), first) - rs.begin())].picture;
    }
    return TexturePicture::Checker;
  };
  EXPECT_EQ(picture(kGrass), TexturePicture::Grass);
  // Forest ground is drawn with the grass picture, the same as kGrass.
  EXPECT_EQ(picture(kForest), TexturePicture::Grass);
  EXPECT_EQ(picture(kRoad), TexturePicture::Dirt);
  EXPECT_EQ(picture(kRock), TexturePicture::Rock);
  EXPECT_EQ(picture(kDeepWater), TexturePicture::Water);
  EXPECT_EQ(picture(kSnow), TexturePicture::Snow);
}

}  // namespace
}  // namespace qm
