// ZEP archive reader: header checks, index load bounded by the file's length, positioned entry reads.
#include "dat/archive/zep_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "common/byte_reader.h"
#include "common/try.h"

namespace qm {

namespace {

ResourceNamespace read_label(ByteReader& r) {
  std::array<std::uint8_t, ResourceNamespace::kMaxLength> raw{};
  auto bytes = *r.take(raw.size());
  std::copy(bytes.begin(), bytes.end(), raw.begin());
  return ResourceNamespace::from_raw(raw);
}

}  // namespace

DatResult<ZepReader> ZepReader::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(DatError::path_error(path.string(), IoError::from_errno(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return std::unexpected(DatError::path_error(path.string(), IoError::from_errno(err)));
  }
  ZepReader reader(fd, static_cast<std::uint64_t>(st.st_size));
  QM_CHECK(reader.load());
  return reader;
}

ZepReader::ZepReader(ZepReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      file_length_(other.file_length_),
      header_(other.header_),
      namespaces_(std::move(other.namespaces_)),
      entries_(std::move(other.entries_)) {}

ZepReader::~ZepReader() {
  if (fd_ >= 0) ::close(fd_);
}

DatStatus ZepReader::pread_exact(void* buffer, std::size_t size, std::uint64_t offset) const {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(DatError::io(IoError::from_errno(errno)));
    }
    if (n == 0) return std::unexpected(DatError::io(IoError::end_of_data()));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

DatStatus ZepReader::load() {
  if (file_length_ < ZepHeader::kSize) {
    return std::unexpected(DatError::corruption(
        fmt::format("archive is {} bytes long, shorter than its {}-byte header", file_length_, ZepHeader::kSize)));
  }
  std::array<std::uint8_t, ZepHeader::kSize> raw{};
  QM_CHECK(pread_exact(raw.data(), raw.size(), 0));
  if (!std::equal(kZepMagic.begin(), kZepMagic.end(), raw.begin())) {
    return std::unexpected(DatError::invalid_magic(
        fmt::format("expected ZEP archive magic 5A 45 50 00, found {:02X} {:02X} {:02X} {:02X}", raw[0], raw[1], raw[2],
                    raw[3])));
  }
  ByteReader r({raw.data() + 4, raw.size() - 4});
  header_.version = *r.u32();
  header_.entry_count = *r.u32();
  header_.index_offset = *r.u64();
  header_.namespace_table_size = *r.u32();
  if (header_.version != kZepVersion) return std::unexpected(DatError::unsupported_version(header_.version));
  if (header_.index_offset == 0) {
    return std::unexpected(DatError::corruption("archive was never finished (its index offset is 0)"));
  }
  // Sizes are checked against the file before anything is allocated for them.
  const std::uint64_t index_bytes = std::uint64_t{header_.entry_count} * ZepIndexEntry::kSize;
  if (header_.index_offset > file_length_ || index_bytes > file_length_ - header_.index_offset) {
    return std::unexpected(DatError::corruption(fmt::format(
        "index of {} entries at offset {} runs past the end of the {}-byte archive", header_.entry_count,
        header_.index_offset, file_length_)));
  }
  if (header_.namespace_table_size < 4 || header_.namespace_table_size > header_.index_offset ||
      header_.index_offset - header_.namespace_table_size < ZepHeader::kSize) {
    return std::unexpected(DatError::corruption(
        fmt::format("namespace table size {} does not fit before the index at offset {}", header_.namespace_table_size,
                    header_.index_offset)));
  }
  std::vector<std::uint8_t> table(header_.namespace_table_size);
  QM_CHECK(pread_exact(table.data(), table.size(), header_.index_offset - header_.namespace_table_size));
  ByteReader t(table);
  const std::uint32_t ns_count = *t.u32();
  if (std::uint64_t{ns_count} * ZepNamespaceRecord::kSize != t.remaining()) {
    return std::unexpected(DatError::corruption(fmt::format(
        "namespace table of {} bytes cannot hold the {} records it announces", table.size(), ns_count)));
  }
  namespaces_.reserve(ns_count);
  for (std::uint32_t i = 0; i < ns_count; ++i) {
    ZepNamespaceRecord rec;
    rec.ns = read_label(t);
    rec.first_entry = *t.u32();
    rec.entry_count = *t.u32();
    namespaces_.push_back(rec);
  }

  std::vector<std::uint8_t> index(static_cast<std::size_t>(index_bytes));
  QM_CHECK(pread_exact(index.data(), index.size(), header_.index_offset));
  ByteReader x(index);
  entries_.reserve(header_.entry_count);
  for (std::uint32_t i = 0; i < header_.entry_count; ++i) {
    ZepIndexEntry e;
    e.ns = read_label(x);
    e.file_id = *x.u32();
    e.file_type = *x.u32();
    e.offset = *x.u64();
    e.uncompressed_size = *x.u32();
    e.stored_size = *x.u32();
    e.flags = *x.u8();
    auto reserved = *x.take(3);
    std::copy(reserved.begin(), reserved.end(), e.reserved.begin());
    entries_.push_back(e);
  }
  return {};
}

const ZepIndexEntry* ZepReader::find(std::string_view ns, std::uint32_t file_id) const {
  auto label = ResourceNamespace::create(ns);
  if (!label) return nullptr;
  auto it = std::lower_bound(entries_.begin(), entries_.end(), std::pair{*label, file_id},
                             [](const ZepIndexEntry& e, const std::pair<ResourceNamespace, std::uint32_t>& key) {
                               if (e.ns != key.first) return e.ns < key.first;
                               return e.file_id < key.second;
                             });
  if (it == entries_.end() || it->ns != *label || it->file_id != file_id) return nullptr;
  return &*it;
}

DatResult<std::vector<std::uint8_t>> ZepReader::read_stored(const ZepIndexEntry& entry) const {
  if (entry.offset > file_length_ || entry.stored_size > file_length_ - entry.offset) {
    return std::unexpected(DatError::corruption(fmt::format(
        "entry {}:{:08X} claims {} bytes at offset {}, past the end of the archive", entry.ns.label(), entry.file_id,
        entry.stored_size, entry.offset)));
  }
  std::vector<std::uint8_t> bytes(entry.stored_size);
  QM_CHECK(pread_exact(bytes.data(), bytes.size(), entry.offset));
  return bytes;
}

DatResult<std::vector<std::uint8_t>> ZepReader::read(const ZepIndexEntry& entry) const {
  auto stored = read_stored(entry);
  if (!stored || !entry.compressed()) return stored;
  return decode_zep_frame(*stored, entry.uncompressed_size, entry.file_id);
}

DatResult<std::vector<std::uint8_t>> decode_zep_frame(std::span<const std::uint8_t> frame, std::uint32_t size,
                                                      std::uint32_t file_id) {
  // A frame that states its content size must agree before we allocate for it.
  const unsigned long long stated = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (stated == ZSTD_CONTENTSIZE_ERROR || (stated != ZSTD_CONTENTSIZE_UNKNOWN && stated != size)) {
    return std::unexpected(DatError::decompression_failed(file_id));
  }
  std::vector<std::uint8_t> out;
  if (stated != ZSTD_CONTENTSIZE_UNKNOWN) {
    out.resize(size);
    const std::size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
    if (ZSTD_isError(n) || n != size) return std::unexpected(DatError::decompression_failed(file_id));
    return out;
  }
  // No stated size: the index's size is only a claim, so grow the output as the frame delivers.
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!dctx) return std::unexpected(DatError::decompression_failed(file_id));
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  std::size_t produced = 0;
  for (;;) {
    if (produced == out.size()) {
      if (out.size() == size) {
        // Full: the frame must end here, without more output.
        std::uint8_t probe = 0;
        ZSTD_outBuffer extra{&probe, 1, 0};
        const std::size_t rc = ZSTD_decompressStream(dctx.get(), &extra, &in);
        if (ZSTD_isError(rc) || extra.pos != 0 || rc != 0 || in.pos != in.size) {
          return std::unexpected(DatError::decompression_failed(file_id));
        }
        return out;
      }
      out.resize(std::min<std::size_t>(size, std::max<std::size_t>(out.size() * 2, 64 * 1024)));
    }
    ZSTD_outBuffer buf{out.data(), out.size(), produced};
    const std::size_t rc = ZSTD_decompressStream(dctx.get(), &buf, &in);
    if (ZSTD_isError(rc)) return std::unexpected(DatError::decompression_failed(file_id));
    const bool progressed = buf.pos != produced;
    produced = buf.pos;
    if (rc == 0) {
      if (produced != size || in.pos != in.size) return std::unexpected(DatError::decompression_failed(file_id));
      out.resize(produced);
      return out;
    }
    if (!progressed && in.pos == in.size && produced < out.size()) {
      return std::unexpected(DatError::decompression_failed(file_id));  // frame cut short
    }
  }
}

}  // namespace qm
