// PayloadStream: one entry's payload, decoded piece by piece so that memory never follows a stored size.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dat/archive/zep_format.h"
#include "dat/error.h"
#include "tools/zep/positioned_file.h"

struct ZSTD_DCtx_s;

namespace qm::zep {

// Decoding state reused from one entry to the next: creating a zstd context costs far more than
// decoding a typical small entry.
class PayloadDecoder {
 public:
  PayloadDecoder() = default;
  PayloadDecoder(const PayloadDecoder&) = delete;
  PayloadDecoder& operator=(const PayloadDecoder&) = delete;
  ~PayloadDecoder();

  // The context, reset for a new frame; nullptr when it cannot be allocated.
  ZSTD_DCtx_s* fresh_context();
  std::vector<std::uint8_t>& input() { return input_; }
  std::vector<std::uint8_t>& output() { return output_; }

 private:
  ZSTD_DCtx_s* dctx_ = nullptr;
  std::vector<std::uint8_t> input_;
  std::vector<std::uint8_t> output_;
};

class PayloadStream {
 public:
  // `file` and `decoder` must outlive the stream, and the decoder serves one stream at a time.
  PayloadStream(const PositionedFile& file, const ZepIndexEntry& entry, PayloadDecoder& decoder);
  PayloadStream(const PayloadStream&) = delete;
  PayloadStream& operator=(const PayloadStream&) = delete;

  // Up to out.size() payload bytes; 0 once the whole payload has been delivered. Fails as soon as the
  // stored bytes are out of the file, are not exactly one zstd frame, or decode to any length other
  // than the entry's uncompressed size (a Corruption error whose text does not repeat the entry's key).
  DatResult<std::size_t> read(std::span<std::uint8_t> out);

 private:
  DatError fail(std::string text);
  DatResult<std::size_t> read_raw(std::span<std::uint8_t> out);
  DatResult<std::size_t> read_frame(std::span<std::uint8_t> out);

  const PositionedFile& file_;
  ZepIndexEntry entry_;
  PayloadDecoder& decoder_;
  ZSTD_DCtx_s* dctx_ = nullptr;     // taken from the decoder on the first compressed read
  std::uint64_t stored_done_ = 0;   // stored bytes taken from the file
  std::uint64_t payload_done_ = 0;  // payload bytes delivered
  std::size_t input_pos_ = 0;
  std::size_t input_size_ = 0;
  bool frame_done_ = false;
  bool checked_bounds_ = false;
};

// Reads the whole payload through a PayloadStream, handing each piece to `sink`.
template <class Sink>
DatStatus for_each_payload_chunk(const PositionedFile& file, const ZepIndexEntry& entry, PayloadDecoder& decoder,
                                 Sink&& sink) {
  PayloadStream stream(file, entry, decoder);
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

}  // namespace qm::zep
