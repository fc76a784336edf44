// fuzz_seeds: writes the seed corpus of every fuzz target, valid inputs of every kind, from the sample builders.
// Usage: fuzz_seeds OUT_DIR   (writes OUT_DIR/<target>/<name>)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/byte_writer.h"
#include "dat/archive/zep_writer.h"
#include "dat/datwriter/dat_writer.h"
#include "dat/encoding.h"
#include "dat/formats/cell_samples.h"
#include "dat/formats/environment_samples.h"
#include "dat/formats/gfx_samples.h"
#include "dat/formats/motion_samples.h"
#include "dat/formats/landblock_info.h"
#include "dat/formats/palette.h"
#include "dat/formats/region.h"
#include "dat/formats/scene.h"
#include "dat/formats/render_surface.h"
#include "dat/formats/surface.h"
#include "dat/formats/surface_texture.h"
#include "dat/formats/texture_samples.h"
#include "dat/lrs.h"
#include "fuzz/harness/checks.h"
#include "fuzz/harness/kinematics_check.h"

namespace {

namespace fs = std::filesystem;
using qm::fuzz::Bytes;

// Root directory for every seed; main sets it from its single argument before any seed function
// runs, and put joins each target name under it.
fs::path g_out;
// Counts calls to put, so the closing message reports how many seed files were asked for.
int g_written = 0;

// Writes one seed as OUT_DIR/target/name, creating the target directory on first use; trunc means
// a later seed with the same target and name replaces the earlier one, in this run or a previous
// one.
void put(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path dir = g_out / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ++g_written;
}

// Takes the first part by value, so a braced prefix such as {0} can lead, and appends the second;
// used to put a selector byte or header ahead of a record.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each value goes through ByteWriter::u32 in the order given, so the header fields of the
// dat_chain seeds keep their order.
Bytes u32_bytes(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  qm::ByteWriter w(out);
  for (std::uint32_t v : values) w.u32(v);
  return out;
}

// Five option sets: a small object, the defaults, and three copies of the small one with drawing,
// physics, or both (and surfaces) turned off.
std::vector<qm::GfxSampleOptions> gfx_variants() {
  std::vector<qm::GfxSampleOptions> out;
  qm::GfxSampleOptions small;
  small.vertex_count = 12;
  small.physics_polygon_count = 4;
  small.drawing_polygon_count = 10;
  out.push_back(small);
  out.push_back({});
  qm::GfxSampleOptions physics_only = small;
  physics_only.drawing = false;
  physics_only.degrade = false;
  out.push_back(physics_only);
  qm::GfxSampleOptions drawing_only = small;
  drawing_only.physics = false;
  drawing_only.max_uvs = 0;
  drawing_only.extra_flags = 0x10;
  out.push_back(drawing_only);
  qm::GfxSampleOptions bare = small;
  bare.physics = bare.drawing = bare.degrade = false;
  bare.surface_count = 0;
  out.push_back(bare);
  return out;
}

// Five variants times seeds 1 and 2 give ten passes, so n runs 0 to 9 and names sample-0 to
// sample-9; the truncated object uses seed + 10, a different seed from the whole sample of the
// same pass.
void graphics_seeds() {
  int n = 0;
  for (const auto& options : gfx_variants()) {
    for (std::uint64_t seed : {1, 2}) {
      put("gfx_obj", "sample-" + std::to_string(n), qm::sample_gfx_obj(seed, options));
      put("gfx_obj", "truncated-" + std::to_string(n), qm::truncated_gfx_obj(seed + 10, options));
      const qm::GfxObj obj = qm::build_sample_gfx_obj(seed, options);
      // Each tree in its own flavour, and each written again as a split-only tree.
      const std::pair<const std::optional<qm::BspNode>*, qm::BspTreeType> trees[] = {
          {&obj.physics_bsp, qm::BspTreeType::Physics}, {&obj.drawing_bsp, qm::BspTreeType::Drawing}};
      for (const auto& [tree, type] : trees) {
        // A variant built without physics or drawing has no such tree, so there is nothing to
        // write.
        if (!*tree) continue;
        for (qm::BspTreeType as : {type, qm::BspTreeType::SplitOnly}) {
          // The tree type leads the bytes as one byte, ahead of what the writer emits for that
          // type.
          Bytes bytes{static_cast<std::uint8_t>(as)};
          qm::ByteWriter w(bytes);
          // The type's integer value is in the name, so the native and split-only forms of one
          // tree do not overwrite each other; a tree whose write fails yields no seed.
          if ((*tree)->write(w, as)) put("bsp", "tree-" + std::to_string(n) + "-" + std::to_string(int(as)), bytes);
        }
      }
      ++n;
    }
  }
  put("gfx_obj", "deep-tree", qm::deep_bsp_gfx_obj(0x01000100, 60));
  put("gfx_obj", "deeper-tree", qm::deep_bsp_gfx_obj(0x01000101, 200));
}

void cell_seeds() {
  // Variant 0 keeps the defaults; the others each change stabs, counts or flags. Sample i uses
  // seed i + 1 and its truncated form seed i + 7.
  std::vector<qm::CellSampleOptions> variants(5);
  variants[1].stabs = false;
  variants[1].restriction = true;
  variants[2].portal_count = 0;
  variants[2].visible_cell_count = 0;
  variants[2].surface_count = 0;
  variants[3].stab_count = 0;
  variants[3].extra_flags = 0x05;
  variants[4].surface_count = 20;
  variants[4].visible_cell_count = 40;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    put("env_cell", "sample-" + std::to_string(i), qm::sample_env_cell(i + 1, variants[i]));
    put("env_cell", "truncated-" + std::to_string(i), qm::truncated_env_cell(i + 7, variants[i]));
  }
  qm::EnvironmentSampleOptions small;
  small.vertex_count = 8;
  small.polygon_count = 4;
  small.physics_polygon_count = 2;
  // A copy of the small environment with a second cell structure and one portal.
  qm::EnvironmentSampleOptions pair = small;
  pair.cell_structs = 2;
  pair.portal_count = 1;
  put("environment", "one-structure", qm::sample_environment(1, small));
  put("environment", "two-structures", qm::sample_environment(2, pair));
}

void motion_seeds() {
  // Ids are the prefix in the top byte and the seed in the low byte: setups 0x02, animations 0x03,
  // tables 0x09.
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    qm::SetupSampleOptions setup;
    setup.parent_indices = seed % 2 == 0;
    setup.default_scales = seed % 3 != 0;
    if (seed == 3) setup.placement_count = 0;
    // The id of the motion table written as sample-1 below.
    if (seed == 4) setup.default_motion_table = 0x09000001;
    put("setup_model", "sample-" + std::to_string(seed), qm::sample_setup_model(seed, 0x02000000 | seed, setup));

    qm::AnimationSampleOptions animation;
    animation.position_frames = seed != 2;
    animation.max_hooks_per_frame = static_cast<std::uint32_t>(seed);
    if (seed == 3) animation.zero_sum_positions = true;
    put("animation", "sample-" + std::to_string(seed), qm::sample_animation(seed, 0x03000000 | seed, animation));

    qm::MotionTableSampleOptions table;
    // Seed 1 keeps the builder's default animations; seeds 2 to 4 name animations sample-1 and
    // sample-2 above.
    if (seed != 1) table.animation_ids = {0x03000001, 0x03000002};
    put("motion_table", "sample-" + std::to_string(seed), qm::sample_motion_table(seed, 0x09000000 | seed, table));
  }
}

void encoding_seeds() {
  Bytes values;
  qm::ByteWriter w(values);
  // Compressed values written back to back; a value that fails to write is skipped.
  for (std::uint32_t v : {0u, 1u, 0x7Fu, 0x80u, 0x3FFFu, 0x4000u, 0x3FFFFFFFu}) (void)qm::write_compressed_u32(w, v);
  put("encoding", "values", values);
  put("encoding", "smart-vector", concat({0x03}, u32_bytes({1, 0x01000002, 0xFFFFFFFF})));
  // Two lead bytes and then 129 four-byte words of one filler byte.
  put("encoding", "long-smart-vector", concat({0x80, 0x81}, Bytes(129 * 4, 0x5A)));
}

// Eight files over several prefixes: two are stored LRS-compressed, one is 40 filler bytes and one
// has an empty payload.
std::vector<qm::DatFileSpec> dat_files() {
  qm::GfxSampleOptions gfx;
  gfx.vertex_count = 8;
  gfx.physics_polygon_count = 2;
  gfx.drawing_polygon_count = 4;
  qm::CellSampleOptions cell;
  qm::EnvironmentSampleOptions environment;
  environment.vertex_count = 8;
  environment.polygon_count = 4;
  environment.physics_polygon_count = 2;
  return {
      {0x01000001, qm::sample_gfx_obj(1, gfx), false},
      {0x01000002, qm::sample_gfx_obj(2, gfx), true},
      {0x02000001, qm::sample_setup_model(1, 0x02000001), false},
      {0x03000001, qm::sample_animation(1, 0x03000001), true},
      {0x0A000001, Bytes(40, 0x22), false},
      {0x0D000001, qm::sample_environment(1, environment), false},
      {0x0D000100, qm::sample_env_cell(1, cell), false},
      {0x0E000001, {}, false},
  };
}

// Each shape builds the same files into an image; DatWriterOptions takes magic, block size,
// dataset, entries per node and unused-branch filler in that order.
void dat_seeds() {
  const auto files = dat_files();
  struct Shape {
    const char* name;
    std::uint32_t block_size;
    std::uint32_t per_node;
    std::uint32_t dataset;
    std::uint32_t unused_branch = 0;
  };
  for (const Shape& s : {Shape{"portal-1024", 1024, 61, 1}, Shape{"cell-256", 256, 61, 2},
                         Shape{"tree-64", 64, 2, 1}, Shape{"tree-2048", 2048, 1, 1},
                         Shape{"tree-filler-256", 256, 2, 2, qm::DatNode::kUnusedBranchFiller}}) {
    qm::DatWriterOptions options{qm::kDatMagic, s.block_size, s.dataset, s.per_node, s.unused_branch};
    qm::DatLayout layout;
    const Bytes image = qm::build_dat(options, files, &layout);
    put("dat_open", s.name, image);
    // Only the first entry with a payload gets a chain seed, named by its id's low byte and top
    // byte; the empty 0x0E file is skipped.
    for (const qm::DatFileEntry& e : layout.entries) {
      if (e.size == 0) continue;
      put("dat_chain", std::string(s.name) + "-" + std::to_string(e.id & 0xFF) + "-" + std::to_string(e.id >> 24),
          concat(u32_bytes({s.block_size, e.offset, e.size}), image));
      break;
    }
    put("dat_chain", std::string(s.name) + "-root", concat(u32_bytes({s.block_size, layout.root_offset, 1716}), image));
  }
  // Default options and no files.
  put("dat_open", "empty", qm::build_dat({}, {}));
  for (const auto& f : files) {
    // Names use only the id's top byte, so the two 0x01 files both map to file-1 and the second
    // one's compressed payload is what remains.
    if (!f.payload.empty()) put("lrs", "file-" + std::to_string(f.id >> 24), qm::compress_lrs(f.payload));
  }
  // 300 identical bytes, one long run.
  put("lrs", "runs", qm::compress_lrs(Bytes(300, 0x41)));
}

void zep_seeds() {
  struct Entry {
    const char* ns;
    std::uint32_t id;
    Bytes bytes;
    bool pruned;
  };
  // Three archives: empty; one mixing namespaces with pruned and plain entries; and one holding a
  // 5000-byte entry and an empty entry, added with the higher id first.
  const std::vector<std::vector<Entry>> archives = {
      {},
      {{"eor/portal", 0x01000001, qm::sample_gfx_obj(1), false},
       {"eor/portal", 0x01000002, Bytes{1, 2, 3}, true},
       {"eor/cell", 0xA9B40100, qm::sample_env_cell(2), true},
       {"quillmarsh/core", 0x4D4F544B, Bytes(64, 0), false}},
      {{"x", 7, Bytes(5000, 0x33), false}, {"x", 6, {}, false}},
  };
  // An archive whose writer cannot be created or finished is skipped, so its index is simply
  // absent from the seed names.
  for (std::size_t i = 0; i < archives.size(); ++i) {
    qm::fuzz::MemFile file;
    auto writer = qm::ZepStreamWriter::create(file.path());
    if (!writer) continue;
    for (const Entry& e : archives[i]) {
      (void)(e.pruned ? writer->add_pruned(e.ns, e.id, e.id >> 24, e.bytes) : writer->add(e.ns, e.id, e.id >> 24, e.bytes));
    }
    if (!writer->finish()) continue;
    // The same archive bytes seed both the reader and the verifier targets.
    put("zep_reader", "archive-" + std::to_string(i), file.contents());
    put("zep_verify", "archive-" + std::to_string(i), file.contents());
  }
}

// For each i from 1 to 3: a setup whose default table is table i, an animation, and a table naming
// animation 1 and animation i, so table 1 names animation 1 twice. Animation 3 has no position
// frames, and the flag stores setup 2, animation 1 and table 3 compressed.
void kinematics_seeds() {
  std::vector<qm::DatFileSpec> files;
  for (std::uint32_t i = 1; i <= 3; ++i) {
    qm::SetupSampleOptions setup;
    setup.default_motion_table = 0x09000000 | i;
    setup.part_count = 2;
    setup.light_count = 0;
    files.push_back({0x02000000 | i, qm::sample_setup_model(i, 0x02000000 | i, setup), i == 2});
    qm::AnimationSampleOptions animation;
    animation.num_parts = 2;
    animation.num_frames = 3;
    animation.position_frames = i != 3;
    files.push_back({0x03000000 | i, qm::sample_animation(i, 0x03000000 | i, animation), i == 1});
    qm::MotionTableSampleOptions table;
    table.animation_ids = {0x03000001, 0x03000000 | i};
    files.push_back({0x09000000 | i, qm::sample_motion_table(i, 0x09000000 | i, table), i == 3});
  }
  // A record of the fourth kind, outside the three the derivation reads.
  files.push_back({0x01000001, Bytes(16, 0x11), false});
  put("kinematics", "portal", qm::fuzz::kinematics_input(files));
  // Elements 2 to 3 hold only table 0x09000001, so this seed has a motion table with no setups and
  // none of the animations it names.
  put("kinematics", "tables-only", qm::fuzz::kinematics_input(std::vector(files.begin() + 2, files.begin() + 3)));
}

}  // namespace

// Packs any record with a pack(ByteWriter&) member into fresh bytes; what pack returns is ignored.
template <class T>
Bytes packed(const T& record) {
  Bytes out;
  qm::ByteWriter w(out);
  record.pack(w);
  return out;
}

void texture_seeds() {
  namespace pf = qm::PixelFormat;
  // Four colours, so the pixel pattern below (values 0 to 3) stays inside the palette.
  const qm::Palette palette{0x04000001, {0xFF000000, 0xFFFF0000, 0x8000FF00, 0x000000FF}};
  // The leading byte 0, 1 or 2 picks which record kind the texture_records target unpacks.
  put("texture_records", "palette", concat({0}, packed(palette)));
  put("texture_records", "surface-texture", concat({1}, packed(qm::SurfaceTexture{0x05000001, 0, 2, {0x06000001, 0x06000002}})));
  put("texture_records", "surface-image", concat({2}, packed(qm::Surface{qm::Surface::kImage, 0x05000001, 0x04000001, 0, 0, 0, 1})));
  put("texture_records", "surface-colour", concat({2}, packed(qm::Surface{qm::Surface::kSolidColour, 0, 0, 0xFF808080, 0, 0, 1})));
  // 5 x 3, so that the block formats have edge blocks; indexed formats get the palette after them.
  const std::pair<std::uint32_t, std::size_t> formats[] = {
      {pf::R8G8B8, 45}, {pf::A8R8G8B8, 60}, {pf::R5G6B5, 30}, {pf::A4R4G4B4, 30}, {pf::A8, 15}, {pf::P8, 15},
      {pf::Index16, 30}, {pf::LandscapeR8G8B8, 45}, {pf::LandscapeAlpha, 15}, {pf::Dxt1, 16}, {pf::Dxt3, 32},
      {pf::Dxt5, 32}};
  // Lengths follow the 5 x 3 size: R8G8B8 is 15 pixels x 3 = 45 bytes; DXT1 covers two 4 x 4
  // blocks at 8 bytes = 16, and DXT3/DXT5 two blocks at 16 bytes = 32.
  for (const auto& [format, length] : formats) {
    Bytes data(length);
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i * 37 % 4);
    qm::RenderSurface s{0x06000001, 0, 5, 3, format, data, std::nullopt};
    // Only formats with a palette name the default palette; every seed still carries the packed
    // palette after the surface.
    if (pf::has_palette(format)) s.default_palette = palette.id;
    put("render_surface", "format-" + std::to_string(format), concat(packed(s), packed(palette)));
  }
  // Real pictures at an odd size, so that the decoders run over shaped data and partial edge blocks.
  const Bytes sample_palette = qm::sample_palette(1, 0x04000001);
  for (const auto& [format, length] : formats) {
    qm::TextureSampleOptions o;
    o.pixel_format = format;
    // 13 x 9 fills neither 4 x 4 blocks nor even rows, so edge handling runs.
    o.width = 13;
    o.height = 9;
    o.picture = qm::TexturePicture::Grate;
    put("render_surface", "sample-" + std::to_string(format), concat(qm::sample_render_surface(format, o), sample_palette));
  }
}

void world_seeds() {
  qm::LandblockInfo info;
  info.id = 0xA9B4FFFE;
  info.num_cells = 2;
  info.objects = {{0x01000001, {}}};
  // This mask bit includes the restriction list in the packed record.
  info.pack_mask = qm::LandblockInfo::kHasRestrictions;
  info.buildings = {{0x01000002, {}, 3, {{2, 0x0100, 0, {0x0101}}, {4, 0x0101, 1, {0x0100, 0x0101}}}}};
  info.restrictions = {{0xA9B40100, 0x70000001}};
  Bytes bytes;
  qm::ByteWriter w(bytes);
  (void)info.pack(w);
  put("world_records", "landblock-info", concat({0}, bytes));
  // Selector 1 picks the scene record.
  qm::Scene scene{0x12000001, {{0x02000001, {}, 0.5f, 4, 4, 1, 2, 360, 0, 1, 0, 1, 0}}};
  put("world_records", "scene", concat({1}, packed(scene)));
  qm::Region region;
  region.id = 0x13000000;
  region.name = "Dereth";
  region.game_time.times_of_day = {{0, 1, "Night"}};
  region.game_time.day_names = {"Morn"};
  // Both bits set, so the sky and scene types below are packed.
  region.parts_mask = qm::Region::kHasScene | qm::Region::kHasSky;
  region.sky = qm::SkyDesc{1, 2, {{1, "Clear", {{}}, {{}}}}};
  region.scene_types = std::vector<qm::SceneType>{{0, {0x12000001}}};
  region.terrain.terrain_types = {{"Grass", 0xFF00FF00, {0}}};
  region.terrain.textures = {{0, 0x05000001, 1, 0, 0, 0, 0, 0, 0, 1, 0}};
  Bytes region_bytes;
  qm::ByteWriter rw(region_bytes);
  (void)region.pack(rw);
  put("world_records", "region", concat({2}, region_bytes));
}

int main(int argc, char** argv) {
  // Exactly one argument, the output directory; anything else exits with 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUT_DIR\n");
    return 2;
  }
  g_out = argv[1];
  graphics_seeds();
  cell_seeds();
  motion_seeds();
  encoding_seeds();
  dat_seeds();
  zep_seeds();
  // Each seed function writes its own target directories, except zep_seeds, which fills both
  // zep_reader and zep_verify.
  kinematics_seeds();
  texture_seeds();
  world_seeds();
  std::printf("wrote %d seeds to %s\n", g_written, g_out.c_str());
  return 0;
}
