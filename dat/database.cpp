// Opening a DAT file: its header and directory, and the payloads of its files by id.
#include "dat/database.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "common/byte_reader.h"
#include "common/file_io.h"
#include "common/try.h"
#include "dat/lrs.h"

namespace qm {

namespace {

// Pairs each field's name, which goes into the error context, with the DatHeader member it fills,
// so one loop can read all the leading fields.
struct HeaderField {
  const char* name;
  std::uint32_t DatHeader::*member;
};

}  // namespace

DatResult<DatDatabase> DatDatabase::open(const std::filesystem::path& path) {
  auto fd = UniqueFd::open(path, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::unexpected(DatError::path_error(path.string(), IoError::from_errno(fd.error())));
  auto st = file_status(fd->get());
  if (!st) return std::unexpected(DatError::io(IoError::from_errno(st.error())));
  if (S_ISDIR(st->st_mode)) return std::unexpected(DatError::path_error(path.string(), IoError::from_errno(EISDIR)));
  // The length from fstat bounds every chain read that follows, including the directory walk.
  DatDatabase db(std::move(*fd), static_cast<std::uint64_t>(st->st_size));
  QM_CHECK(db.read_header());
  // The chains are built only after the header is read, because they take their block size from
  // it; the directory is then read through them, starting at root_offset.
  db.chains_ = BlockChains(db.fd_.get(), db.file_length_, db.header_.block_size);
  DatDirectory directory;
  QM_TRY(directory, read_directory(db.chains_, db.header_.root_offset));
  db.entries_ = std::move(directory.entries);
  db.in_key_order_ = directory.in_key_order;
  return db;
}

DatStatus DatDatabase::read_header() {
  std::array<std::uint8_t, DatHeader::kSize> raw{};
  // A file shorter than 0x140 + 80 bytes gives fewer bytes here, not an error. The reader then
  // fails at the first field that does not fit. For example, a 336-byte file gives 16 bytes: magic
  // through dataset fit, and the error names subset.
  const auto got = read_full_at(fd_.get(), raw, DatHeader::kFileOffset);
  if (!got) return std::unexpected(DatError::io(IoError::from_errno(got.error())));
  ByteReader r({raw.data(), *got});
  // The table is in on-disk order: 15 words (60 bytes), then the 16-byte version string and
  // version_minor, 80 bytes in all.
  static constexpr HeaderField kLeading[] = {
      {"magic", &DatHeader::magic},           {"block_size", &DatHeader::block_size},
      {"file_size", &DatHeader::file_size},   {"dataset", &DatHeader::dataset},
      {"subset", &DatHeader::subset},         {"free_head", &DatHeader::free_head},
      {"free_tail", &DatHeader::free_tail},   {"free_count", &DatHeader::free_count},
      {"root_offset", &DatHeader::root_offset}, {"new_lru", &DatHeader::new_lru},
      {"old_lru", &DatHeader::old_lru},       {"use_lru", &DatHeader::use_lru},
      {"master_map_id", &DatHeader::master_map_id}, {"engine_version", &DatHeader::engine_version},
      {"game_version", &DatHeader::game_version},
  };
  auto fail = [](RecordError e, const char* field) {
    e.add_context(field, "DatHeader");
    return std::unexpected(DatError::bin_read(std::move(e)));
  };
  for (const auto& field : kLeading) {
    auto v = r.u32();
    if (!v) return fail(std::move(v.error()), field.name);
    header_.*field.member = *v;
  }
  auto version = r.take(16);
  if (!version) return fail(std::move(version.error()), "version_string");
  std::copy(version->begin(), version->end(), header_.version_string.begin());
  auto minor = r.u32();
  if (!minor) return fail(std::move(minor.error()), "version_minor");
  header_.version_minor = *minor;
  return {};
}

std::optional<FileIdentity> DatDatabase::identity() const {
  struct stat st {};
  // fstat works on the open descriptor, so the result names the file that was opened, whatever the
  // path points to now.
  if (::fstat(fd_.get(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

DatResult<std::vector<std::uint8_t>> DatDatabase::read_file_data(std::uint32_t offset, std::uint32_t size) const {
  std::vector<std::uint8_t> out;
  // An empty extent makes every block come from the file. The buffer overload checks the size
  // against the file length before it grows `out`.
  QM_CHECK(chains_.read(offset, size, {}, out));
  return out;
}

DatResult<std::vector<std::uint8_t>> DatDatabase::get_file(std::uint32_t id) const {
  const DatFileEntry* entry = find(id);
  if (entry == nullptr) return std::unexpected(DatError::not_found(id));
  auto data = read_file_data(entry->offset, entry->size);
  // Read errors and uncompressed payloads are returned as they are; only a compressed entry is
  // decoded.
  if (!data || !entry->compressed()) return data;
  return decompress_lrs(*data);
}

std::vector<std::uint32_t> DatDatabase::file_ids() const {
  std::vector<std::uint32_t> ids;
  ids.reserve(entries_.size());
  for (const auto& e : entries_) ids.push_back(e.id);
  return ids;
}

const DatFileEntry* DatDatabase::find(std::uint32_t id) const {
  // The binary search relies on entries_ being ascending with one entry per id. An absent id gives
  // null.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                             [](const DatFileEntry& e, std::uint32_t v) { return e.id < v; });
  return it != entries_.end() && it->id == id ? &*it : nullptr;
}

}  // namespace qm
