// DatPayloadReader: the payloads of many files of one DAT, the small neighbours fetched together.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dat/block_chain.h"
#include "dat/database.h"
#include "dat/error.h"

namespace qm {

// One thread's reader of payloads, batch after batch. Small files usually lie side by side in a
// DAT, one block or a few each, and a read per file would cost more in system calls than in bytes:
// when the small files of a batch lie close together, one read of the range they share (a window)
// serves them all. Buffers are kept from file to file, so that reading allocates nothing.
class DatPayloadReader {
 public:
  // Starts a batch: `files` are the files of `db` that the caller will ask for next. Reads their
  // window, if they have one; a window that cannot be read only means reading each file alone.
  void plan(const DatDatabase& db, std::span<const DatFileEntry> files);

  // The payload of `file`, an entry of the planned database, decoded when stored compressed: the
  // bytes or the error that DatDatabase::get_file(file.id) gives. The view lasts until the next call.
  DatResult<std::span<const std::uint8_t>> read(const DatFileEntry& file);

  // The range read for the current batch (empty when it has none), for tests.
  const FileExtent& window() const { return window_; }

 private:
  const DatDatabase* db_ = nullptr;
  FileExtent window_;
  std::vector<std::uint8_t> window_bytes_;  // only ever grows
  std::vector<std::uint8_t> stored_;        // a chain gathered from its blocks
  std::vector<std::uint8_t> decoded_;       // an LRS-compressed payload, decoded
};

}  // namespace qm
