// Tests of namespace inference for inputs without an explicit label.
#include "tools/dat2zep/driver.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// Only magic, block size and dataset are set here; every other header field keeps DatHeader's
// default, so each row differs in just these three values and the path.
DatHeader header(std::uint32_t magic, std::uint32_t block_size, std::uint32_t dataset) {
  DatHeader h;
  h.magic = magic;
  h.block_size = block_size;
  h.dataset = dataset;
  return h;
}

TEST(InferNamespace, HeaderFirstThenFileName) {
  struct Case {
    DatHeader header;
    const char* path;
    const char* label;
  };
  // Read row by row: a header with magic 0x5442 decides against the file name (block 1024 with
  // dataset 1 gives portal, block 256 with dataset 2 gives cell). Otherwise a stem containing
  // "cell" in any case, even inside a word, gives cell, and one that is not UTF-8 or is absent
  // falls back to portal.
  const Case cases[] = {
      {header(0x5442, 1024, 1), "/x/anything_cell.dat", "eor/portal"},
      {header(0x5442, 256, 2), "/x/portal.dat", "eor/cell"},
      {header(0, 256, 2), "/x/Client_CELL_1.dat", "eor/cell"},
      {header(0, 256, 2), "/x/excellent.dat", "eor/cell"},
      {header(0, 256, 2), "/x/data.dat", "eor/portal"},
      {header(0x5442, 1024, 2), "cells.dat", "eor/cell"},
      {header(0x5442, 1024, 2), "/x/\xFF" "cell.dat", "eor/portal"},  // stem is not UTF-8
      {header(0, 0, 0), "/", "eor/portal"},                             // no stem at all
  };
  // The path is streamed into the failure message so a failing row names itself.
  for (const auto& c : cases) EXPECT_EQ(infer_namespace(c.header, c.path), c.label) << c.path;
}

}  // namespace
}  // namespace qm
