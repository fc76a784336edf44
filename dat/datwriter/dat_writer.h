// DatWriter: builds DAT files (header, block chains, B-tree directory) for fixtures, the demo and benchmarks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "common/file_io.h"
#include "dat/database.h"
#include "dat/error.h"
#include "dat/file_type.h"

namespace qm {

struct DatWriterOptions {
  std::uint32_t magic = kDatMagic;
  std::uint32_t block_size = 1024;
  std::uint32_t dataset = 1;
  // Entries per directory node; fewer than 61 gives deeper trees from few files.
  std::uint32_t max_entries_per_node = 61;
  // Written into unused branch slots: 0, or DatNode::kUnusedBranchFiller as some real files have.
  std::uint32_t unused_branch = 0;

  static DatWriterOptions portal() { return {}; }
  static DatWriterOptions cell() { return {kDatMagic, 256, 2, 61, 0}; }
};

// Where things landed, so that tests can damage precise bytes.
struct DatLayout {
  std::uint32_t root_offset = 0;
  std::vector<std::uint32_t> node_offsets;  // in the order the reader walks them
  std::vector<DatFileEntry> entries;        // as written, ascending by id
  std::uint64_t file_length = 0;
};

class DatWriter {
 public:
  // Builds the file in memory; take it with image() after finish().
  static DatWriter in_memory(DatWriterOptions options = {});
  // Streams blocks to `path` as files are added; memory holds only the directory.
  static DatResult<DatWriter> create(const std::filesystem::path& path, DatWriterOptions options = {});

  DatWriter(DatWriter&& other) noexcept = default;
  DatWriter& operator=(DatWriter&&) = delete;
  ~DatWriter() = default;

  // Stores the payload as a block chain; with `compress` LRS-encoded and flagged as compressed.
  DatStatus add_file(std::uint32_t id, std::span<const std::uint8_t> payload, bool compress = false);
  // Writes the directory and the header.
  DatResult<DatLayout> finish();

  std::vector<std::uint8_t>& image() { return image_; }

 private:
  DatWriter(DatWriterOptions options, UniqueFd fd);
  DatStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  DatResult<std::uint32_t> write_chain(std::span<const std::uint8_t> payload);
  DatResult<std::uint32_t> write_tree(std::span<const DatFileEntry> entries, std::vector<std::uint32_t>& nodes);

  DatWriterOptions options_;
  UniqueFd fd_;  // invalid for an in-memory image
  std::vector<std::uint8_t> image_;
  std::vector<std::uint8_t> scratch_;
  std::uint64_t next_block_ = 0;
  std::vector<DatFileEntry> entries_;
};

// A DAT image from (id, payload) pairs, for tests.
struct DatFileSpec {
  std::uint32_t id = 0;
  std::vector<std::uint8_t> payload;
  bool compress = false;
};
std::vector<std::uint8_t> build_dat(const DatWriterOptions& options, std::span<const DatFileSpec> files,
                                    DatLayout* layout = nullptr);

}  // namespace qm
