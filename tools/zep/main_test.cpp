// The built zep program end to end: subcommands, help, usage errors and exit statuses 0, 1 and 2.
#include <gtest/gtest.h>

#include "tools/zep/test_support.h"

namespace qm::zep {
namespace {

using testing::run_zep;
using testing::TempDir;

// Each test gets fresh fixtures in dir_ (good.zep, older.zep, open.zep and damaged.zep), all
// written before any case runs, so no case depends on another's leftovers.
class ZepProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_archive(dir_ / "good.zep", testing::sample_entries());
    auto entries = testing::sample_entries();
    // older.zep is good.zep without its last sample entry, so diffing older against good must
    // report exactly that entry as added.
    entries.pop_back();
    testing::write_archive(dir_ / "older.zep", entries);
    {
      // The writer goes out of scope at the closing brace after one add and no finishing call,
      // leaving open.zep in the state the info, ls and verify cases report as never finished.
      auto writer = ZepStreamWriter::create(dir_ / "open.zep");
      ASSERT_TRUE(writer);
      ASSERT_TRUE(writer->add("eor/portal", 1, 1, testing::noise(10, 1)));
    }
    // damaged.zep is a byte copy of good.zep with a single byte changed, so whatever verify
    // reports about it comes from that byte alone.
    auto bytes = testing::read_bytes(dir_ / "good.zep");
    bytes[static_cast<std::size_t>(testing::get_u64(bytes, 12)) + 60 * 4 + 57] = 7;  // a reserved byte
    testing::write_bytes(dir_ / "damaged.zep", bytes);
  }
  // Builds a path inside dir_ whether or not the file exists, as the missing.zep and out cases
  // need.
  std::string path(const char* name) const { return (dir_ / name).string(); }
  TempDir dir_;
  // Passed to every run_zep call and kept apart from the fixture directory.
  TempDir scratch_;
};

TEST_F(ZepProgram, StatusesAndStreams) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // a piece that stdout must hold ("" when stdout must be empty)
    std::string err;  // likewise for stderr
  };
  const std::string good = path("good.zep");
  // The table's pattern: usage errors exit 2 with empty stdout and a message on stderr; a bad
  // archive, entry or record exits 1; the last case shows stats succeeding on an archive that
  // verify rejects.
  const std::vector<Case> cases = {
      {{"--help"}, 0, "Subcommands:", ""},
      {{"--version"}, 0, "zep 0.1.0", ""},
      {{"info", "--help"}, 0, "ARCHIVE", ""},
      {{"ls", "--help"}, 0, "--json", ""},
      {{"list", "--help"}, 0, "--namespace", ""},
      {{"cat", "--help"}, 0, "NS:ID", ""},
      {{"show", "--help"}, 0, "--all", ""},
      {{"show", good}, 2, "", "name at least one NS:ID, or --all"},
      {{"show", good, "--type", "0x01"}, 2, "", "--type requires --all"},
      {{"show", good, "eor/cell:A9B4FFFF"}, 1, "", "Landblock) does not parse: failed to fill whole buffer"},
      {{"show", good, "eor/portal:0A000003"}, 1, "", "which show does not decode"},
      {{"extract", "--help"}, 0, "DIR", ""},
      {{"verify", "--help"}, 0, "ARCHIVE", ""},
      {{"diff", "--help"}, 0, "Old archive", ""},
      {{"stats", "--help"}, 0, "ARCHIVE", ""},
      {{}, 2, "", "A subcommand is required"},
      {{"unpack", good}, 2, "", "zep: error:"},
      {{"info"}, 2, "", "Usage: zep info"},
      {{"info", good, "extra"}, 2, "", "zep: error:"},
      {{"ls", good, "--type", "Gfx"}, 2, "", "expected a type code"},
      {{"cat", good, "no-colon"}, 2, "", "expected NS:ID"},
      {{"diff", good}, 2, "", "Usage: zep diff"},
      {{"info", good}, 0, "Finished:     yes", ""},
      {{"info", path("open.zep")}, 1, "Finished:     no", "never finished"},
      {{"info", path("missing.zep")}, 1, "", "No such file"},
      {{"ls", good, "--type", "0xFE"}, 0, "eor/cell  0xA9B4FFFF  0x000000FE Landblock", ""},
      {{"list", good, "--json", "--namespace", "quillmarsh/core"}, 0, "\"type_name\": \"MotionKinematics\"", ""},
      {{"ls", path("open.zep")}, 1, "", "never finished"},
      {{"cat", good, "eor/portal:0BADBEEF"}, 1, "", "no entry eor/portal:0x0BADBEEF"},
      {{"verify", good}, 0, "OK: ", ""},
      {{"verify", path("damaged.zep")}, 1, "reserved: entry #4 eor/portal:0x0A000003", ""},
      {{"verify", path("open.zep")}, 1, "unfinished: ", ""},
      {{"diff", path("older.zep"), good}, 0, "+ quillmarsh/core:0x4D4F544B", ""},
      {{"diff", good, path("open.zep")}, 1, "", "open.zep"},
      {{"stats", good}, 0, "0xFFFFFF01  MotionKinematics", ""},
      {{"stats", path("damaged.zep")}, 0, "total", ""},  // stats reads the index; verify judges it
  };
  for (const auto& c : cases) {
    std::string shown;
    // Joins the arguments so a failing case names its command line in the trace; the trailing
    // space is harmless there.
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const auto r = run_zep(c.args, scratch_.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    // An empty expectation is strict: the stream must hold nothing at all, so a stray warning
    // fails the case.
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      // Otherwise only a substring is required, leaving the rest of the output free to change.
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
}

TEST_F(ZepProgram, CatWritesRawBytesAndExtractFillsDir) {
  const auto entries = testing::sample_entries();
  // The id carries a 0x prefix here while the cat case in the table omits it, so both spellings
  // are exercised.
  const auto r = run_zep({"cat", path("good.zep"), "eor/portal:0x01000001"}, scratch_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // stdout must equal the stored payload byte for byte, with no newline or framing added.
  EXPECT_EQ(r.out, std::string(entries[2].bytes.begin(), entries[2].bytes.end()));

  // The out directory is not created by SetUp, so extract must create it.
  const auto x = run_zep({"extract", path("good.zep"), path("out")}, scratch_.path());
  ASSERT_EQ(x.status, 0) << x.err;
  // The namespace's slash becomes a directory level, and the id becomes an 0x-prefixed eight-digit
  // upper-case hex name ending in .bin.
  EXPECT_EQ(testing::read_bytes(dir_ / "out" / "quillmarsh" / "core" / "0x4D4F544B.bin"), entries[5].bytes);
}

}  // namespace
}  // namespace qm::zep
