// The sample pair end to end: every profile gives the same archive on any thread count, the pruned
// profile's rewritten records say what their DAT records say minus what pruning drops, and each
// archive holds exactly the files its profile selects.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "common/testing/temp_dir.h"
#include "dat/archive/zep_reader.h"
#include "dat/database.h"
#include "dat/file_type.h"
#include "dat/formats/env_cell.h"
#include "dat/formats/gfx_obj.h"
#include "dat/formats/setup_model.h"
#include "dat/manifest.h"
#include "tools/dat2zep/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using testing::run_program;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

// The four values passed to --profile; each test below runs every one of them.
constexpr const char* kProfiles[] = {"full", "pruned", "micro", "boot"};

// Generates one DAT pair for the whole suite and converts it on demand, so every test reads the
// same inputs and each conversion writes its own archive beside them.
class SamplePair : public ::testing::Test {
 protected:
  // The directory is allocated here and deleted in TearDownTestSuite so that it outlives every
  // test of the suite; a nonzero datgen status stops the setup with the generator's stderr.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const auto r = run_program(testing::datgen_path(), {"--out", dir_->path().string()});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static fs::path portal() { return *dir_ / "client_portal.dat"; }
  static fs::path cell() { return *dir_ / "client_cell_1.dat"; }

  // Writes "<profile>-<threads>.zep", e.g. "pruned-2.zep", so archives of different runs never
  // overwrite each other, while a repeated call replaces its own file. A failed run is only
  // recorded, and the path is still returned, so the caller then fails on reading or opening it.
  static fs::path convert(const std::string& profile, const std::string& threads) {
    const fs::path out = *dir_ / (profile + "-" + threads + ".zep");
    const auto r = run_program(testing::dat2zep_path(),
                               {portal().string(), cell().string(), out.string(), "--profile", profile, "--threads", threads});
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
  }

  static TempDir* dir_;
};

TempDir* SamplePair::dir_ = nullptr;

TEST_F(SamplePair, EveryProfileIsTheSameOnAnyThreadCount) {
  for (const char* profile : kProfiles) {
    SCOPED_TRACE(profile);
    const Bytes one = testing::read_file(convert(profile, "1"));
    // Without this check, two unreadable or empty outputs would compare equal and the test would
    // pass.
    ASSERT_FALSE(one.empty());
    for (const char* threads : {"2", "8"}) EXPECT_TRUE(one == testing::read_file(convert(profile, threads))) << threads << " threads";
  }
}

// What each archive must hold: every file of the pair its manifest selects, and the kinematics asset.
TEST_F(SamplePair, EachArchiveHoldsExactlyWhatItsProfileSelects) {
  auto portal_db = DatDatabase::open(portal());
  auto cell_db = DatDatabase::open(cell());
  ASSERT_TRUE(portal_db && cell_db);
  const std::pair<const char*, std::optional<StripperManifest>> manifests[] = {
      {"full", std::nullopt},
      {"pruned", StripperManifest::logic_only()},
      {"micro", StripperManifest::micro()},
      {"boot", StripperManifest::boot(0xA9B4)},
  };
  for (const auto& [profile, manifest] : manifests) {
    SCOPED_TRACE(profile);
    // The kinematics asset is expected under every profile, so it seeds the set before any DAT
    // entry is added.
    std::set<std::pair<std::string, std::uint32_t>> want{{"quillmarsh/core", 0x4D4F544B}};
    for (const auto& [ns, db] : {std::pair{"eor/portal", &*portal_db}, std::pair{"eor/cell", &*cell_db}}) {
      for (const DatFileEntry& e : db->entries()) {
        // The full profile has no manifest and keeps every entry; the others ask their manifest
        // with the type read from the id and the DAT's kind.
        if (!manifest || manifest->should_keep_entry(ns, e.id, DatFileType::from_id_in_dat(e.id, db->kind()))) {
          want.insert({ns, e.id});
        }
      }
    }
    auto archive = ZepReader::open(convert(profile, "2"));
    ASSERT_TRUE(archive) << archive.error().message();
    std::set<std::pair<std::string, std::uint32_t>> got;
    for (const ZepIndexEntry& e : archive->entries()) got.insert({std::string(e.ns.label()), e.file_id});
    // Compared as sets, so order does not matter, and an extra file fails as surely as a missing
    // one.
    EXPECT_EQ(got, want);
  }
}

// Only the success of unpack is checked, not whether bytes remain after the record.
template <class Record>
std::optional<Record> parse(const Bytes& bytes) {
  ByteReader r(bytes);
  auto record = Record::unpack(r);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// A failing pack is recorded as a test failure, but the bytes written so far are still returned.
template <class Record>
Bytes pack(const Record& record) {
  Bytes out;
  ByteWriter w(out);
  EXPECT_TRUE(record.pack(w));
  return out;
}

// Checked against the DAT record: what collision needs is all there, drawing data is gone.
void expect_pruned_gfx_obj(const GfxObj& dat, const GfxObj& stored) {
  EXPECT_TRUE(stored.drawing_polygons.empty());
  EXPECT_FALSE(stored.drawing_bsp.has_value());
  // Equal counts together with every DAT polygon found by id rule out extra polygons in the
  // rewrite.
  EXPECT_EQ(stored.physics_polygons.size(), dat.physics_polygons.size());
  std::set<std::uint16_t> used;
  for (const auto& [id, polygon] : dat.physics_polygons) {
    const Polygon* kept = stored.physics_polygons.find(id);
    ASSERT_NE(kept, nullptr) << "physics polygon " << id;
    EXPECT_TRUE(*kept == polygon) << "physics polygon " << id;
    for (std::int16_t v : polygon.vertex_ids) {
      if (v >= 0) used.insert(static_cast<std::uint16_t>(v));
    }
  }
  // Only the presence of a physics tree is compared here, not its contents.
  EXPECT_EQ(stored.physics_bsp.has_value(), dat.physics_bsp.has_value());
  std::set<std::uint16_t> kept_vertices;
  for (const auto& [id, vertex] : stored.vertices) {
    kept_vertices.insert(id);
    const SWVertex* original = dat.vertices.find(id);
    ASSERT_NE(original, nullptr) << "vertex " << id;
    EXPECT_EQ(vertex.origin.x, original->origin.x);
    EXPECT_EQ(vertex.origin.y, original->origin.y);
    EXPECT_EQ(vertex.origin.z, original->origin.z);
    // Positions must match the DAT vertex, while texture coordinates must all be dropped.
    EXPECT_TRUE(vertex.uvs.empty());
  }
  std::set<std::uint16_t> present;
  for (std::uint16_t id : used) {
    if (dat.vertices.find(id) != nullptr) present.insert(id);
  }
  EXPECT_EQ(kept_vertices, present);
  EXPECT_EQ(stored.surfaces, dat.surfaces);
  EXPECT_EQ(stored.degrade_id, dat.degrade_id);
}

TEST_F(SamplePair, PrunedRecordsAreTheirDatRecordsWithoutWhatPruningDrops) {
  auto portal_db = DatDatabase::open(portal());
  auto cell_db = DatDatabase::open(cell());
  ASSERT_TRUE(portal_db && cell_db);
  auto archive = ZepReader::open(convert("pruned", "2"));
  ASSERT_TRUE(archive) << archive.error().message();
  std::map<std::uint32_t, int> rewritten, as_read;
  for (const ZepIndexEntry& e : archive->entries()) {
    const bool in_cell = e.ns.label() == "eor/cell";
    // GfxObj and SetupModel records are rewritten in either DAT, EnvCell records only in the cell
    // DAT.
    const bool rewrites = e.file_type == DatFileType::GfxObj || e.file_type == DatFileType::SetupModel ||
                          (e.file_type == DatFileType::EnvCell && in_cell);
    if (e.ns.label() == "quillmarsh/core") continue;
    SCOPED_TRACE(testing::shell_quote(std::string(e.ns.label())) + " " + std::to_string(e.file_id));
    auto dat_bytes = (in_cell ? *cell_db : *portal_db).get_file(e.file_id);
    ASSERT_TRUE(dat_bytes) << dat_bytes.error().message();
    auto stored = archive->read(e);
    ASSERT_TRUE(stored) << stored.error().message();
    bool parses = false;
    // Kinds that are not rewritten are routed to the default case, so they must come out exactly
    // as read.
    switch (rewrites ? e.file_type : DatFileType::Unclassified) {
      case DatFileType::GfxObj:
        if (auto dat = parse<GfxObj>(*dat_bytes)) {
          parses = true;
          auto kept = parse<GfxObj>(*stored);
          ASSERT_TRUE(kept) << "the rewrite does not parse";
          expect_pruned_gfx_obj(*dat, *kept);
        }
        break;
      case DatFileType::SetupModel:
        if (auto dat = parse<SetupModel>(*dat_bytes)) {
          parses = true;
          // The expected bytes come from pruning the DAT record and packing it again, so the
          // stored setup must match them byte for byte.
          dat->prune();
          EXPECT_EQ(*stored, pack(*dat));
        }
        break;
      case DatFileType::EnvCell:
        if (auto dat = parse<EnvCell>(*dat_bytes)) {
          parses = true;
          auto kept = parse<EnvCell>(*stored);
          ASSERT_TRUE(kept) << "the rewrite does not parse";
          EXPECT_TRUE(kept->surfaces.empty());
          // With the dropped surfaces put back, any other difference in the cell makes the
          // comparison fail.
          kept->surfaces = dat->surfaces;
          EXPECT_TRUE(*kept == *dat) << "a cell lost more than its surfaces";
        }
        break;
      default: break;
    }
    // The entry's pruned flag must match exactly whether the DAT record parsed, whether it is set
    // on a damaged record or missing on a rewritten one.
    EXPECT_EQ(e.pruned(), parses);
    if (!parses) {
      EXPECT_EQ(*stored, *dat_bytes) << "stored as read";
    }
    (parses ? rewritten : as_read)[e.file_type] += 1;
  }
  // The pair has records of every rewritten kind, and a few damaged ones that stay as read.
  for (std::uint32_t type : {DatFileType::GfxObj, DatFileType::SetupModel, DatFileType::EnvCell}) {
    // These counts prove that the sample pair reaches every rewrite path and the as-read path, so
    // the loop above cannot pass vacuously.
    EXPECT_GT(rewritten[type], 0) << "type " << type;
  }
  EXPECT_GT(as_read[DatFileType::GfxObj], 0);
  EXPECT_GT(as_read[DatFileType::EnvCell], 0);
}

}  // namespace
}  // namespace qm
