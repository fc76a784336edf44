// ls: one row per entry with its marks, filters, and the JSON form.
#include "tools/zep/list.h"

#include <sstream>

#include <gtest/gtest.h>

#include "dat/archive/zep_reader.h"
#include "tools/zep/archive.h"
#include "tools/zep/test_support.h"

namespace qm::zep {
namespace {

using testing::capture;
using testing::TempDir;

// Splits output into rows of whitespace-separated words. This works because none of the sample
// labels or type names contain spaces.
std::vector<std::vector<std::string>> rows_of(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    rows.emplace_back();
    for (std::string w; words >> w;) rows.back().push_back(w);
  }
  return rows;
}

class ListTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary directory holding a freshly written sample archive.
  void SetUp() override { testing::write_archive(dir_ / "a.zep", testing::sample_entries()); }
  testing::Captured list(const ListOptions& options) {
    return capture([&](std::FILE* out, std::FILE* err) { return run_list(dir_ / "a.zep", options, out, err); });
  }
  TempDir dir_;
};

TEST_F(ListTest, OneRowPerEntryInIndexOrder) {
  const auto c = list({});
  ASSERT_EQ(c.status, kExitOk) << c.err;
  const auto rows = rows_of(c.out);
  ASSERT_EQ(rows.size(), 6u);
  auto reader = ZepReader::open(dir_ / "a.zep");
  ASSERT_TRUE(reader);
  const std::vector<std::vector<std::string>> want_heads = {
      {"eor/cell", "0xA9B40100", "0x000000FD", "EnvCell"},
      {"eor/cell", "0xA9B4FFFF", "0x000000FE", "Landblock"},
      {"eor/portal", "0x01000001", "0x00000001", "GfxObj"},
      {"eor/portal", "0x02000001", "0x00000002", "SetupModel"},
      {"eor/portal", "0x0A000003", "0x0000000A", "-"},
      {"quillmarsh/core", "0x4D4F544B", "0xFFFFFF01", "MotionKinematics"},
  };
  // Each mark pair is compressed then pruned, listed in index order to match want_heads.
  const char* want_marks[] = {"-p", "--", "cp", "c-", "--", "c-"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Seven words per row: label, id, type code, type name, stored size, uncompressed size and
    // marks.
    ASSERT_EQ(rows[i].size(), 7u) << i;
    EXPECT_EQ(std::vector<std::string>(rows[i].begin(), rows[i].begin() + 4), want_heads[i]);
    // Sizes are compared against the reader's own index, so the test does not hardcode stored
    // sizes.
    EXPECT_EQ(rows[i][4], std::to_string(reader->entries()[i].stored_size));
    EXPECT_EQ(rows[i][5], std::to_string(reader->entries()[i].uncompressed_size));
    EXPECT_EQ(rows[i][6], want_marks[i]);
  }
  // Columns line up: the id column starts at the same place on every row.
  std::istringstream lines(c.out);
  std::string first, line;
  std::getline(lines, first);
  while (std::getline(lines, line)) EXPECT_EQ(line.find("0x"), first.find("0x"));
}

TEST_F(ListTest, FiltersByNamespaceAndType) {
  struct Case {
    const char* ns;  // null: any
    std::optional<std::uint32_t> file_type;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"eor/portal", {}, {"0x01000001", "0x02000001", "0x0A000003"}},
      {nullptr, 0xFE, {"0xA9B4FFFF"}},
      {"eor/portal", 0x02, {"0x02000001"}},
      {"eor/cell", 0x02, {}},
      {"eor", {}, {}},  // a prefix of a label is not the label
  };
  for (const auto& k : cases) {
    ListOptions options;
    if (k.ns != nullptr) options.ns = k.ns;
    options.file_type = k.file_type;
    const auto c = list(options);
    ASSERT_EQ(c.status, kExitOk);
    std::vector<std::string> ids;
    for (const auto& row : rows_of(c.out)) ids.push_back(row.at(1));
    EXPECT_EQ(ids, k.ids);
  }
}

TEST_F(ListTest, JsonHasOneObjectPerEntry) {
  // The aggregate order is ns, file_type, json, so this only turns on JSON output.
  const auto c = list({{}, {}, true});
  ASSERT_EQ(c.status, kExitOk);
  EXPECT_EQ(c.out.front(), '[');
  EXPECT_EQ(c.out.substr(c.out.size() - 2), "]\n");
  EXPECT_NE(c.out.find("{\"namespace\": \"eor/portal\", \"id\": 16777217, \"id_hex\": \"0x01000001\", \"type\": 1, "
                       "\"type_name\": \"GfxObj\", \"offset\": "),
            std::string::npos)
      << c.out;
  EXPECT_NE(c.out.find("\"id_hex\": \"0x0A000003\", \"type\": 10, \"type_name\": null"), std::string::npos);
  EXPECT_NE(c.out.find("\"stored_size\": 0, \"uncompressed_size\": 0, \"compressed\": false, \"pruned\": true}"),
            std::string::npos);
  std::size_t objects = 0;
  // Each object starts with the namespace key, so counting that prefix counts objects.
  for (std::size_t at = c.out.find("{\"namespace\""); at != std::string::npos; at = c.out.find("{\"namespace\"", at + 1)) {
    ++objects;
  }
  EXPECT_EQ(objects, 6u);
  // A filter that matches nothing still yields a valid empty array.
  EXPECT_EQ(list({"nothing", {}, true}).out, "[]\n");
}

TEST_F(ListTest, DamagedLabelsCannotForgeRowsOrJson) {
  // A newline in a label could otherwise split a text row into two, and a quote could otherwise
  // end a JSON string early.
  testing::write_archive(dir_ / "b.zep", {{"evil\nline", 1, 1, {1}}, {"q\"x", 2, 1, {2}}});
  const auto text =
      capture([&](std::FILE* out, std::FILE* err) { return run_list(dir_ / "b.zep", {}, out, err); });
  // Exactly two rows means the newline was escaped rather than printed.
  EXPECT_EQ(rows_of(text.out).size(), 2u);
  // Text output quotes the label and writes the newline as \x0A, while JSON uses the \n escape.
  EXPECT_NE(text.out.find("\"evil\\x0Aline\""), std::string::npos) << text.out;
  const auto json =
      capture([&](std::FILE* out, std::FILE* err) { return run_list(dir_ / "b.zep", {{}, {}, true}, out, err); });
  EXPECT_NE(json.out.find("\"namespace\": \"evil\\nline\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"namespace\": \"q\\\"x\""), std::string::npos) << json.out;
}

}  // namespace
}  // namespace qm::zep
