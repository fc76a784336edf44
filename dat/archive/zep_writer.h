// ZepStreamWriter: writes a ZEP archive in one forward pass; only a small record per entry stays in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dat/archive/zep_compressor.h"
#include "dat/archive/zep_format.h"
#include "dat/archive/sequential_output.h"
#include "dat/error.h"
#include "dat/namespace.h"

namespace qm {

// One entry of a run whose stored bytes lie back to back.
struct StoredEntry {
  std::uint32_t file_id = 0;
  std::uint32_t file_type = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint32_t stored_size = 0;
  bool compressed = false;
  bool pruned = false;
  std::string compression_error;  // set when zstd failed and the payload is stored as it was
};

class ZepStreamWriter {
 public:
  // Creates or truncates the file and writes the placeholder header.
  static DatResult<ZepStreamWriter> create(const std::filesystem::path& path);

  ZepStreamWriter(ZepStreamWriter&& other) noexcept;
  ZepStreamWriter& operator=(ZepStreamWriter&&) = delete;
  // Without finish() the file keeps its placeholder header: readers see an unfinished archive.
  ~ZepStreamWriter();

  DatStatus add(std::string_view ns, std::uint32_t file_id, std::uint32_t file_type, std::vector<std::uint8_t> bytes);
  DatStatus add_pruned(std::string_view ns, std::uint32_t file_id, std::uint32_t file_type,
                       std::vector<std::uint8_t> bytes);
  // Entries of one label whose stored bytes follow each other in `bytes`: the same checks and
  // bookkeeping as add for each in turn, up to the first refused key, whose error is returned;
  // the bytes of the entries before it are written in one piece.
  DatStatus add_stored_run(std::string_view ns, std::span<const StoredEntry> entries,
                           std::span<const std::uint8_t> bytes);

  // Room in the index for this many entries in all, so that a conversion whose size is known up
  // front never moves it: each move copies every record into freshly faulted memory.
  void reserve(std::size_t entries);

  // Writes the namespace table, the index and the final header, and closes the file.
  // REQUIRES: called once; no entry may follow.
  DatStatus finish();

  std::uint64_t entry_count() const { return records_.size(); }

 private:
  struct Record {  // compact: the label lives once per namespace
    std::uint64_t offset;
    std::uint32_t file_id;
    std::uint32_t file_type;
    std::uint32_t uncompressed_size;
    std::uint32_t stored_size;
    std::uint16_t ns_index;
    std::uint8_t flags;
  };
  // Ids already stored under one label. While ids arrive ascending (as the driver adds them) the
  // last id proves uniqueness; the set is built only once that order breaks.
  struct NamespaceState {
    std::uint16_t index = 0;
    std::uint32_t last_id = 0;
    bool empty = true;
    bool ascending = true;
    std::unordered_set<std::uint32_t> ids;
  };

  explicit ZepStreamWriter(SequentialOutput file);
  // Checks the label and registers it on first use.
  DatResult<NamespaceState*> namespace_state(std::string_view label);
  // Claims an id under a label; refused keys store nothing. Ids of records already appended are
  // known, so a run must append each record before claiming the next id.
  DatStatus claim_id(NamespaceState& state, std::string_view label, std::uint32_t file_id);
  DatResult<std::uint16_t> claim_key(std::string_view label, std::uint32_t file_id);
  // The body of add and add_pruned.
  DatStatus write_entry(std::string_view ns, std::uint32_t file_id, std::uint32_t file_type,
                        std::span<const std::uint8_t> bytes, bool pruned);
  void reserve_records(std::size_t more);
  // Puts the records in the index's (label, id) order; `rank` is each label's place in label order.
  void sort_records(const std::vector<std::uint16_t>& rank);
  DatStatus append(std::string_view ns, std::uint16_t ns_index, std::uint32_t file_id, std::uint32_t file_type,
                   const StoredView& stored, bool pruned);

  SequentialOutput file_;
  std::vector<Record> records_;
  std::map<ResourceNamespace, NamespaceState> namespaces_;
  std::vector<ResourceNamespace> labels_;  // by ns_index
  ZepCompressor compressor_;
};

}  // namespace qm
