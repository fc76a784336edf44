// End to end: portal DATs through the dat2zep program, and the motion kinematics asset it stores.
#include "tools/dat2zep/kinematics.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/byte_writer.h"
#include "dat/archive/zep_reader.h"
#include "dat/database.h"
#include "dat/datwriter/dat_writer.h"
#include "dat/file_type.h"
#include "dat/formats/motion_kinematics.h"
#include "dat/formats/motion_samples.h"
#include "dat/formats/setup_model.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The program is run as a separate process from the build tree, so exit codes and stderr are
// checked as a caller of the tool would see them.
const fs::path kProgram = DAT2ZEP_BINARY_DIR "/tools/dat2zep";

// Each test works in its own temp directory, named by process id and test name so that concurrent
// test processes do not collide.
class KinematicsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           (std::string("dat2zep_kinematics_") + std::to_string(::getpid()) + "_" + info->name());
    // Removing first clears anything left by an earlier failed run with the same pid and test
    // name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // A failing test keeps its directory, so its DATs, archives and captured output can be
    // inspected afterwards.
    if (!HasFailure()) fs::remove_all(dir_);
  }

  // When layout is given it receives where build_dat placed the entries, which the corruption test
  // uses to find a directory slot.
  fs::path write_dat(const std::string& name, const std::vector<DatFileSpec>& files,
                     DatWriterOptions options = DatWriterOptions::portal(), DatLayout* layout = nullptr) {
    const fs::path path = dir_ / name;
    const Bytes image = build_dat(options, files, layout);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                static_cast<std::streamsize>(image.size()));
    return path;
  }

  struct Outcome {
    int status = -1;
    std::string err;
    fs::path archive;
  };

  // `input` is the argument as given, "label=path" or a path.
  Outcome convert(const std::string& input, const std::string& profile, unsigned threads, const std::string& name) {
    Outcome out;
    out.archive = dir_ / (name + ".zep");
    const fs::path err = dir_ / (name + ".err");
    // Each path is single-quoted for the shell, and stdout and stderr go to per-run files named
    // after the run.
    const std::string command = "'" + kProgram.string() + "' '" + input + "' '" + out.archive.string() +
                                "' --profile " + profile + " --threads " + std::to_string(threads) + " >'" +
                                (dir_ / (name + ".out")).string() + "' 2>'" + err.string() + "'";
    // std::system returns a wait status; a run ended by a signal maps to -1, which no exit code
    // can equal.
    const int raw = std::system(command.c_str());
    out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(err);
    // Stderr is read back whole so tests can compare the exact diagnostic text, trailing newline
    // included.
    out.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return out;
  }

  fs::path dir_;
};

// Whole-file read, used to compare two archives byte for byte.
Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stored asset and whether it is the archive's last payload; nullopt when there is none.
struct StoredAsset {
  // The asset's payload exactly as stored, compared with expected_asset().
  Bytes bytes;
  // True when no index entry has a larger payload offset than the asset's.
  bool last = false;
  std::uint32_t file_type = 0;
  bool pruned = false;
};

// Opening failure also fails the test; an archive without an entry under the kinematics namespace
// and id yields nullopt.
std::optional<StoredAsset> stored_asset(const fs::path& archive) {
  auto reader = ZepReader::open(archive);
  EXPECT_TRUE(reader.has_value()) << (reader ? "" : reader.error().message());
  if (!reader) return std::nullopt;
  const ZepIndexEntry* entry = reader->find(kKinematicsNamespace, kKinematicsId);
  if (entry == nullptr) return std::nullopt;
  StoredAsset asset;
  auto bytes = reader->read(*entry);
  EXPECT_TRUE(bytes.has_value());
  if (bytes) asset.bytes = std::move(*bytes);
  asset.file_type = entry->file_type;
  asset.pruned = entry->pruned();
  // Last is judged by payload offset: every entry, the asset's own included, must start at or
  // before it, so the asset was written after every DAT file.
  asset.last = std::all_of(reader->entries().begin(), reader->entries().end(),
                           [&](const ZepIndexEntry& e) { return e.offset <= entry->offset; });
  return asset;
}

Bytes setup(std::uint32_t id, std::optional<std::uint32_t> table) {
  SetupSampleOptions options;
  options.default_motion_table = table;
  return sample_setup_model(id, id, options);
}

// One part per frame; with positions false the origins only set the frame count, so a cycle using
// this animation has no origins to sum.
Bytes animation(std::uint32_t id, std::vector<Vector3> origins, bool positions = true) {
  Animation a;
  a.id = id;
  a.has_position_frames = positions;
  a.num_parts = 1;
  a.num_frames = static_cast<std::uint32_t>(origins.size());
  for (const Vector3& o : origins) {
    if (positions) a.position_frames.push_back(Frame{o, {1, 0, 0, 0}});
    // Each frame gets one default part frame and no hooks, matching num_parts of 1.
    a.part_frames.push_back(AnimationFrame{{Frame{}}, {}});
  }
  return pack_animation(a);
}

// Each pair is an animation id and its framerate; the remaining MotionAnim fields are fixed for
// every cycle built here.
MotionData cycle(std::vector<std::pair<std::uint32_t, float>> anims, std::optional<Vector3> velocity = std::nullopt,
                 std::optional<Vector3> omega = std::nullopt) {
  MotionData d;
  for (const auto& [id, rate] : anims) d.anims.push_back(MotionAnim{id, 0, -1, rate});
  d.velocity = velocity;
  d.omega = omega;
  return d;
}

constexpr std::uint32_t kTable1 = 0x09000001;
constexpr std::uint32_t kTable2 = 0x09000002;

Bytes main_table() {
  MotionTable t;
  t.id = kTable1;
  t.default_style = 0x8000003D;
  // A stated velocity and omega are copied through unchanged.
  t.cycles.insert_or_assign(0x41000003, cycle({{0x03000001, 30}}, Vector3{1, 2, 3}, Vector3{0, 0, 1}));
  t.cycles.insert_or_assign(0x42000003, cycle({{0x03000001, 30}}));                      // not a derived key
  // Traced: the sum of the origins is (0,2,0), length 2, over 2 frames gives 1 per frame, times
  // rate 30 gives the (30,0,0) expected below.
  t.cycles.insert_or_assign(0x44000005, cycle({{0x03000001, 30}}));                      // (0,1,0) twice
  // The sum is (0,0,0), so the length squared is 0 and the result is a zero vector, not an absent
  // velocity.
  t.cycles.insert_or_assign(0x44000007, cycle({{0x03000002, 30}}));                      // origins cancel
  // No position frames means zero frames, so the velocity stays absent.
  t.cycles.insert_or_assign(0x45000005, cycle({{0x03000003, 30}}));                      // no position frames
  // A stated velocity is kept, so this cycle is not derived and the missing animation 0x03000077
  // is never requested.
  t.cycles.insert_or_assign(0x45000007, cycle({{0x03000077, 30}}, Vector3{0, -4, 0}));   // stated; anim absent
  // Traced: (1,0,0) three times plus (0,1,0) twice sums to (3,2,0) over 5 frames; sqrt(13)/5 per
  // frame times the first rate, 15, while the 99 is ignored.
  t.cycles.insert_or_assign(0x46000005, cycle({{0x03000004, 15}, {0x03000001, 99}}));   // two animations
  // No animations means no derivation; only the omega is carried into the asset.
  t.cycles.insert_or_assign(0x47000007, cycle({}, std::nullopt, Vector3{0, 0, 2}));      // no anims
  // Modifiers are not cycles, so this one has no entry in the expected asset.
  t.modifiers.insert_or_assign(0x4500000D, cycle({{0x03000001, 30}}));
  return pack_motion_table(t);
}

Bytes second_table() {
  MotionTable t;
  t.id = kTable2;
  t.default_style = 0x80000041;
  t.style_defaults.insert_or_assign(0x80000041, 0x41000003);
  // Animation 0x03000099 exists nowhere in the DAT, yet the run succeeds, because only cycles make
  // an animation needed.
  t.modifiers.insert_or_assign(0x41000005, cycle({{0x03000099, 30}}));  // modifiers are never derived
  return pack_motion_table(t);
}

// Setup 0x02000002 names no default table, so it is missing from setup_defaults; the two raw
// filler blobs never appear in the asset.
std::vector<DatFileSpec> portal_files() {
  return {
      {0x01000001, Bytes(40, 0x11), false},
      {0x02000001, setup(0x02000001, kTable1), false},
      {0x02000002, setup(0x02000002, std::nullopt), true},
      {0x02000003, setup(0x02000003, kTable2), false},
      {0x03000001, animation(0x03000001, {{0, 1, 0}, {0, 1, 0}}), false},
      {0x03000002, animation(0x03000002, {{1.5f, 2, -3}, {-1.5f, -2, 3}}), true},
      {0x03000003, animation(0x03000003, {{5, 5, 5}, {5, 5, 5}}, false), false},
      {0x03000004, animation(0x03000004, {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}), false},
      {kTable1, main_table(), false},
      {kTable2, second_table(), true},
      {0x0A000001, Bytes(100, 0x22), false},
  };
}

// Built directly and serialised with the same writer, so the stored asset can be compared byte for
// byte.
Bytes expected_asset() {
  MotionKinematics asset;
  asset.setup_defaults.insert_or_assign(0x02000001, kTable1);
  asset.setup_defaults.insert_or_assign(0x02000003, kTable2);
  MotionKinematicsTable t1(kTable1, 0x8000003D);
  t1.cycles.insert_or_assign(0x41000003, {Vector3{1, 2, 3}, Vector3{0, 0, 1}});
  // A cycle with nothing stated and nothing to derive is still listed, with both fields empty.
  t1.cycles.insert_or_assign(0x42000003, {});
  t1.cycles.insert_or_assign(0x44000005, {Vector3{30, 0, 0}, std::nullopt});
  t1.cycles.insert_or_assign(0x44000007, {Vector3{0, 0, 0}, std::nullopt});
  t1.cycles.insert_or_assign(0x45000005, {});
  t1.cycles.insert_or_assign(0x45000007, {Vector3{0, -4, 0}, std::nullopt});
  // S = (3, 2, 0) over 5 frames at the first animation's rate.
  t1.cycles.insert_or_assign(0x46000005, {Vector3{std::sqrt(13.0f) / 5.0f * 15.0f, 0, 0}, std::nullopt});
  t1.cycles.insert_or_assign(0x47000007, {std::nullopt, Vector3{0, 0, 2}});
  asset.tables.insert_or_assign(kTable1, t1);
  // The second table has no cycles, so only its id and default style appear.
  asset.tables.insert_or_assign(kTable2, MotionKinematicsTable(kTable2, 0x80000041));
  Bytes out;
  ByteWriter w(out);
  EXPECT_TRUE(asset.write(w).has_value());
  return out;
}

// Every profile must store the same asset, because the derivation parses setups and tables
// straight from the portal DAT, not from what the profile kept.
TEST_F(KinematicsRun, DerivesTheAssetAsTheLastEntry) {
  const fs::path dat = write_dat("portal.dat", portal_files());
  for (const char* profile : {"full", "pruned", "micro"}) {
    SCOPED_TRACE(profile);
    const Outcome run = convert(dat.string(), profile, 2, profile);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto asset = stored_asset(run.archive);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->bytes, expected_asset());
    EXPECT_TRUE(asset->last);
    EXPECT_EQ(asset->file_type, 0xFFFFFF01u);
    EXPECT_FALSE(asset->pruned);
  }
}

TEST_F(KinematicsRun, OnlyAnInputLabelledPortalGetsAnAsset) {
  const fs::path dat = write_dat("portal.dat", portal_files());
  // A DAT with a portal header but labelled otherwise still converts successfully, with no asset
  // stored.
  const Outcome other = convert("eor/other=" + dat.string(), "full", 2, "other");
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_FALSE(stored_asset(other.archive).has_value());

  // A DAT whose header is not a portal one still counts when labelled explicitly.
  const fs::path odd = write_dat("odd.dat", portal_files(), DatWriterOptions{kDatMagic, 512, 7, 61});
  const Outcome labelled = convert("eor/portal=" + odd.string(), "full", 2, "labelled");
  ASSERT_EQ(labelled.status, 0) << labelled.err;
  const auto asset = stored_asset(labelled.archive);
  ASSERT_TRUE(asset.has_value());
  EXPECT_EQ(asset->bytes, expected_asset());
}

TEST_F(KinematicsRun, ArchivesDoNotDependOnTheThreadCount) {
  // Enough files for several chunks and a busy pool: sampled setups, tables and animations.
  std::vector<DatFileSpec> files;
  std::vector<std::uint32_t> anim_ids;
  // 150 animations: every fifth has no position frames and every seventh has positions summing to
  // zero, covering both edge cases at scale.
  for (std::uint32_t i = 1; i <= 150; ++i) {
    const std::uint32_t id = 0x03000000 | i;
    anim_ids.push_back(id);
    AnimationSampleOptions o;
    o.position_frames = i % 5 != 0;
    o.zero_sum_positions = i % 7 == 0;
    files.push_back({id, sample_animation(i, id, o), i % 3 == 0});
  }
  for (std::uint32_t i = 1; i <= 120; ++i) {
    const std::uint32_t id = 0x09000000 | i;
    MotionTableSampleOptions o;
    // Traced for i = 1: indexes 7 and 13 give 0x03000008 and 0x0300000E. The multipliers spread
    // references and repeat some ids, which the needed list must deduplicate.
    o.animation_ids = {anim_ids[(i * 7) % anim_ids.size()], anim_ids[(i * 13) % anim_ids.size()]};
    files.push_back({id, sample_motion_table(i, id, o), i % 4 == 0});
  }
  for (std::uint32_t i = 1; i <= 400; ++i) {
    const std::uint32_t id = 0x02000000 | i;
    SetupSampleOptions o;
    // Two of every three setups name a table; 1 + i % 120 stays within 1..120, so each named table
    // exists.
    if (i % 3 != 0) o.default_motion_table = 0x09000000 | (1 + i % 120);
    files.push_back({id, sample_setup_model(i, id, o), i % 6 == 0});
  }
  const fs::path dat = write_dat("portal.dat", files);
  for (const char* profile : {"full", "micro"}) {
    SCOPED_TRACE(profile);
    const Outcome one = convert(dat.string(), profile, 1, std::string(profile) + "1");
    const Outcome two = convert(dat.string(), profile, 2, std::string(profile) + "2");
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(two.status, 0) << two.err;
    // Byte-identical archives from one and two threads show that entry order and the asset do not
    // depend on scheduling.
    EXPECT_EQ(file_bytes(one.archive), file_bytes(two.archive));
    const auto asset = stored_asset(two.archive);
    ASSERT_TRUE(asset.has_value());
    EXPECT_TRUE(asset->last);
    // A loose lower bound: each of the 120 tables adds more than 12 bytes to the asset.
    EXPECT_GT(asset->bytes.size(), 120u * 12);
  }
}

// Empty when no fixture file has the id.
Bytes files_payload(const std::vector<DatFileSpec>& files, std::uint32_t id) {
  for (const auto& f : files) {
    if (f.id == id) return f.payload;
  }
  return {};
}

// The main fixture with some payloads replaced or added.
std::vector<DatFileSpec> with_payloads(std::vector<std::pair<std::uint32_t, Bytes>> changes) {
  auto files = portal_files();
  for (auto& [id, payload] : changes) {
    auto it = std::find_if(files.begin(), files.end(), [&](const DatFileSpec& f) { return f.id == id; });
    // A replaced payload keeps the fixture's flag; a new id is appended with false.
    if (it != files.end()) {
      it->payload = std::move(payload);
    } else {
      files.push_back({id, std::move(payload), false});
    }
  }
  // Resorted by id, so added files sit in the same ascending order as the fixture.
  std::sort(files.begin(), files.end(), [](const DatFileSpec& a, const DatFileSpec& b) { return a.id < b.id; });
  return files;
}

// Resizing truncates to size, or pads with zeros if size is larger.
Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Six words, then zero padding to 200 bytes so that the failure is not a short read; the
// diagnostic's offset 0x18 is the end of these six words.
Bytes negative_placements(std::uint32_t id) {
  Bytes out;
  ByteWriter w(out);
  for (std::uint32_t v : {id, 0u, 0u, 0u, 0u, 0xFFFFFFFFu}) w.u32(v);
  out.resize(200, 0);
  return out;
}

// One derivable cycle, so the given animation becomes needed and is read like any other file.
Bytes table_needing(std::uint32_t anim) {
  MotionTable t;
  t.id = 0x09000005;
  t.cycles.insert_or_assign(0x44000005, cycle({{anim, 30}}));
  return pack_motion_table(t);
}

// Each case must exit with status 1 and print exactly one "Error: " line on stderr, under both
// full and micro profiles.
TEST_F(KinematicsRun, EveryFailureEndsTheRun) {
  struct Case {
    const char* name;
    std::vector<DatFileSpec> files;
    std::string diagnostic;
  };
  Bytes bad_hook;
  {
    ByteWriter w(bad_hook);
    // The diagnostic's offset 0x1c is the end of these seven words.
    for (std::uint32_t v : {0x03000001u, 0u, 0u, 1u, 1u, 27u, 0u}) w.u32(v);  // one key frame, hook type 27
  }
  // Every setup and table is parsed, so even a setup without a default table (0x02000002) or one
  // added by with_payloads (0x02000004) ends the run. The absent animation's id 0x03000066 prints
  // as 50331750. Animations are keyed by payload id, so a file carrying 0x03000099 leaves
  // 0x03000005 missing.
  const std::vector<Case> cases = {
      {"truncated setup", with_payloads({{0x02000002, cut(setup(0x02000002, kTable1), 10)}}),
       "AssetDerivation(\"failed to parse setup model 0x02000002: failed to fill whole buffer\")"},
      {"negative placement count", with_payloads({{0x02000004, negative_placements(0x02000004)}}),
       "AssetDerivation(\"failed to parse setup model 0x02000004: SetupModel 0x02000004 declared negative "
       "placement count -1 at 0x18\")"},
      {"truncated motion table", with_payloads({{kTable2, cut(second_table(), 30)}}),
       "AssetDerivation(\"failed to parse motion table 0x09000002: failed to fill whole buffer\")"},
      {"corrupt animation", with_payloads({{0x03000001, bad_hook}}),
       "AssetDerivation(\"failed to parse animation 0x03000001: Unsupported AnimationHook type: 0x0000001B at "
       "0x1c\")"},
      // Cut inside a part's frame: the short reader used on the way fails without field context, and
      // the error is the full reader's.
      {"animation cut inside a part's frame", with_payloads({{0x03000001, cut(animation(0x03000001, {{0, 1, 0}}), 54)}}),
       "AssetDerivation(\"failed to parse animation 0x03000001: failed to fill whole buffer\\nWhile parsing field "
       "'z' in Vector3\\nWhile parsing field 'origin' in Frame\")"},
      // A needed animation is read like any file: one the directory lacks is a read failure.
      {"animation file absent", with_payloads({{0x09000005, table_needing(0x03000066)}}),
       "DatRead { id: 50331750, source: NotFound(50331750) }"},
      {"animation under another id",
       // The file 0x03000005 carries the payload id 0x03000099.
       with_payloads({{0x09000005, table_needing(0x03000005)}, {0x03000005, animation(0x03000099, {{0, 1, 0}})}}),
       "AssetDerivation(\"missing animation 0x03000005 while deriving motion kinematics\")"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path dat = write_dat("case" + std::to_string(i) + ".dat", c.files);
    for (const char* profile : {"full", "micro"}) {
      const Outcome run = convert(dat.string(), profile, 2, "case" + std::to_string(i) + profile);
      EXPECT_EQ(run.status, 1) << profile;
      EXPECT_EQ(run.err, "Error: " + c.diagnostic + "\n") << profile;
    }
  }
}

// Object replacement hooks (type 5) in a setup's placement frames and in a needed animation's key
// frames, in every form: a misread length shifts every later field of the record.
TEST_F(KinematicsRun, ObjectReplacementHooksInEveryForm) {
  struct Form {
    const char* name;
    Bytes payload;  // u16 part index, then the packed id
  };
  const std::vector<Form> forms = {
      {"short, id low byte below 0x80", {0x02, 0x00, 0x34, 0x12}},
      {"short, id low byte from 0x80", {0x02, 0x00, 0xC4, 0x12}},
      {"long", {0x02, 0x00, 0x01, 0x80, 0xB7, 0x04}},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    // A hook of type 1 after it shows a wrong length as a misread.
    const std::vector<AnimationHook> hooks = {{form.payload, 5, 1}, {{1, 2, 3, 4}, 1, 0}};

    SetupSampleOptions options;
    options.light_count = 0;  // pruning then repacks the setup unchanged
    options.default_motion_table = kTable1;
    const Bytes sampled = sample_setup_model(7, 0x02000001, options);
    ByteReader sr(sampled);
    auto model = SetupModel::unpack(sr);
    ASSERT_TRUE(model.has_value());
    // Every placement frame of the setup gets the hooks before it is repacked, so a misread hook
    // length would break the parse of the default table.
    for (auto& [key, placement] : model->placement_frames) placement.frame.hooks = hooks;
    Bytes setup_bytes;
    ByteWriter sw(setup_bytes);
    ASSERT_TRUE(model->pack(sw).has_value());

    // Starting from the fixture's animation keeps the derived velocities as expected_asset() has
    // them.
    const Bytes plain_anim = files_payload(portal_files(), 0x03000001);
    ByteReader ar(plain_anim);
    auto anim = Animation::read(ar);
    ASSERT_TRUE(anim.has_value());
    for (auto& frame : anim->part_frames) frame.hooks = hooks;
    const Bytes anim_bytes = pack_animation(*anim);

    // The name combines payload size and third byte (4_52, 4_196, 6_1), giving each form its own
    // files.
    const std::string name = "hook" + std::to_string(form.payload.size()) + "_" + std::to_string(form.payload[2]);
    const fs::path dat = write_dat(name + ".dat", with_payloads({{0x02000001, setup_bytes}, {0x03000001, anim_bytes}}));
    for (const char* profile : {"full", "pruned"}) {
      const Outcome run = convert(dat.string(), profile, 2, name + profile);
      ASSERT_EQ(run.status, 0) << profile << ": " << run.err;
      const auto asset = stored_asset(run.archive);
      ASSERT_TRUE(asset.has_value());
      // An unchanged asset shows that every hook form was read at its true length in both the
      // setup and the animation.
      EXPECT_EQ(asset->bytes, expected_asset()) << profile;
      auto reader = ZepReader::open(run.archive);
      ASSERT_TRUE(reader.has_value());
      const ZepIndexEntry* stored = reader->find("eor/portal", 0x02000001);
      ASSERT_NE(stored, nullptr);
      // The stored setup is flagged pruned only under the pruned profile, yet its bytes equal the
      // input because it has no lights.
      EXPECT_EQ(stored->pruned(), std::string(profile) == "pruned");
      EXPECT_EQ(reader->read(*stored).value_or(Bytes{}), setup_bytes) << profile;
    }
  }
}

TEST_F(KinematicsRun, UnreadableSetupIsADatReadError) {
  DatLayout layout;
  const fs::path dat = write_dat("portal.dat", portal_files(), DatWriterOptions::portal(), &layout);
  // Claim a size no chain in this file can hold, in the setup's directory entry of the root node
  // (one node: all entries fit in its first block).
  const std::uint32_t victim = 0x02000003;
  Bytes image = file_bytes(dat);
  std::size_t slot = 0;
  while (layout.entries[slot].id != victim) ++slot;
  // The slot's offset is computed from the root node's start and the slot index at 24 bytes per
  // entry; the id sits 4 bytes in and the size 12 bytes in.
  const std::size_t entry_at = layout.root_offset + 4 + 252 + 24 * slot;
  std::uint32_t stored_id = 0;
  std::memcpy(&stored_id, image.data() + entry_at + 4, 4);
  // Checking the id first makes a changed layout fail here instead of silently overwriting another
  // field.
  ASSERT_EQ(stored_id, victim);
  const std::uint32_t huge = 0x7FFFFFF0;
  std::memcpy(image.data() + entry_at + 12, &huge, 4);
  std::ofstream(dat, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

  // The expected text comes from the library's own error for the same read, so only its prefix is
  // fixed here; 33554435 is 0x02000003.
  auto db = DatDatabase::open(dat);
  ASSERT_TRUE(db.has_value());
  auto read = db->get_file(victim);
  ASSERT_FALSE(read.has_value());
  const std::string expected = "Error: " + ToolError::dat_read(victim, read.error()).diagnostic() + "\n";
  EXPECT_EQ(expected.rfind("Error: DatRead { id: 33554435, source: ", 0), 0u) << expected;
  // An unreadable setup is a read failure, not a parse failure, under both profiles.
  for (const char* profile : {"full", "micro"}) {
    const Outcome run = convert(dat.string(), profile, 2, profile);
    EXPECT_EQ(run.status, 1) << profile;
    EXPECT_EQ(run.err, expected) << profile;
  }
}

}  // namespace
}  // namespace qm
