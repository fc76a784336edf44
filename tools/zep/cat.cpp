// zep cat: finds one entry by namespace and id and streams its decoded payload.
#include "tools/zep/cat.h"

#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "dat/namespace.h"
#include "tools/zep/archive.h"
#include "tools/zep/text.h"

namespace qm::zep {

// Splitting at the last colon lets labels hold colons, so "a:b:10" gives label "a:b" and id 0x10.
// The label is accepted only if ResourceNamespace::create accepts it.
std::optional<EntryRef> parse_entry_ref(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view ns = text.substr(0, colon);
  std::string_view id = text.substr(colon + 1);
  if (!ResourceNamespace::create(ns)) return std::nullopt;
  // The prefix is dropped only when a digit could follow it. A bare "0x" is kept, from_chars then
  // stops at 'x', and the end check rejects it.
  if (id.size() > 2 && id[0] == '0' && (id[1] == 'x' || id[1] == 'X')) id.remove_prefix(2);
  // At most 8 hex digits, so the value always fits in 32 bits.
  if (id.empty() || id.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value, 16);
  if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
  return EntryRef{std::string(ns), value};
}

int run_cat(const std::filesystem::path& path, const EntryRef& ref, std::FILE* out, std::FILE* err) {
  constexpr std::string_view kCommand = "cat";
  auto archive = open_archive(path);
  if (!archive) {
    print_failure(err, kCommand, path, archive.error().message());
    return kExitDamaged;
  }
  const ZepIndexEntry* entry = archive->reader.find(ref.ns, ref.file_id);
  if (entry == nullptr) {
    print_failure(err, kCommand, path,
                  fmt::format("no entry {}:0x{:08X}", display_label(ref.ns), ref.file_id));
    return kExitDamaged;
  }
  // Marks a failure to write standard output, as opposed to a damaged payload, so the message gets
  // its own prefix.
  bool write_failed = false;
  ZepFrameDecoder decoder;
  auto done = for_each_payload_chunk(archive->reader, *entry, decoder, [&](std::span<const std::uint8_t> chunk) -> DatStatus {
    if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) {
      write_failed = true;
      // Returning an error stops the streaming at the first short write. EIO stands in when fwrite
      // left errno at 0.
      return std::unexpected(DatError::io(IoError::from_errno(errno != 0 ? errno : EIO)));
    }
    return {};
  });
  // Flushing only after a complete stream catches buffered bytes that fail to reach the output
  // only at this point.
  if (done && std::fflush(out) != 0) {
    write_failed = true;
    done = std::unexpected(DatError::io(IoError::from_errno(errno != 0 ? errno : EIO)));
  }
  if (!done) {
    print_failure(err, kCommand, path,
                  write_failed ? "cannot write the payload: " + done.error().message() : done.error().message());
    return kExitDamaged;
  }
  return kExitOk;
}

}  // namespace qm::zep
