// ZEP archive reader: header probe, index load bounded by the file's length, positioned entry reads,
// and the streaming frame decoder behind every payload read.
#include "dat/archive/zep_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "common/try.h"

namespace qm {

namespace {

// The 64 KiB chunk size used when a frame is read from the file in pieces.
constexpr std::size_t kInputChunk = std::size_t{1} << 16;

// The count of 1 takes the singular: "1 stored byte", "2 stored bytes".
std::string counted_bytes(std::uint64_t n) { return fmt::format("{} stored byte{}", n, n == 1 ? "" : "s"); }

}  // namespace

DatResult<ZepReader> ZepReader::probe(const std::filesystem::path& path) {
  auto fd = UniqueFd::open(path, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::unexpected(DatError::path_error(path.string(), IoError::from_errno(fd.error())));
  auto st = file_status(fd->get());
  if (!st || !S_ISREG(st->st_mode)) {
    // A failed stat keeps its own errno. A directory maps to EISDIR, and any other non-regular
    // file to EINVAL.
    const int err = !st ? st.error() : S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
    return std::unexpected(DatError::path_error(path.string(), IoError::from_errno(err)));
  }
  const auto length = static_cast<std::uint64_t>(st->st_size);
  std::array<std::uint8_t, ZepHeader::kSize> raw{};
  std::size_t got = 0;
  // A shorter file reads nothing, so classify gets an empty span and reports TooShort.
  if (length >= raw.size()) {
    auto read = read_full_at(fd->get(), raw, 0);
    if (!read) return std::unexpected(DatError::io(IoError::from_errno(read.error())));
    // A short read here means the file ended before its stat length, for example because it shrank
    // after fstat.
    if (*read != raw.size()) return std::unexpected(DatError::io(IoError::end_of_data()));
    got = *read;
  }
  // The header is classified but not judged: open() or the caller decides what each state means.
  return ZepReader(std::move(*fd), ZepHeaderProbe::classify(std::span(raw).first(got), length));
}

DatResult<ZepReader> ZepReader::open(const std::filesystem::path& path) {
  auto reader = probe(path);
  if (!reader) return reader;
  // Only a Finished header goes on to load the index. Other states become their probe error.
  if (reader->probe_.state != ZepHeaderState::Finished) return std::unexpected(reader->probe_.error());
  QM_CHECK(reader->load_index());
  return reader;
}

DatStatus ZepReader::read_at(std::span<std::uint8_t> out, std::uint64_t offset) const {
  return full_read_status(read_full_at(fd_.get(), out, offset), out.size());
}

DatStatus ZepReader::load_index() {
  const ZepHeader& header = probe_.header;
  const std::uint64_t file_length = probe_.file_length;
  // Sizes are checked against the file before anything is allocated for them.
  const std::uint64_t index_bytes = std::uint64_t{header.entry_count} * ZepIndexEntry::kSize;
  // The subtraction runs only after index_offset <= file_length holds, so it cannot wrap. For
  // example, a 1000-byte file with the index at 900 and 2 entries needs 120 > 100 bytes and fails.
  if (header.index_offset > file_length || index_bytes > file_length - header.index_offset) {
    return std::unexpected(DatError::corruption(fmt::format(
        "index of {} entries at offset {} runs past the end of the {}-byte archive", header.entry_count,
        header.index_offset, file_length)));
  }
  // The table sits right before the index and after the header, with at least its 4-byte count.
  // For example, with index at 124, a size of 100 starts it at 24, which passes; a size of 104
  // starts it at 20, which fails.
  if (header.namespace_table_size < 4 || header.namespace_table_size > header.index_offset ||
      header.index_offset - header.namespace_table_size < ZepHeader::kSize) {
    return std::unexpected(DatError::corruption(
        fmt::format("namespace table size {} does not fit before the index at offset {}", header.namespace_table_size,
                    header.index_offset)));
  }
  // Its size is at most index_offset, which is itself at most the file length, so this allocation
  // follows the real file.
  std::vector<std::uint8_t> table(header.namespace_table_size);
  QM_CHECK(read_at(table, header.index_offset - header.namespace_table_size));
  std::uint32_t ns_count = 0;
  // The count is the table's first 4 bytes, in host order, which the format header asserts is
  // little-endian.
  std::memcpy(&ns_count, table.data(), 4);
  // The records must fill the rest exactly, with no slack. For example, 2 records need a table of
  // 4 + 80 = 84 bytes.
  if (std::uint64_t{ns_count} * ZepNamespaceRecord::kSize != table.size() - 4) {
    return std::unexpected(DatError::corruption(fmt::format(
        "namespace table of {} bytes cannot hold the {} records it announces", table.size(), ns_count)));
  }
  // Clearing first means a repeated load replaces the earlier table rather than adding to it.
  namespaces_.clear();
  namespaces_.reserve(ns_count);
  decode_records<ZepNamespaceRecord>(std::span(table).subspan(4), ns_count, namespaces_);

  // index_bytes was bounded by the file length above, so the cast and the allocation cannot exceed
  // it.
  std::vector<std::uint8_t> index(static_cast<std::size_t>(index_bytes));
  QM_CHECK(read_at(index, header.index_offset));
  entries_.clear();
  entries_.reserve(header.entry_count);
  // Entries keep the file's order. find() bisects them, so it relies on that order being
  // (namespace, id).
  decode_records<ZepIndexEntry>(index, header.entry_count, entries_);
  return {};
}

const ZepIndexEntry* ZepReader::find(std::string_view ns, std::uint32_t file_id) const {
  // A string that is not a valid namespace is reported the same way as an absent entry.
  auto label = ResourceNamespace::create(ns);
  if (!label) return nullptr;
  // The comparison orders by namespace, then id, which is the order lower_bound needs the range to
  // follow.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), std::pair{*label, file_id},
                             [](const ZepIndexEntry& e, const std::pair<ResourceNamespace, std::uint32_t>& key) {
                               if (e.ns != key.first) return e.ns < key.first;
                               return e.file_id < key.second;
                             });
  // lower_bound returns the first entry not less than the key, so an exact match still has to be
  // confirmed.
  if (it == entries_.end() || it->ns != *label || it->file_id != file_id) return nullptr;
  return &*it;
}

DatResult<std::vector<std::uint8_t>> ZepReader::read_stored(const ZepIndexEntry& entry) const {
  const std::uint64_t file_length = probe_.file_length;
  // This uses the same non-wrapping form as the index check: compare the offset first, then the
  // room left after it.
  if (entry.offset > file_length || entry.stored_size > file_length - entry.offset) {
    return std::unexpected(DatError::corruption(fmt::format(
        "entry {}:{:08X} claims {} bytes at offset {}, past the end of the archive", entry.ns.label(), entry.file_id,
        entry.stored_size, entry.offset)));
  }
  std::vector<std::uint8_t> bytes(entry.stored_size);
  QM_CHECK(read_at(bytes, entry.offset));
  return bytes;
}

DatResult<std::vector<std::uint8_t>> ZepReader::read(const ZepIndexEntry& entry) const {
  auto stored = read_stored(entry);
  // Both a read error and a raw entry return the stored result as it is.
  if (!stored || !entry.compressed()) return stored;
  return decode_zep_frame(*stored, entry.uncompressed_size, entry.file_id);
}

// --- Frames ---------------------------------------------------------------------------------------

ZepFrameDecoder::~ZepFrameDecoder() { ZSTD_freeDCtx(dctx_); }

// The context is created once and then only session-reset. That drops the frame state of a stream
// abandoned half-way but keeps the allocation.
ZSTD_DCtx_s* ZepFrameDecoder::fresh_context() {
  if (dctx_ == nullptr) {
    // zstd's default window limit (128 MiB) caps what a hostile frame header can make it allocate.
    dctx_ = ZSTD_createDCtx();
  } else {
    ZSTD_DCtx_reset(dctx_, ZSTD_reset_session_only);
  }
  return dctx_;
}

ZepPayloadStream::ZepPayloadStream(const ZepReader& reader, const ZepIndexEntry& entry, ZepFrameDecoder& decoder)
    : reader_(&reader), entry_(entry), decoder_(decoder) {}

ZepPayloadStream::ZepPayloadStream(std::span<const std::uint8_t> stored, const ZepIndexEntry& entry,
                                   ZepFrameDecoder& decoder)
    : memory_(stored), entry_(entry), decoder_(decoder) {
  // An offset of 0 makes read()'s bounds check compare stored_size with the span's own length.
  entry_.offset = 0;
  // The length is clamped to fit the u32 field.
  entry_.stored_size = static_cast<std::uint32_t>(std::min<std::size_t>(stored.size(), UINT32_MAX));
}

DatStatus ZepPayloadStream::take_input(std::span<std::uint8_t> into, std::uint64_t at) {
  // `at` counts from the entry's start; a file read adds the entry's offset to it.
  if (reader_ != nullptr) return reader_->read_at(into, entry_.offset + at);
  // read() checked stored_size against memory_.size() before any call reaches here.
  std::copy_n(memory_.begin() + static_cast<std::ptrdiff_t>(at), into.size(), into.begin());
  return {};
}

DatResult<std::size_t> ZepPayloadStream::read(std::span<std::uint8_t> out) {
  // The bounds are checked once, on the first read, before either path takes any input.
  if (!checked_bounds_) {
    const std::uint64_t length = reader_ != nullptr ? reader_->file_length() : memory_.size();
    if (entry_.offset > length || entry_.stored_size > length - entry_.offset) {
      return std::unexpected(DatError::corruption(fmt::format(
          "{} stored bytes at offset {} run past the end of the {}-byte file", entry_.stored_size, entry_.offset, length)));
    }
    checked_bounds_ = true;
  }
  // An empty buffer returns 0, the same value that marks the end, so callers must offer at least
  // one byte of room.
  if (out.empty()) return 0;
  return entry_.compressed() ? read_frame(out) : read_raw(out);
}

DatResult<std::size_t> ZepPayloadStream::read_raw(std::span<std::uint8_t> out) {
  // This is tested on every raw read: a raw entry is valid only when its two sizes are equal.
  if (entry_.stored_size != entry_.uncompressed_size) {
    return std::unexpected(DatError::corruption(fmt::format("stored uncompressed, but {} stored bytes for a {}-byte payload",
                                                            entry_.stored_size, entry_.uncompressed_size)));
  }
  // For 50 stored bytes and a 7-byte buffer, successive reads return 7 seven times, then 1, then
  // 0.
  const std::uint64_t left = entry_.stored_size - stored_done_;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, out.size()));
  if (n == 0) return 0;
  QM_CHECK(take_input(out.first(n), stored_done_));
  stored_done_ += n;
  payload_done_ += n;
  return n;
}

DatResult<std::size_t> ZepPayloadStream::read_frame(std::span<std::uint8_t> out) {
  // The context is taken on the first compressed read only, so raw entries and bounds failures
  // never touch zstd.
  if (dctx_ == nullptr) {
    dctx_ = decoder_.fresh_context();
    if (dctx_ == nullptr) return std::unexpected(DatError::other("cannot allocate a zstd decoder"));
  }
  const auto fail = [](std::string text) { return std::unexpected(DatError::corruption(std::move(text))); };
  for (;;) {
    // stored_done_ counts bytes taken into input_, whether or not zstd has consumed them yet.
    const std::uint64_t stored_left = entry_.stored_size - stored_done_;
    if (frame_done_) {
      // Once the frame has ended, any taken-but-unread input or untaken stored byte is trailing
      // data. For example, one extra zero byte gives "1 stored byte after the end...".
      if (!input_.empty() || stored_left > 0) {
        return fail(fmt::format("{} after the end of its zstd frame", counted_bytes(stored_left + input_.size())));
      }
      if (payload_done_ != entry_.uncompressed_size) {
        return fail(fmt::format("zstd frame decodes to {} bytes, not the {} the index gives", payload_done_,
                                entry_.uncompressed_size));
      }
      return 0;
    }
    if (input_.empty()) {
      // Nothing is left to take, yet zstd has not seen the frame end.
      if (stored_left == 0) return fail(fmt::format("zstd frame is cut short after {} stored bytes", entry_.stored_size));
      if (reader_ == nullptr) {
        // In memory: the whole frame at once, without a copy.
        input_ = memory_.subspan(static_cast<std::size_t>(stored_done_), static_cast<std::size_t>(stored_left));
      } else {
        std::vector<std::uint8_t>& buffer = decoder_.input();
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(stored_left, kInputChunk));
        // The buffer is grown to a full chunk at once, so later entries reuse 64 KiB without
        // resizing again.
        if (buffer.size() < n) buffer.resize(kInputChunk);
        QM_CHECK(take_input(std::span(buffer).first(n), stored_done_));
        input_ = std::span<const std::uint8_t>(buffer).first(n);
      }
      // Bytes count as taken when they are loaded, which is why stored_left plus input_ gives the
      // trailing count above.
      stored_done_ += input_.size();
    }
    ZSTD_inBuffer in{input_.data(), input_.size(), 0};
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    // A return of 0 means zstd has completed the frame.
    const std::size_t hint = ZSTD_decompressStream(dctx_, &o, &in);
    // Unconsumed input is kept for the next call or pass.
    input_ = input_.subspan(in.pos);
    if (ZSTD_isError(hint)) return fail(fmt::format("zstd frame does not decode: {}", ZSTD_getErrorName(hint)));
    payload_done_ += o.pos;
    // The total is checked after every step, so an oversized frame fails as soon as it passes the
    // index. For example, with an index of 4999 and a frame of 5000, it fails once 5000 is
    // reached.
    if (payload_done_ > entry_.uncompressed_size) {
      return fail(fmt::format("zstd frame decodes to more than the {} bytes the index gives", entry_.uncompressed_size));
    }
    if (hint == 0) frame_done_ = true;
    // A pass with no output, for example one that only consumed frame headers, or one that ended
    // the frame, loops back to take more input or to run the end checks.
    if (o.pos > 0) return o.pos;
  }
}

DatResult<std::vector<std::uint8_t>> decode_zep_frame(std::span<const std::uint8_t> frame, std::uint32_t size,
                                                      std::uint32_t file_id) {
  // This builds a compressed entry from the arguments for a memory-backed stream; its offset is
  // not used.
  ZepIndexEntry entry;
  entry.file_id = file_id;
  entry.uncompressed_size = size;
  entry.flags = kZepCompressedFlag;
  ZepFrameDecoder decoder;
  ZepPayloadStream stream(frame, entry, decoder);
  // The index's size is only a claim: the output grows as the frame delivers.
  std::vector<std::uint8_t> out;
  std::size_t produced = 0;
  for (;;) {
    if (produced == out.size()) {
      // Once `size` bytes are produced, a 1-byte read must return 0. A frame with more output
      // fails there instead.
      if (out.size() == size) {
        // Full: the frame must end here, without more output.
        std::uint8_t probe = 0;
        auto end = stream.read({&probe, 1});
        if (!end || *end != 0) return std::unexpected(DatError::decompression_failed(file_id));
        return out;
      }
      // Room doubles from 64 KiB and is capped at `size`. For 200000 it goes 65536, 131072,
      // 200000. For a size of 0, the end read happens at once.
      out.resize(std::min<std::size_t>(size, std::max<std::size_t>(out.size() * 2, 64 * 1024)));
    }
    auto n = stream.read(std::span(out).subspan(produced));
    // Every stream failure, Corruption included, becomes DecompressionFailed carrying the file id.
    if (!n) return std::unexpected(DatError::decompression_failed(file_id));
    if (*n == 0) {
      out.resize(produced);  // the stream has checked that this is the whole payload
      return out;
    }
    produced += *n;
  }
}

}  // namespace qm
