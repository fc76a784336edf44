// show: each record kind as JSON and text, exact floats, tree summaries, and the failures.
#include "tools/zep/show.h"

#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dat/formats/cell_samples.h"
#include "dat/formats/environment_samples.h"
#include "dat/formats/gfx_samples.h"
#include "dat/formats/landblock.h"
#include "dat/formats/motion_samples.h"
#include "dat/formats/render_surface.h"
#include "dat/formats/surface.h"
#include "dat/formats/setup_model.h"
#include "tools/zep/archive.h"
#include "tools/zep/test_support.h"

namespace qm::zep {
namespace {

using nlohmann::json;
using testing::capture;
using testing::FixtureEntry;
using testing::TempDir;

// Terrain is i*7 and height is i*3, so the later checks can predict values. For example,
// heights[80] = 240 and terrain[2] = 14.
std::vector<std::uint8_t> landblock_bytes() {
  Landblock lb;
  // The same id as its fixture entry, so the text form prints it as 0xA9B4FFFF.
  lb.id = 0xA9B4FFFF;
  lb.has_objects = 1;
  for (std::size_t i = 0; i < Landblock::kPoints; ++i) {
    lb.terrain[i] = static_cast<std::uint16_t>(i * 7);
    lb.heights[i] = static_cast<std::uint8_t>(i * 3);
  }
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  lb.write(w);
  return out;
}

// A graphics object whose sort center holds floats with no short decimal form.
std::vector<std::uint8_t> gfx_with_awkward_floats() {
  GfxObj g = build_sample_gfx_obj(3);
  // 0.1f has no exact binary value, -1e-38f lies below the smallest normal float, and 16777217
  // rounds to 16777216 because a float holds 24 significant bits.
  g.sort_center = {0.1f, -1e-38f, 16777217.0f};
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  // A pack failure is recorded against the running test, but the bytes are still returned.
  EXPECT_TRUE(g.pack(w));
  return out;
}

EnvironmentSampleOptions two_structures() {
  EnvironmentSampleOptions o;
  o.cell_structs = 2;
  return o;
}

// One entry per case: awkward floats, a pruned 500-node chain, a truncated graphics object, a
// setup, an undecodable type 0x0A, an environment, a cell and a landblock.
std::vector<FixtureEntry> entries() {
  auto cell = sample_env_cell(5);
  auto short_gfx = sample_gfx_obj(9);
  // Half a payload stops the reader partway through, which is the "failed to fill whole buffer"
  // failure the all test expects.
  short_gfx.resize(short_gfx.size() / 2);
  return {
      {"eor/portal", 0x01000001, 0x01, gfx_with_awkward_floats(), false},
      {"eor/portal", 0x01000002, 0x01, deep_bsp_gfx_obj(0x01000002, 500), true},
      {"eor/portal", 0x01000003, 0x01, short_gfx, false},
      {"eor/portal", 0x02000001, 0x02, sample_setup_model(4, 0x02000001), false},
      {"eor/portal", 0x0A000001, 0x0A, {1, 2, 3, 4}, false},
      {"eor/portal", 0x0D000001, 0x0D, sample_environment(6, two_structures()), false},
      {"eor/cell", 0xA9B40100, 0xFD, cell, false},
      {"eor/cell", 0xA9B4FFFF, 0xFE, landblock_bytes(), false},
  };
}

ShowOptions named(std::vector<EntryRef> refs, bool json = false) {
  ShowOptions o;
  o.refs = std::move(refs);
  o.json = json;
  return o;
}

// JSON output is on, so each line of the captured output parses by itself.
ShowOptions every(std::optional<std::string> ns = {}, std::optional<std::uint32_t> type = {}) {
  ShowOptions o;
  o.all = true;
  o.ns = std::move(ns);
  o.file_type = type;
  o.json = true;
  return o;
}

class ShowTest : public ::testing::Test {
 protected:
  // Each test gets a fresh archive in its own temporary directory.
  void SetUp() override { testing::write_archive(dir_ / "a.zep", entries()); }
  testing::Captured show(ShowOptions options) {
    return capture([&](std::FILE* out, std::FILE* err) { return run_show(dir_ / "a.zep", options, out, err); });
  }
  // This requires success with an empty stderr. A single ref yields a single line, so the whole
  // output parses as one JSON value.
  json show_json(const std::string& ns, std::uint32_t id) {
    const auto c = show(named({{ns, id}}, true));
    EXPECT_EQ(c.status, kExitOk) << c.err;
    EXPECT_TRUE(c.err.empty()) << c.err;
    return json::parse(c.out);
  }
  TempDir dir_;
};

TEST_F(ShowTest, GraphicsObjectJsonFollowsTheParsedRecord) {
  const json line = show_json("eor/portal", 0x01000001);
  const auto bytes = gfx_with_awkward_floats();
  ByteReader r(bytes);
  // The expectations compare against the same bytes unpacked directly, not against fixed numbers.
  const GfxObj g = *GfxObj::unpack(r);
  EXPECT_EQ(line["kind"], "GfxObj");
  EXPECT_EQ(line["pruned"], false);
  EXPECT_EQ(line["read"], bytes.size());
  const json& rec = line["record"];
  EXPECT_EQ(rec["id"], g.id);
  EXPECT_EQ(rec["surfaces"].size(), g.surfaces.size());
  ASSERT_EQ(rec["vertices"].size(), g.vertices.size());
  const auto& [vid, v0] = *g.vertices.begin();
  EXPECT_EQ(rec["vertices"][0]["id"], vid);
  EXPECT_EQ(rec["vertices"][0]["uvs"].size(), v0.uvs.size());
  EXPECT_EQ(rec["physics_polygons"].size(), g.physics_polygons.size());
  EXPECT_EQ(rec["drawing_polygons"].size(), g.drawing_polygons.size());
  EXPECT_EQ(rec["drawing_polygons"][0]["vertex_ids"].size(), g.drawing_polygons.begin()->second.vertex_ids.size());
  EXPECT_GT(rec["drawing_bsp"]["portals"], 0u);
  EXPECT_EQ(rec["degrade_id"].is_null(), !g.degrade_id.has_value());
  // Each float parses back from the text to the same float.
  for (const char* axis : {"x", "y", "z"}) {
    const float want = axis[0] == 'x' ? g.sort_center.x : axis[0] == 'y' ? g.sort_center.y : g.sort_center.z;
    // The first check holds if the text parses back to the float. The second demands the JSON
    // number equal the float widened to double, so printing a shortest float form such as "0.1" in
    // JSON would fail it.
    EXPECT_EQ(static_cast<float>(rec["sort_center"][axis].get<double>()), want) << axis;
    EXPECT_EQ(rec["sort_center"][axis].get<double>(), static_cast<double>(want)) << axis;
  }
}

TEST_F(ShowTest, TreeSummaryCountsADeepChainWithoutRecursing) {
  const json line = show_json("eor/portal", 0x01000002);
  EXPECT_EQ(line["pruned"], true);
  // A 500-node chain has one leaf and 499 internal nodes, and its depth equals its node count.
  EXPECT_EQ(line["record"]["physics_bsp"],
            json::parse(R"({"nodes": 500, "internal": 499, "leaves": 1, "portals": 0, "depth": 500,
                            "polygon_refs": 0, "portal_polys": 0})"));
  EXPECT_TRUE(line["record"]["drawing_bsp"].is_null());
}

TEST_F(ShowTest, SetupCellAndLandblockRecords) {
  const auto setup_bytes = sample_setup_model(4, 0x02000001);
  ByteReader r(setup_bytes);
  const SetupModel s = *SetupModel::unpack(r);
  json rec = show_json("eor/portal", 0x02000001)["record"];
  EXPECT_EQ(rec["part_ids"].size(), s.part_ids.size());
  EXPECT_EQ(rec["placement_frames"].size(), s.placement_frames.size());
  EXPECT_EQ(rec["lights"].size(), s.lights.size());
  EXPECT_EQ(rec["default_motion_table"].is_null(), !s.default_motion_table.has_value());

  const json cell = show_json("eor/cell", 0xA9B40100);
  EXPECT_EQ(cell["kind"], "EnvCell");
  EXPECT_EQ(cell["record"]["stabs"].size(), 3u);

  const Environment env = build_sample_environment(6, two_structures());
  const json environment = show_json("eor/portal", 0x0D000001);
  EXPECT_EQ(environment["kind"], "Environment");
  rec = environment["record"];
  ASSERT_EQ(rec["cells"].size(), 2u);
  // Element 0 of the JSON cells is compared with the first entry in the map's iteration order.
  const auto& [key, first] = *env.cells.begin();
  EXPECT_EQ(rec["cells"][0]["key"], key);
  EXPECT_EQ(rec["cells"][0]["vertices"].size(), first.vertex_array.vertices.size());
  EXPECT_EQ(rec["cells"][0]["polygons"].size(), first.polygons.size());
  EXPECT_EQ(rec["cells"][0]["portals"].size(), first.portals.size());
  EXPECT_GT(rec["cells"][0]["cell_bsp"]["nodes"], 0u);
  EXPECT_GT(rec["cells"][0]["drawing_bsp"]["nodes"], 0u);
  EXPECT_TRUE(rec["cells"][1]["drawing_bsp"].is_null());

  rec = show_json("eor/cell", 0xA9B4FFFF)["record"];
  EXPECT_EQ(rec["id"], 0xA9B4FFFFu);
  ASSERT_EQ(rec["heights"].size(), 81u);
  // 80 * 3 = 240 and 2 * 7 = 14, from landblock_bytes.
  EXPECT_EQ(rec["heights"][80], 240);
  EXPECT_EQ(rec["terrain"][2], 14);
}

TEST_F(ShowTest, TextFormNamesTheRecordAndItsFields) {
  const auto c = show(named({{"eor/cell", 0xA9B4FFFF}, {"eor/portal", 0x01000002}}));
  ASSERT_EQ(c.status, kExitOk) << c.err;
  // The landblock's read count equals its size. The physics BSP summary fits within the inline
  // width, so it prints on one line.
  for (const char* piece : {"eor/cell:0xA9B4FFFF  Landblock  252 of 252 bytes read\n", "  id: 0xA9B4FFFF\n",
                            "  heights: 81 entries\n", "eor/portal:0x01000002  GfxObj (pruned)",
                            "  physics_bsp: {nodes: 500, internal: 499, leaves: 1, portals: 0, depth: 500"}) {
    EXPECT_NE(c.out.find(piece), std::string::npos) << piece << "\n" << c.out;
  }
}

// Each failure must give exit 1, exactly one stderr line and no stdout.
TEST_F(ShowTest, FailuresExitOneWithOneMessageEach) {
  struct Case {
    ShowOptions options;
    std::string err;
  };
  const Case cases[] = {
      {named({{"eor/portal", 0x01000003}}),
       "zep show: \"" + (dir_ / "a.zep").string() + "\": eor/portal:0x01000003 (GfxObj) does not parse: "},
      {named({{"eor/portal", 0x0A000001}}), "eor/portal:0x0A000001 has file type 0x0000000A, which show does not decode"},
      {named({{"eor/portal", 0x0BADBEEF}}), "no entry eor/portal:0x0BADBEEF"},
  };
  for (const auto& k : cases) {
    const auto c = show(k.options);
    EXPECT_EQ(c.status, kExitDamaged);
    EXPECT_NE(c.err.find(k.err), std::string::npos) << c.err;
    EXPECT_EQ(std::count(c.err.begin(), c.err.end(), '\n'), 1) << c.err;
    EXPECT_TRUE(c.out.empty()) << c.out;
  }
}

TEST_F(ShowTest, AllPrintsOneLinePerDecodableEntryAndMarksFailures) {
  const auto c = show(every());
  EXPECT_EQ(c.status, kExitDamaged);  // 0x01000003 does not parse
  std::istringstream lines(c.out);
  std::vector<std::pair<std::string, bool>> seen;
  for (std::string line; std::getline(lines, line);) {
    const json j = json::parse(line);
    seen.emplace_back(j["id_hex"], j.contains("record"));
    if (!j.contains("record")) {
      // The truncated graphics object fails with the reader's short-read message.
      EXPECT_NE(j["error"].get<std::string>().find("failed to fill whole buffer"), std::string::npos);
    }
  }
  // Index order; the 0x0A entry is not a kind show decodes.
  const std::vector<std::pair<std::string, bool>> want = {
      {"0xA9B40100", true}, {"0xA9B4FFFF", true}, {"0x01000001", true}, {"0x01000002", true},
      {"0x01000003", false}, {"0x02000001", true}, {"0x0D000001", true}};
  EXPECT_EQ(seen, want);

  // Only the setup has type 0x02 in that namespace, and the failing graphics object is filtered
  // out, so the status is ok.
  const auto filtered = show(every("eor/portal", 0x02));
  EXPECT_EQ(filtered.status, kExitOk) << filtered.err;
  EXPECT_EQ(std::count(filtered.out.begin(), filtered.out.end(), '\n'), 1);
}

TEST(Show, TextureRecordsSummarisePixelsByLengthAndDigest) {
  TempDir dir;
  std::vector<std::uint8_t> render;
  ByteWriter rw(render);
  // Three pixel bytes, so the record reports length 3 and the SHA-256 of those bytes instead of
  // the data itself.
  RenderSurface{0x06000001, 3, 1, 1, PixelFormat::R8G8B8, {'a', 'b', 'c'}, std::nullopt}.pack(rw);
  std::vector<std::uint8_t> surface;
  ByteWriter sw(surface);
  Surface{Surface::kSolidColour | Surface::kTranslucent, 0, 0, 0x80FF0000, 0.5f, 0, 1}.pack(sw);
  testing::write_archive(dir / "t.zep", {{"eor/portal", 0x06000001, 0x06, render, false},
                                         {"eor/portal", 0x08000001, 0x08, surface, false}});
  ShowOptions options;
  options.json = true;
  options.refs = {{"eor/portal", 0x06000001}, {"eor/portal", 0x08000001}};
  const auto c = capture([&](std::FILE* out, std::FILE* err) { return run_show(dir / "t.zep", options, out, err); });
  ASSERT_EQ(c.status, kExitOk) << c.err;
  std::istringstream lines(c.out);
  std::string line;
  std::getline(lines, line);
  const json r = json::parse(line);
  EXPECT_EQ(r["kind"], "RenderSurface");
  EXPECT_EQ(r["record"]["pixel_format_name"], "R8G8B8");
  EXPECT_EQ(r["record"]["data"]["length"], 3);
  EXPECT_EQ(r["record"]["data"]["sha256"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(r["record"]["default_palette"].is_null());
  std::getline(lines, line);
  const json s = json::parse(line);
  EXPECT_EQ(s["kind"], "Surface");
  // In JSON the colour stays a plain number; hex appears only in the text form.
  EXPECT_EQ(s["record"]["colour"], 0x80FF0000u);
  // For this solid-colour surface, the record has no texture_id member at all, not a null.
  EXPECT_FALSE(s["record"].contains("texture_id"));
  EXPECT_EQ(s["record"]["translucency"], 0.5);
}

}  // namespace
}  // namespace qm::zep
