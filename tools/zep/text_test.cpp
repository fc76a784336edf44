// Display and JSON forms of labels read from an archive.
#include "tools/zep/text.h"

#include <gtest/gtest.h>

namespace qm::zep {
namespace {

TEST(DisplayLabel, PlainLabelsStayPlainOthersAreQuotedAndEscaped) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"eor/portal", "eor/portal"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},            // UTF-8 stays readable
      {"two words", "\"two words\""},           // a space would split columns
      {"line\nbreak", "\"line\\x0Abreak\""},     // a newline would forge a line
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"bad\xFF", "\"bad\\xFF\""},               // not UTF-8
      {"\xC0\xAF", "\"\\xC0\\xAF\""},            // overlong encoding of '/'
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(display_label(c.in), c.want) << c.in;
}

TEST(JsonString, EscapesWhatJsonRequiresAndKeepsItValidUtf8) {
  EXPECT_EQ(json_string("eor/portal"), "\"eor/portal\"");
  EXPECT_EQ(json_string("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u0001\"");
  EXPECT_EQ(json_string("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  EXPECT_EQ(json_string("x\xFFy"), "\"x\\u00ffy\"");
  EXPECT_EQ(json_string("\xE2\x82"), "\"\\u00e2\\u0082\"");  // cut-off sequence
}

TEST(EntryKey, LabelThenUpperCaseHexId) {
  EXPECT_EQ(entry_key(*ResourceNamespace::create("eor/cell"), 0xA9B4FFFF), "eor/cell:0xA9B4FFFF");
  EXPECT_EQ(entry_key(*ResourceNamespace::create("a b"), 1), "\"a b\":0x00000001");
}

}  // namespace
}  // namespace qm::zep
