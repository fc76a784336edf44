// Bounded streaming reads of stored entries, with zstd frame decoding checked against the index sizes.
#include "tools/zep/payload_stream.h"

#include <zstd.h>

#include <algorithm>

#include <fmt/format.h>

#include "tools/zep/text.h"

namespace qm::zep {

namespace {

// Largest slice of stored bytes read from the file per refill, so input memory stays at 64 KiB
// whatever stored_size an index claims.
constexpr std::size_t kInputChunk = std::size_t{1} << 16;

}  // namespace

// ZSTD_freeDCtx accepts a null context, so a decoder that never served a compressed entry is
// destroyed safely.
PayloadDecoder::~PayloadDecoder() { ZSTD_freeDCtx(dctx_); }

// Creates the context on first use; later calls reset only the session, which keeps its memory but
// discards any frame a previous stream abandoned half-way.
ZSTD_DCtx_s* PayloadDecoder::fresh_context() {
  if (dctx_ == nullptr) {
    // zstd's default window limit (128 MiB) caps what a hostile frame header can make it allocate.
    dctx_ = ZSTD_createDCtx();
  } else {
    ZSTD_DCtx_reset(dctx_, ZSTD_reset_session_only);
  }
  return dctx_;
}

// Only references and a copy of the entry are taken; the file is not touched until the first read.
PayloadStream::PayloadStream(const PositionedFile& file, const ZepIndexEntry& entry, PayloadDecoder& decoder)
    : file_(file), entry_(entry), decoder_(decoder) {}

DatError PayloadStream::fail(std::string text) {
  return DatError::corruption(std::move(text));
}

// The bounds check runs once, on the first call, and before any other work, so even a request with
// an empty buffer reports an entry that lies outside the file.
DatResult<std::size_t> PayloadStream::read(std::span<std::uint8_t> out) {
  if (!checked_bounds_) {
    const std::uint64_t length = file_.length();
    // Written to avoid overflow: offset is first checked against length, so length - offset cannot
    // wrap; e.g. offset 10 in an 8-byte file fails the first test.
    if (entry_.offset > length || entry_.stored_size > length - entry_.offset) {
      return std::unexpected(fail(fmt::format("{} stored bytes at offset {} run past the end of the {}-byte file",
                                              entry_.stored_size, entry_.offset, length)));
    }
    checked_bounds_ = true;
  }
  // An empty buffer returns 0 without touching the file or the decoder.
  if (out.empty()) return 0;
  return entry_.compressed() ? read_frame(out) : read_raw(out);
}

DatResult<std::size_t> PayloadStream::read_raw(std::span<std::uint8_t> out) {
  // A raw entry's stored bytes are its payload, so the two sizes must agree exactly.
  if (entry_.stored_size != entry_.uncompressed_size) {
    return std::unexpected(fail(fmt::format("stored uncompressed, but {} stored bytes for a {}-byte payload",
                                            entry_.stored_size, entry_.uncompressed_size)));
  }
  const std::uint64_t left = entry_.stored_size - stored_done_;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, out.size()));
  // Once every stored byte has been delivered this returns 0, which callers take as the end of the
  // payload.
  if (n == 0) return 0;
  if (auto ok = file_.read_at(out.first(n), entry_.offset + stored_done_); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  stored_done_ += n;
  payload_done_ += n;
  return n;
}

DatResult<std::size_t> PayloadStream::read_frame(std::span<std::uint8_t> out) {
  // The context is taken lazily, so streams over raw entries never allocate one.
  if (dctx_ == nullptr) {
    dctx_ = decoder_.fresh_context();
    if (dctx_ == nullptr) return std::unexpected(DatError::other("cannot allocate a zstd decoder"));
  }
  // The input buffer belongs to the decoder; input_pos_ and input_size_ record this stream's place
  // in it, which is why a decoder serves one stream at a time.
  std::vector<std::uint8_t>& input = decoder_.input();
  // Loops because zstd can consume input, such as a frame header, without producing output; the
  // loop ends only with output, an error or the end of the frame.
  for (;;) {
    const std::uint64_t stored_left = entry_.stored_size - stored_done_;
    const bool input_left = input_pos_ < input_size_ || stored_left > 0;
    // The frame ended on an earlier pass or call; only now are trailing bytes and the final length
    // judged, so the 0 that marks the end comes from a later call than the last data.
    if (frame_done_) {
      if (input_left) {
        return std::unexpected(fail(fmt::format("{} after the end of its zstd frame",
                                                counted(stored_left + (input_size_ - input_pos_), "stored byte"))));
      }
      if (payload_done_ != entry_.uncompressed_size) {
        return std::unexpected(fail(fmt::format("zstd frame decodes to {} bytes, not the {} the index gives",
                                                payload_done_, entry_.uncompressed_size)));
      }
      return 0;
    }
    if (input_pos_ == input_size_) {
      if (stored_left == 0) {
        return std::unexpected(fail(fmt::format("zstd frame is cut short after {} stored bytes", entry_.stored_size)));
      }
      // For example, 70000 stored bytes are taken as 65536 and then 4464.
      input_size_ = static_cast<std::size_t>(std::min<std::uint64_t>(stored_left, kInputChunk));
      // Grows to the full chunk at once, so later refills never reallocate.
      if (input.size() < input_size_) input.resize(kInputChunk);
      if (auto ok = file_.read_at(std::span(input).first(input_size_), entry_.offset + stored_done_); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
      stored_done_ += input_size_;
      input_pos_ = 0;
    }
    ZSTD_inBuffer in{input.data(), input_size_, input_pos_};
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    const std::size_t hint = ZSTD_decompressStream(dctx_, &o, &in);
    // Carried back so the next pass resumes inside the same refill rather than rereading it.
    input_pos_ = in.pos;
    if (ZSTD_isError(hint)) {
      return std::unexpected(fail(fmt::format("zstd frame does not decode: {}", ZSTD_getErrorName(hint))));
    }
    // Checked after every call, so an overrun is caught as soon as the total passes the index
    // size; e.g. a 5000-byte frame against an index size of 4999 fails here.
    payload_done_ += o.pos;
    if (payload_done_ > entry_.uncompressed_size) {
      return std::unexpected(fail(fmt::format("zstd frame decodes to more than the {} bytes the index gives",
                                              entry_.uncompressed_size)));
    }
    // A zero hint means zstd has finished the frame and flushed all of its output.
    if (hint == 0) frame_done_ = true;
    // Zero output loops again, so a 0 result never means anything but the end of the payload.
    if (o.pos > 0) return o.pos;
  }
}

}  // namespace qm::zep
