// Environment cells: exact round trips, the emptied surface list, flag-dependent fields, the count
// range errors, field contexts and short input.
#include "dat/formats/env_cell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/payload_bytes.h"
#include "dat/formats/cell_samples.h"

namespace qm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Chains little-endian writes through one ByteWriter; then() appends raw bytes straight onto the
// same buffer.
class Buf {
 public:
  Buf& u8(std::uint8_t v) { w_.u8(v); return *this; }
  Buf& u16(std::uint16_t v) { w_.u16(v); return *this; }
  Buf& u32(std::uint32_t v) { w_.u32(v); return *this; }
  // A frame at (x, 0, 0) with the identity orientation.
  Buf& frame(float x) { Frame{{x, 0, 0}, {1, 0, 0, 0}}.write(w_); return *this; }
  Buf& then(const Bytes& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); return *this; }
  Bytes bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  // Declared after bytes_ so the vector is already built when the writer is bound to it, since
  // members initialize in declaration order.
  ByteWriter w_{bytes_};
};

// The fields after the surface ids, up to the visible cells.
Bytes cell_body() {
  // Comes to 44 bytes: two u16 ids, a 28-byte frame, an 8-byte portal and two 2-byte visible cell
  // ids.
  return Buf()
      .u16(0x0321)                                    // environment_id
      .u16(0x0004)                                    // cell_structure
      .frame(10.0f)                                   // cell_position
      .u16(0x0002).u16(0x0007).u16(0x0105).u16(0x0001)  // portal: flags, polygon, other cell, other portal
      .u16(0x0102).u16(0x0105)                        // visible cells
      .bytes();
}

// Surfaces 0x0100 and 0x0101, one portal, two visible cells, one stab; flag bits 0x01 and 0x100
// besides 0x02.
Bytes cell_with(std::uint16_t surface_count) {
  // Flags 0x103 include kHasStabs but not kHasRestriction, so the payload ends with the stab and
  // no restriction id.
  Buf b;
  b.u32(0xA9B40103).u32(0x00000103).u32(0xA9B40103)  // id, flags, second_id
      .u8(static_cast<std::uint8_t>(surface_count)).u8(1).u16(2);  // counts: surfaces, portals, visible cells
  // Surface i is 0x0100 + i, so cell_with(2) writes 0x0100 and 0x0101.
  for (std::uint16_t i = 0; i < surface_count; ++i) b.u16(static_cast<std::uint16_t>(0x0100 + i));
  return b.then(cell_body())
      .u32(1).u32(0x01000ABC).frame(20.0f)            // one stab: id, position
      .bytes();
}

Bytes pack(const EnvCell& cell) {
  Bytes out;
  ByteWriter w(out);
  auto status = cell.pack(w);
  // A failed pack is reported here, but whatever bytes were written are still returned.
  EXPECT_TRUE(status.has_value()) << status.error().to_string();
  return out;
}

TEST(EnvCell, UnpackThenPackReproducesThePayloadWithoutTrailingBytes) {
  Bytes in = cell_with(2);
  const Bytes payload = in;
  // Two extra bytes after the payload check that unpack stops at the cell's end and leaves them
  // unread.
  in.insert(in.end(), {0xDE, 0xAD});
  ByteReader r(in);
  auto cell = EnvCell::unpack(r);
  ASSERT_TRUE(cell.has_value()) << cell.error().to_string();
  EXPECT_EQ(r.position(), payload.size());
  EXPECT_EQ(cell->surfaces, (std::vector<std::uint16_t>{0x0100, 0x0101}));
  EXPECT_EQ(cell->cell_portals, (std::vector<CellPortal>{{0x0002, 0x0007, 0x0105, 0x0001}}));
  EXPECT_EQ(cell->visible_cells, (std::vector<std::uint16_t>{0x0102, 0x0105}));
  ASSERT_EQ(cell->stabs.size(), 1u);
  EXPECT_EQ(cell->stabs[0].stab_id, 0x01000ABCu);
  EXPECT_EQ(cell->stabs[0].position.origin.x, 20.0f);
  EXPECT_FALSE(cell->restriction_id.has_value());
  EXPECT_EQ(pack(*cell), payload);
}

TEST(EnvCell, EmptiedSurfacesPackTwoBytesShorterPerSurface) {
  const Bytes in = cell_with(2);
  ByteReader r(in);
  auto cell = EnvCell::unpack(r);
  ASSERT_TRUE(cell.has_value());
  cell->surfaces.clear();
  // Surface count 0, and environment_id straight after the visible-cell count.
  EXPECT_EQ(pack(*cell), cell_with(0));
  // Two surfaces of two bytes each make the four-byte difference.
  EXPECT_EQ(cell_with(2).size() - cell_with(0).size(), 4u);
}

struct FlagCase {
  std::uint32_t flags;
  Bytes tail;  // what follows the visible cells
};

class EnvCellFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(EnvCellFlags, StabsAndRestrictionFollowTheirBits) {
  const auto& c = GetParam();
  const Bytes in = Buf()
                       .u32(0xA9B40104).u32(c.flags).u32(0xA9B40104)
                       .u8(0).u8(1).u16(2)  // no surfaces
                       .then(cell_body())
                       .then(c.tail)
                       .bytes();
  ByteReader r(in);
  auto cell = EnvCell::unpack(r);
  ASSERT_TRUE(cell.has_value()) << cell.error().to_string();
  // Reading exactly to the end shows the tail held just what the flag bits ask for.
  EXPECT_EQ(r.position(), in.size());
  EXPECT_EQ(cell->flags, c.flags);
  EXPECT_EQ(cell->restriction_id.has_value(), (c.flags & 0x08) != 0);
  EXPECT_EQ(pack(*cell), in);
}

// 0xFFFFFFF5 has every bit except 0x02 and 0x08, so nothing follows the visible cells and the
// other bits must survive the round trip. 0x0A asks for both: a one-stab list, then the
// restriction id.
INSTANTIATE_TEST_SUITE_P(
    Flags, EnvCellFlags,
    ::testing::Values(FlagCase{0x00000000, {}},                                      // nothing after
                    FlagCase{0x00000002, Buf().u32(0).bytes()},                    // a zero stab count
                    FlagCase{0x00000008, Buf().u32(0x7F000042).bytes()},           // restriction only
                    FlagCase{0x0000000A, Buf().u32(1).u32(0x02000001).frame(1).u32(0x7F000042).bytes()},
                    FlagCase{0xFFFFFFF5, {}}));                                    // other bits carried

TEST(EnvCell, RestrictionBitWithoutAValuePacksNothingForIt) {
  EnvCell cell;
  cell.flags = EnvCell::kHasRestriction;
  // Three u32 words (12), the counts (4), environment_id and cell_structure (4) and the frame.
  // There is no stab part, and the set restriction bit adds nothing without a value.
  EXPECT_EQ(pack(cell).size(), 12u + 4 + 4 + Frame::kSize);
}

struct RangeCase {
  std::size_t surfaces;
  std::size_t portals;
  std::size_t visible;
  std::size_t position;  // where the count that does not fit would go
};

class EnvCellPackRange : public ::testing::TestWithParam<RangeCase> {};

// Positions follow from the layout: 12 is the surface count after three u32 words, 13 the portal
// count and 14 the visible count. Earlier counts at their maximum still pass.
TEST_P(EnvCellPackRange, CountTooWideFailsWhereItWouldBeWritten) {
  const auto& c = GetParam();
  EnvCell cell;
  cell.surfaces.resize(c.surfaces);
  cell.cell_portals.resize(c.portals);
  cell.visible_cells.resize(c.visible);
  Bytes out;
  ByteWriter w(out);
  auto status = cell.pack(w);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().kind(), RecordError::Kind::Custom);
  EXPECT_EQ(status.error().message(), "out of range integral type conversion attempted");
  EXPECT_EQ(status.error().position(), c.position);
  EXPECT_EQ(out.size(), c.position);  // what went before stays written
}

INSTANTIATE_TEST_SUITE_P(Counts, EnvCellPackRange,
                         ::testing::Values(RangeCase{256, 0, 0, 0x0C}, RangeCase{255, 256, 0, 0x0D},
                                         RangeCase{0, 255, 65536, 0x0E}));

TEST(EnvCell, LargestCountsStillPack) {
  EnvCell cell;
  cell.surfaces.resize(255);
  cell.cell_portals.resize(255);
  cell.visible_cells.resize(65535);
  const Bytes out = pack(cell);
  // Bytes 12 to 15 are the surface count 0xFF, the portal count 0xFF and the visible count 0xFFFF.
  EXPECT_EQ(Bytes(out.begin() + 12, out.begin() + 16), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

struct ContextCase {
  std::size_t cut_from_end;
  std::vector<std::string> contexts;
};

std::string ctx(const char* field, const char* record) {
  // Builds one context line in the form the error's contexts list holds, as matched by the cases
  // below.
  return std::string("While parsing field '") + field + "' in " + record;
}

class EnvCellContexts : public ::testing::TestWithParam<ContextCase> {};

TEST_P(EnvCellContexts, PortalAndStabReadsNameTheirField) {
  const Bytes full = cell_with(2);
  // The reader sees the payload minus cut_from_end bytes from its end.
  ByteReader r(std::span<const std::uint8_t>(full).first(full.size() - GetParam().cut_from_end));
  auto cell = EnvCell::unpack(r);
  ASSERT_FALSE(cell.has_value());
  EXPECT_TRUE(cell.error().is_end_of_data());
  // Contexts run innermost first. CellPortal and Stab fields add them, and so do the frame's
  // parts, but EnvCell's own reads of counts, visible cells and the stab count add none. So cuts
  // of 34 and 38 expect an empty list, and a cut of 49 lands in cell_position's quaternion with no
  // outer entry. A cut of 28 removes the whole stab frame, so the read fails at its first
  // coordinate.
  EXPECT_EQ(cell.error().contexts(), GetParam().contexts);
}

// The payload ends with: portal (8), visible cells (4), stab count (4), stab id (4), frame (28).
INSTANTIATE_TEST_SUITE_P(
    Cuts, EnvCellContexts,
    ::testing::Values(ContextCase{1, {ctx("z", "Quaternion"), ctx("orientation", "Frame"), ctx("position", "Stab")}},
                    ContextCase{28, {ctx("x", "Vector3"), ctx("origin", "Frame"), ctx("position", "Stab")}},
                    ContextCase{31, {ctx("stab_id", "Stab")}},
                    ContextCase{34, {}},  // inside the stab count
                    ContextCase{38, {}},  // inside the visible cells
                    ContextCase{41, {ctx("other_portal_id", "CellPortal")}},
                    ContextCase{43, {ctx("other_cell_id", "CellPortal")}},
                    ContextCase{45, {ctx("polygon_id", "CellPortal")}},
                    ContextCase{47, {ctx("flags", "CellPortal")}},
                    ContextCase{49, {ctx("z", "Quaternion"), ctx("orientation", "Frame")}}));

struct Fixture {
  std::string name;
  Bytes bytes;
};

std::vector<Fixture> valid_fixtures() {
  // Covers every optional part at once and then none: zero counts and no stab bit.
  CellSampleOptions everything;
  everything.restriction = true;
  everything.extra_flags = 0x01;
  CellSampleOptions bare;
  bare.surface_count = 0;
  bare.portal_count = 0;
  bare.visible_cell_count = 0;
  bare.stabs = false;
  return {{"Hand", cell_with(2)},
          {"Sample", sample_env_cell(1)},
          {"SampleEverything", sample_env_cell(2, everything)},
          {"SampleBare", sample_env_cell(3, bare)}};
}

class EnvCellTruncation : public ::testing::TestWithParam<Fixture> {};

TEST_P(EnvCellTruncation, EveryPrefixFailsCleanlyAndTheWholeParses) {
  const Bytes& full = GetParam().bytes;
  // Each shorter prefix must fail through the shared helper; the full payload then parses and is
  // consumed to its last byte.
  qm::testing::expect_every_prefix_ends_early(full, [](std::span<const std::uint8_t> cut) {
    ByteReader r(cut);
    return EnvCell::unpack(r);
  });
  ByteReader r(full);
  auto cell = EnvCell::unpack(r);
  ASSERT_TRUE(cell.has_value()) << cell.error().to_string();
  EXPECT_EQ(r.position(), full.size());
}

// Tests are named after each fixture's name field, for example SampleBare.
INSTANTIATE_TEST_SUITE_P(Fixtures, EnvCellTruncation, ::testing::ValuesIn(valid_fixtures()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qm
