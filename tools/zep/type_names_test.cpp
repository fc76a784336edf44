// Type names and the --type parser.
#include "tools/zep/type_names.h"

#include <gtest/gtest.h>

namespace qm::zep {
namespace {

// 0x0A is a code with no name, so its name is empty and its description is bare hex.
TEST(TypeNames, NamesTheCodesTheConversionGives) {
  EXPECT_EQ(type_name(0x01), "GfxObj");
  EXPECT_EQ(type_name(0x02), "SetupModel");
  EXPECT_EQ(type_name(0x03), "Animation");
  EXPECT_EQ(type_name(0x04), "Palette");
  EXPECT_EQ(type_name(0x05), "SurfaceTexture");
  EXPECT_EQ(type_name(0x06), "RenderSurface");
  EXPECT_EQ(type_name(0x08), "Surface");
  EXPECT_EQ(type_name(0x09), "MotionTable");
  EXPECT_EQ(type_name(0x0D), "Environment");
  EXPECT_EQ(type_name(0xFD), "EnvCell");
  EXPECT_EQ(type_name(0xFE), "Landblock");
  EXPECT_EQ(type_name(0xFF), "LandblockInfo");
  EXPECT_EQ(type_name(0xFFFFFF01), "MotionKinematics");
  EXPECT_EQ(type_name(0x0A), "");
  EXPECT_EQ(describe_type(0x01), "0x00000001 GfxObj");
  EXPECT_EQ(describe_type(0x0A), "0x0000000A");
}

// Covers both cases of the prefix letter, names in any letter case and the full 32-bit range. The
// rejects are overflow, empty text, the prefix alone, a sign, trailing characters and a near-miss
// name.
TEST(TypeNames, ParsesCodesAndNames) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> want;
  };
  const Case cases[] = {
      {"0x01", 1},          {"0XfD", 0xFD},       {"253", 253},     {"gfxobj", 1},
      {"environment", 0x0D}, {"rendersurface", 0x06},
      {"MotionKinematics", 0xFFFFFF01},           {"0xFFFFFFFF", 0xFFFFFFFF},
      {"0x100000000", {}},  {"", {}},             {"0x", {}},       {"-1", {}},
      {"12abc", {}},        {"GfxObjs", {}},      {"010", 10},  // decimal, never octal
  };
  for (const auto& c : cases) EXPECT_EQ(parse_type(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace qm::zep
