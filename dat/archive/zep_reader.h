// ZepReader: opens a ZEP archive, lists and finds entries, and reads one entry at a time, whole or
// as a bounded stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "common/file_io.h"
#include "dat/archive/zep_format.h"
#include "dat/error.h"

struct ZSTD_DCtx_s;

namespace qm {

class ZepReader {
 public:
  // Checks magic, version and that the archive was finished, and loads the namespace table and index.
  static DatResult<ZepReader> open(const std::filesystem::path& path);
  // Opens a regular file and reads its header without judging it (see header_probe()); fails only
  // when the file cannot be opened or read. The index is not loaded: see load_index().
  static DatResult<ZepReader> probe(const std::filesystem::path& path);

  ZepReader(ZepReader&&) noexcept = default;
  ZepReader& operator=(ZepReader&&) noexcept = default;
  ZepReader(const ZepReader&) = delete;
  ZepReader& operator=(const ZepReader&) = delete;
  ~ZepReader() = default;

  const ZepHeaderProbe& header_probe() const { return probe_; }
  // Meaningful once the probe found a finished archive.
  const ZepHeader& header() const { return probe_.header; }
  std::uint64_t file_length() const { return probe_.file_length; }
  // Loads the namespace table and the index, their sizes checked against the file first.
  // REQUIRES: header_probe().state is Finished.
  DatStatus load_index();

  std::span<const ZepNamespaceRecord> namespaces() const { return namespaces_; }
  std::span<const ZepIndexEntry> entries() const { return entries_; }

  // Bisects the index; nullptr when absent.
  const ZepIndexEntry* find(std::string_view ns, std::uint32_t file_id) const;

  // Fills `out` from `offset`; a file that ends first is an end-of-data error.
  DatStatus read_at(std::span<std::uint8_t> out, std::uint64_t offset) const;
  // The bytes as stored (a zstd frame when the entry is compressed).
  DatResult<std::vector<std::uint8_t>> read_stored(const ZepIndexEntry& entry) const;
  // The payload, decoded to exactly its uncompressed size (a stored entry as stored).
  DatResult<std::vector<std::uint8_t>> read(const ZepIndexEntry& entry) const;

 private:
  ZepReader(UniqueFd fd, ZepHeaderProbe probe) : fd_(std::move(fd)), probe_(probe) {}

  UniqueFd fd_;
  ZepHeaderProbe probe_;
  std::vector<ZepNamespaceRecord> namespaces_;
  std::vector<ZepIndexEntry> entries_;
};

// Decoding state reused from one entry to the next: creating a zstd context costs far more than
// decoding a typical small entry. Serves one stream at a time.
class ZepFrameDecoder {
 public:
  ZepFrameDecoder() = default;
  ZepFrameDecoder(const ZepFrameDecoder&) = delete;
  ZepFrameDecoder& operator=(const ZepFrameDecoder&) = delete;
  ~ZepFrameDecoder();

  // The context, reset for a new frame; nullptr when it cannot be allocated.
  ZSTD_DCtx_s* fresh_context();
  std::vector<std::uint8_t>& input() { return input_; }
  // A buffer for the caller's pieces of output, kept with the rest of the reused state.
  std::vector<std::uint8_t>& output() { return output_; }

 private:
  ZSTD_DCtx_s* dctx_ = nullptr;
  std::vector<std::uint8_t> input_;
  std::vector<std::uint8_t> output_;
};

// One entry's payload decoded piece by piece, so that memory never follows a size the archive claims.
// The one decoder of ZEP frames: whole-entry reads go through it too.
class ZepPayloadStream {
 public:
  // Over the archive's file. `reader` and `decoder` must outlive the stream.
  ZepPayloadStream(const ZepReader& reader, const ZepIndexEntry& entry, ZepFrameDecoder& decoder);
  // Over the stored bytes of `entry` already in memory (its offset is not used).
  ZepPayloadStream(std::span<const std::uint8_t> stored, const ZepIndexEntry& entry, ZepFrameDecoder& decoder);
  ZepPayloadStream(const ZepPayloadStream&) = delete;
  ZepPayloadStream& operator=(const ZepPayloadStream&) = delete;

  // Up to out.size() payload bytes; 0 once the whole payload has been delivered. Fails as soon as the
  // stored bytes are out of the file, are not exactly one zstd frame, or decode to any length other
  // than the entry's uncompressed size (a Corruption error whose text does not repeat the entry's
  // key), or when the file cannot be read.
  DatResult<std::size_t> read(std::span<std::uint8_t> out);

 private:
  DatStatus take_input(std::span<std::uint8_t> into, std::uint64_t at);
  DatResult<std::size_t> read_raw(std::span<std::uint8_t> out);
  DatResult<std::size_t> read_frame(std::span<std::uint8_t> out);

  const ZepReader* reader_ = nullptr;       // the file, or
  std::span<const std::uint8_t> memory_;    // the stored bytes themselves
  ZepIndexEntry entry_;
  ZepFrameDecoder& decoder_;
  ZSTD_DCtx_s* dctx_ = nullptr;     // taken from the decoder on the first compressed read
  std::span<const std::uint8_t> input_;  // stored bytes taken but not yet decoded
  std::uint64_t stored_done_ = 0;   // stored bytes taken
  std::uint64_t payload_done_ = 0;  // payload bytes delivered
  bool frame_done_ = false;
  bool checked_bounds_ = false;
};

// Reads the whole payload through a ZepPayloadStream, handing each piece to `sink`.
template <class Sink>
DatStatus for_each_payload_chunk(const ZepReader& reader, const ZepIndexEntry& entry, ZepFrameDecoder& decoder,
                                 Sink&& sink) {
  ZepPayloadStream stream(reader, entry, decoder);
  std::vector<std::uint8_t>& buffer = decoder.output();
  buffer.resize(std::size_t{1} << 16);
  for (;;) {
    auto n = stream.read(buffer);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return {};
    auto status = sink(std::span<const std::uint8_t>(buffer.data(), *n));
    if (!status) return status;
  }
}

// Decodes one zstd frame that must produce exactly `size` bytes; any failure is DecompressionFailed.
DatResult<std::vector<std::uint8_t>> decode_zep_frame(std::span<const std::uint8_t> frame, std::uint32_t size,
                                                      std::uint32_t file_id);

}  // namespace qm
