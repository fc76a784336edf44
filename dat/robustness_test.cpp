// Hostile input to the DAT library: inputs kept from fuzzing replayed, and counts and sizes that claim gigabytes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/byte_writer.h"
#include "common/testing/temp_dir.h"
#include "common/testing/zstd_frame.h"
#include "dat/archive/zep_reader.h"
#include "dat/database.h"
#include "dat/encoding.h"
#include "dat/formats/animation.h"
#include "dat/formats/bsp.h"
#include "dat/formats/env_cell.h"
#include "dat/formats/environment.h"
#include "dat/formats/gfx_obj.h"
#include "dat/formats/motion_table.h"
#include "dat/formats/palette.h"
#include "dat/formats/render_surface.h"
#include "dat/formats/surface_texture.h"
#include "dat/formats/setup_model.h"
#include "dat/lrs.h"
#include "fuzz/harness/checks.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using fuzz::Bytes;
using testing::TempDir;
using testing::zstd_frame;

constexpr std::uint32_t kHuge = 0xFFFFFFFF;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// Far more than any of these reads needs, far less than what their counts claim.
constexpr std::size_t kAddressSpaceMarginBytes = std::size_t{512} << 20;

std::size_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Runs `body` where reserving what a damaged count claims fails loudly: in a child process whose
// address space is capped a little above what it maps already, since resident memory cannot see a
// reservation that is never touched. Under AddressSanitizer, whose shadow maps terabytes, the body runs
// here and the sanitizer's own cap on one allocation, set for every test, plays that part.
void in_small_address_space(const std::function<void()>& body) {
  if (kAddressSanitizer) {
    body();
    return;
  }
  std::fflush(stdout);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit space{mapped_bytes() + kAddressSpaceMarginBytes, RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &space);
    body();
    std::fflush(stdout);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the checks failed, or memory ran out (status " << status << "), in the capped child; its report is above";
}

// Little-endian words and bytes, in order.
class Build {
 public:
  Build& u32(std::uint32_t v) {
    w_.u32(v);
    return *this;
  }
  Build& u8(std::uint8_t v) {
    w_.u8(v);
    return *this;
  }
  Build& bytes(std::span<const std::uint8_t> b) {
    w_.bytes(b);
    return *this;
  }
  Build& zeros(std::size_t n) { return bytes(Bytes(n, 0)); }
  Bytes done() const { return out_; }

 private:
  Bytes out_;
  ByteWriter w_{out_};
};

// --- Inputs kept from fuzzing -------------------------------------------------------------------

// Every directory under fuzz/regressions/ is a target's kept inputs: a new target's directory is
// replayed without being listed here, and one that no suite knows fails.
TEST(FuzzRegressions, EveryKeptInputPassesItsTargetsCheck) {
  const fs::path root = fs::path(DAT2ZEP_SOURCE_DIR) / "fuzz" / "regressions";
  std::size_t replayed = 0;
  for (const auto& dir : fs::directory_iterator(root)) {
    if (!dir.is_directory()) continue;
    const std::string target = dir.path().filename().string();
    SCOPED_TRACE(target);
    const auto* named = std::find_if(std::begin(fuzz::kLibraryChecks), std::end(fuzz::kLibraryChecks),
                                     [&](const fuzz::NamedCheck& c) { return c.target == target; });
    if (named == std::end(fuzz::kLibraryChecks)) {
      EXPECT_NE(std::find(std::begin(fuzz::kToolTargets), std::end(fuzz::kToolTargets), target),
                std::end(fuzz::kToolTargets))
          << "no check replays " << dir.path();
      continue;
    }
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      SCOPED_TRACE(entry.path().string());
      const fuzz::Verdict verdict = named->check(testing::read_file(entry.path()));
      EXPECT_FALSE(verdict) << verdict.value_or("");
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0u) << "no regression inputs found under " << root;
}

// --- Counts that claim gigabytes ------------------------------------------------------------------

// Reads `payload` and returns the error, or nothing when the read succeeded.
using Reader = std::function<std::optional<RecordError>(fuzz::Input)>;

template <class Read>
Reader reader(Read read) {
  return [read](fuzz::Input payload) -> std::optional<RecordError> {
    ByteReader r(payload);
    auto result = read(r);
    if (result) return std::nullopt;
    return result.error();
  };
}

struct HugeCount {
  const char* name;
  Bytes payload;
  Reader read;
};

Bytes frame_bytes() { return Bytes(Frame::kSize, 0); }

std::vector<HugeCount> huge_counts() {
  const Reader gfx = reader([](ByteReader& r) { return GfxObj::unpack(r); });
  const Reader cell = reader([](ByteReader& r) { return EnvCell::unpack(r); });
  const Reader setup = reader([](ByteReader& r) { return SetupModel::unpack(r); });
  const Reader animation = reader([](ByteReader& r) { return Animation::read(r); });
  const Reader table = reader([](ByteReader& r) { return MotionTable::read(r); });
  const Reader environment = reader([](ByteReader& r) { return Environment::unpack(r); });
  const Reader palette = reader([](ByteReader& r) { return Palette::unpack(r); });
  const Reader texture = reader([](ByteReader& r) { return SurfaceTexture::unpack(r); });
  const Reader render_surface = reader([](ByteReader& r) { return RenderSurface::unpack(r); });
  const Reader drawing_tree = reader([](ByteReader& r) { return BspNode::read(r, BspTreeType::Drawing); });
  const Reader smart_vec = reader([](ByteReader& r) { return read_smart_vec(r); });
  const Bytes most_compressed = {0xFF, 0xFF, 0xFF, 0xFF};  // 2^30 - 1
  const Bytes leaf = Build().bytes(kLeafTag).u32(0).done();
  // A setup with no parts, locations, placements, cylinders or spheres, up to its light count.
  const Bytes setup_to_lights = Build().u32(0x02000001).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).zeros(16 + 32).done();

  return {
      {"smart vector count", Build().bytes(most_compressed).u32(1).done(), smart_vec},
      {"graphics object surfaces", Build().u32(0x01000001).u32(0).bytes(most_compressed).u32(7).done(), gfx},
      {"graphics object vertices", Build().u32(0x01000001).u32(0).u8(0).u32(1).u32(kHuge).zeros(10).done(), gfx},
      {"graphics object polygons",
       Build().u32(0x01000001).u32(GfxObj::kHasPhysics).u8(0).u32(0).u32(0).bytes(most_compressed).zeros(10).done(), gfx},
      {"physics leaf polygons",
       Build().u32(0x01000001).u32(GfxObj::kHasPhysics).u8(0).u32(0).u32(0).u8(0).bytes(kLeafTag).u32(0).u32(1)
           .zeros(Sphere::kSize).u32(kHuge).zeros(6).done(),
       gfx},
      {"portal polygons and portals",
       Build().bytes(kPortalTag).zeros(Plane::kSize).bytes(leaf).bytes(leaf).zeros(Sphere::kSize).u32(kHuge).u32(kHuge)
           .zeros(8).done(),
       drawing_tree},
      {"cell stabs",
       Build().u32(0xA9B40100).u32(EnvCell::kHasStabs).u32(0).u32(0).u32(0).bytes(frame_bytes()).u32(kHuge).zeros(8).done(),
       cell},
      {"setup parts", Build().u32(0x02000001).u32(3).u32(kHuge).zeros(12).done(), setup},
      {"setup holding locations", Build().u32(0x02000001).u32(0).u32(0).u32(kHuge).zeros(12).done(), setup},
      {"setup placements", Build().u32(0x02000001).u32(0).u32(0).u32(0).u32(0).u32(0x7FFFFFFF).zeros(12).done(), setup},
      {"placement hooks",
       Build().u32(0x02000001).u32(0).u32(0).u32(0).u32(0).u32(1).u32(0).u32(kHuge).zeros(8).done(), setup},
      {"setup lights", Build().bytes(setup_to_lights).u32(kHuge).zeros(12).done(), setup},
      {"animation frames", Build().u32(0x03000001).u32(1).u32(2).u32(kHuge).zeros(12).done(), animation},
      {"animation parts and frames", Build().u32(0x03000001).u32(0).u32(kHuge).u32(kHuge).zeros(12).done(), animation},
      {"motion table style defaults", Build().u32(0x09000001).u32(0).u32(kHuge).zeros(12).done(), table},
      {"motion table cycles", Build().u32(0x09000001).u32(0).u32(0).u32(kHuge).zeros(12).done(), table},
      {"motion table links", Build().u32(0x09000001).u32(0).u32(0).u32(0).u32(0).u32(kHuge).u32(1).u32(kHuge).done(),
       table},
      {"motion data with 255 animations", Build().u32(0x09000001).u32(0).u32(0).u32(1).u32(5).u8(0xFF).zeros(3).zeros(100).done(),
       table},
      {"environment cell structures", Build().u32(0x0D000001).u32(kHuge).zeros(12).done(), environment},
      {"environment polygons", Build().u32(0x0D000001).u32(1).u32(0).u32(kHuge).u32(0).u32(0).u32(1).zeros(12).done(),
       environment},
      {"palette colours", Build().u32(0x04000001).u32(kHuge).zeros(12).done(), palette},
      {"surface texture images", Build().u32(0x05000001).u32(0).u8(2).u32(kHuge).zeros(12).done(), texture},
      {"render surface data",
       Build().u32(0x06000001).u32(0).u32(8192).u32(8192).u32(21).u32(kHuge).zeros(12).done(), render_surface},
  };
}

TEST(HugeCounts, FailAtTheEndOfTheInputWithoutReservingForTheCount) {
  in_small_address_space([&] {
    for (const HugeCount& c : huge_counts()) {
      SCOPED_TRACE(c.name);
      const auto error = c.read(c.payload);
      ASSERT_TRUE(error.has_value()) << "a count of gigabytes was read from " << c.payload.size() << " bytes";
      EXPECT_TRUE(error->is_end_of_data()) << error->to_string();
    }
  });
}

TEST(HugeCounts, LrsLengthIsNotReservedBeyondWhatTheStreamCanProduce) {
  in_small_address_space([&] {
    // Announces 4 GiB; one literal, then a back-reference repeating it 17 times.
    const Bytes stream = Build().u32(kHuge).u8(0x40).u8('x').u8(0x01).u8(0x0F).done();
    const Bytes out = decompress_lrs(stream);
    EXPECT_EQ(out, Bytes(18, 'x'));
  });
}

// --- DAT directories that would list entries without end ----------------------------------------

// A directory whose nodes share the blocks that hold their entries: each node is one 8-byte block
// of its own (a link into the shared tail, and the next node's offset as its first branch), then a
// tail of 428 blocks holding 61 entries. `heads` nodes take 8 bytes each and list 61 entries each.
Bytes shared_tail_directory(std::uint32_t heads) {
  constexpr std::uint32_t kBlock = 8;
  constexpr std::uint32_t kFirst = 400;  // right after the header
  std::vector<std::uint32_t> tail(61, 0);  // branches 1..61: none
  tail.push_back(61);                      // entry count
  for (std::uint32_t e = 0; e < 61; ++e) {
    for (std::uint32_t v : {0u, 0x01000001 + e, 0u, 0u, 0u, 0u}) tail.push_back(v);
  }
  const std::uint32_t tail_start = kFirst + kBlock * heads;
  Bytes image(tail_start + kBlock * tail.size(), 0);
  const auto put = [&](std::uint32_t at, std::uint32_t v) { std::memcpy(image.data() + at, &v, 4); };
  for (std::uint32_t i = 0; i < heads; ++i) {
    put(kFirst + kBlock * i, tail_start);
    put(kFirst + kBlock * i + 4, i + 1 < heads ? kFirst + kBlock * (i + 1) : 0);
  }
  for (std::uint32_t j = 0; j < tail.size(); ++j) {
    put(tail_start + kBlock * j, j + 1 < tail.size() ? tail_start + kBlock * (j + 1) : 0);
    put(tail_start + kBlock * j + 4, tail[j]);
  }
  const std::uint32_t header[] = {kDatMagic, kBlock, static_cast<std::uint32_t>(image.size()), 1, 0, 0, 0, 0, kFirst};
  std::memcpy(image.data() + DatHeader::kFileOffset, header, sizeof header);
  return image;
}

TEST(HostileDat, NodesSharingBlocksCannotListMoreEntriesThanTheFileHolds) {
  TempDir dir;
  // Without a bound, 20,000 heads (164 KB) list 1.2 million entries and take hundreds of MB.
  const Bytes image = shared_tail_directory(20000);
  testing::write_file(dir / "shared.dat", image);
  in_small_address_space([&] {
    auto db = DatDatabase::open(dir / "shared.dat");
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind(), DatError::Kind::Corruption);
    EXPECT_NE(db.error().message().find("more nodes than a file of " + std::to_string(image.size()) + " bytes"),
              std::string::npos)
        << db.error().message();
  });
  EXPECT_FALSE(fuzz::check_dat_open(image));

  // As many nodes as the file has room for still open.
  const Bytes few = shared_tail_directory(1);
  testing::write_file(dir / "few.dat", few);
  auto small = DatDatabase::open(dir / "few.dat");
  ASSERT_TRUE(small) << small.error().message();
  EXPECT_EQ(small->file_count(), 61u);
}

// --- Archives whose entries claim gigabytes -------------------------------------------------------

// One compressed entry holding `frame`, whose index claims `uncompressed_size`.
Bytes archive_with_frame(const Bytes& frame, std::uint32_t uncompressed_size) {
  Bytes label(ResourceNamespace::kMaxLength, 0);
  std::memcpy(label.data(), "eor/portal", 10);
  const std::uint32_t table_size = 4 + ZepNamespaceRecord::kSize;
  const std::uint64_t index_offset = ZepHeader::kSize + frame.size() + table_size;
  Bytes out;
  ByteWriter w(out);
  w.bytes(kZepMagic);
  w.u32(kZepVersion);
  w.u32(1);
  w.u64(index_offset);
  w.u32(table_size);
  w.bytes(frame);
  w.u32(1);
  w.bytes(label);
  w.u32(0);
  w.u32(1);
  w.bytes(label);
  w.u32(0x01000001);
  w.u32(1);
  w.u64(ZepHeader::kSize);
  w.u32(uncompressed_size);
  w.u32(static_cast<std::uint32_t>(frame.size()));
  w.u8(kZepCompressedFlag);
  w.bytes(Bytes(3, 0));
  return out;
}

TEST(HostileZep, FrameWithoutItsSizeCannotClaimMoreThanItsBlocksHold) {
  TempDir dir;
  const Bytes payload(3000, 'z');
  struct Case {
    const char* name;
    Bytes frame;
    std::uint32_t claimed;
    bool reads;
  };
  const Case cases[] = {
      {"stated size, claim agrees", zstd_frame(payload, true), 3000, true},
      {"no stated size, claim agrees", zstd_frame(payload, false), 3000, true},
      {"no stated size, claim of 4 GiB", zstd_frame(payload, false), kHuge, false},
      {"no stated size, claim past its block", zstd_frame(payload, false), 200000, false},
  };
  in_small_address_space([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const fs::path path = dir / "entry.zep";
      testing::write_file(path, archive_with_frame(c.frame, c.claimed));
      auto zep = ZepReader::open(path);
      ASSERT_TRUE(zep) << zep.error().message();
      auto read = zep->read(zep->entries()[0]);
      ASSERT_EQ(read.has_value(), c.reads) << (read ? "read" : read.error().message());
      if (c.reads) {
        EXPECT_EQ(*read, payload);
      } else {
        EXPECT_EQ(read.error().kind(), DatError::Kind::DecompressionFailed);
      }
    }
  });
}

}  // namespace
}  // namespace qm
