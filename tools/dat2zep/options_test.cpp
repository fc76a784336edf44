// Tests of input argument, profile and boot landblock parsing.
#include "tools/dat2zep/options.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(InputArg, SplitsAtTheFirstEqualsSign) {
  struct Case {
    const char* text;
    std::optional<std::string> ns;
    std::string path;
  };
  // A namespace may contain '/'; the split is made only at the first '=' and only when neither
  // side is empty.
  const Case cases[] = {
      {"core=x=y.dat", "core", "x=y.dat"},
      {"=x.dat", std::nullopt, "=x.dat"},
      {"x.dat=", std::nullopt, "x.dat="},
      {"x.dat", std::nullopt, "x.dat"},
      {"eor/portal=/data/client_portal.dat", "eor/portal", "/data/client_portal.dat"},
  };
  for (const auto& c : cases) {
    const InputArg arg = InputArg::parse(c.text);
    EXPECT_EQ(arg.ns, c.ns) << c.text;
    EXPECT_EQ(arg.path, c.path) << c.text;
  }
}

TEST(BootLandblock, ParsesHexWithOrWithoutPrefix) {
  // All of these spellings give the default boot landblock; "+a9b4" shows that a leading plus sign
  // is skipped.
  for (const char* text : {"A9B4", "0xa9b4", "0XA9B4", "+a9b4", "0x0000A9B4"}) {
    auto v = parse_boot_landblock(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(*v, 0xA9B4u) << text;
  }
  // The value is not limited to 16 bits: five digits parse, and "FFFFFFFF" is the largest value
  // accepted.
  EXPECT_EQ(*parse_boot_landblock("0x1A9B4"), 0x1A9B4u);
  EXPECT_EQ(*parse_boot_landblock("FFFFFFFF"), 0xFFFFFFFFu);
}

TEST(BootLandblock, RefusalsNameTheReason) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each expected text is the whole message the user sees, with the input quoted; "-1" fails on
  // its '-' as a digit, because only '+' is skipped.
  const Case cases[] = {
      {"0x", "invalid hex u32 \"0x\": cannot parse integer from empty string"},
      {"", "invalid hex u32 \"\": cannot parse integer from empty string"},
      {"0x1A9B40000", "invalid hex u32 \"0x1A9B40000\": number too large to fit in target type"},
      {"-1", "invalid hex u32 \"-1\": invalid digit found in string"},
      {"+", "invalid hex u32 \"+\": invalid digit found in string"},
      {"0xG1", "invalid hex u32 \"0xG1\": invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto v = parse_boot_landblock(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error(), c.error);
  }
}

TEST(ArchiveProfile, TextsAreExact) {
  EXPECT_EQ(profile_from_text("boot"), ArchiveProfile::Boot);
  EXPECT_EQ(profile_from_text("pruned"), ArchiveProfile::Pruned);
  // The match is case-sensitive: "Full" is the display name, not command-line text.
  EXPECT_EQ(profile_from_text("Full"), std::nullopt);
  EXPECT_EQ(profile_name(ArchiveProfile::Micro), "Micro");
}

TEST(Utf8, RejectsMalformedSequences) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  // Two-byte sequences (0xC3 0xA9) mixed with ASCII are accepted.
  EXPECT_TRUE(is_valid_utf8("\xC3\xA9t\xC3\xA9"));
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));      // cut short
}

}  // namespace
}  // namespace qm
