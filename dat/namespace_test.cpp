// Tests of namespace label validation and ordering.
#include "dat/namespace.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(ResourceNamespace, AcceptsAndRefuses) {
  struct Case {
    std::string label;
    std::string error;  // empty: accepted
  };
  // Two bytes per character: 11 copies give 22 bytes, 17 give 34.
  const std::string two_byte = "\xC3\xA9";  // é
  std::string eleven, seventeen;
  for (int i = 0; i < 11; ++i) eleven += two_byte;
  for (int i = 0; i < 17; ++i) seventeen += two_byte;
  // Forty bytes with a NUL at index 20: the length check comes first, so the length error is the
  // one reported.
  const std::string forty_with_nul = std::string(20, 'a') + std::string(1, '\0') + std::string(19, 'b');
  const Case cases[] = {
      {"eor/portal", ""},
      {"quillmarsh/core", ""},
      {"With Space/UPPER", ""},
      {std::string(32, 'x'), ""},
      {eleven, ""},
      {"", "Invalid namespace: namespace label cannot be empty"},
      {std::string(33, 'x'), "Invalid namespace: namespace label '" + std::string(33, 'x') + "' exceeds 32 bytes"},
      {seventeen, "Invalid namespace: namespace label '" + seventeen + "' exceeds 32 bytes"},
      {std::string("a\0b", 3), "Invalid namespace: namespace label '" + std::string("a\0b", 3) + "' contains a NUL byte"},
      {forty_with_nul, "Invalid namespace: namespace label '" + forty_with_nul + "' exceeds 32 bytes"},
  };
  for (const auto& c : cases) {
    auto ns = ResourceNamespace::create(c.label);
    if (c.error.empty()) {
      ASSERT_TRUE(ns.has_value()) << c.label;
      // An accepted label comes back byte for byte.
      EXPECT_EQ(ns->label(), c.label);
    } else {
      ASSERT_FALSE(ns.has_value()) << c.label;
      EXPECT_EQ(ns.error().kind(), DatError::Kind::InvalidNamespace);
      EXPECT_EQ(ns.error().message(), c.error);
    }
  }
}

TEST(ResourceNamespace, OrdersByBytes) {
  auto ns = [](const char* s) { return *ResourceNamespace::create(s); };
  // The zero padding after "eor/cell" compares below the '2' at index 8.
  EXPECT_LT(ns("eor/cell"), ns("eor/cell2"));
  EXPECT_LT(ns("eor/cell"), ns("eor/portal"));
  // 'E' (0x45) is below 'e' (0x65): the order is by bytes and case-sensitive.
  EXPECT_LT(ns("Eor"), ns("eor"));
  EXPECT_NE(ns("Eor"), ns("eor"));
}

}  // namespace
}  // namespace qm
