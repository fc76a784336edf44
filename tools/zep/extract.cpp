// zep extract: label-to-directory mapping that cannot climb, and writes relative to open directory handles.
#include "tools/zep/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/file_io.h"

#include "tools/zep/archive.h"
#include "tools/zep/text.h"

namespace qm::zep {

namespace {

constexpr std::string_view kCommand = "extract";

// Turns an errno value into the text IoError gives for it.
std::string errno_text(int err) { return IoError::from_errno(err).text; }

// Creates (when missing) and opens one directory below `parent`, refusing symbolic links.
DatResult<UniqueFd> enter_directory(int parent, const std::string& name) {
  // EEXIST is accepted even when the existing name is not a directory. The openat below then
  // refuses anything that is not a real directory.
  if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
    return std::unexpected(DatError::io(IoError::from_errno(errno)));
  }
  // O_DIRECTORY with O_NOFOLLOW refuses a symbolic link placed where a label directory should be.
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(DatError::io(IoError::from_errno(errno)));
  return UniqueFd(fd);
}

DatResult<UniqueFd> enter_label(int root, const std::vector<std::string>& names) {
  // Works on a duplicate of root, so the loop can replace current without closing the caller's
  // handle.
  UniqueFd current(::dup(root));
  if (!current.valid()) return std::unexpected(DatError::io(IoError::from_errno(errno)));
  for (const auto& name : names) {
    auto next = enter_directory(current.get(), name);
    if (!next) return std::unexpected(std::move(next.error()));
    current = std::move(*next);
  }
  return current;
}

DatStatus extract_entry(const ZepReader& reader, const ZepIndexEntry& entry, ZepFrameDecoder& decoder, int dir,
                        const std::string& name) {
  // O_TRUNC replaces the file from an earlier extraction, and O_NOFOLLOW refuses a symbolic link
  // at the file's name.
  UniqueFd out(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out.valid()) return std::unexpected(DatError::io(IoError::from_errno(errno)));
  std::uint64_t written = 0;
  auto done = for_each_payload_chunk(reader, entry, decoder, [&](std::span<const std::uint8_t> chunk) -> DatStatus {
    // Each chunk is written at the running offset, so chunks land in the order they are decoded.
    if (auto ok = write_full_at(out.get(), chunk, written); !ok) {
      return std::unexpected(DatError::io(write_failure_error(ok.error())));
    }
    written += chunk.size();
    return {};
  });
  // Closing reports a delayed write error.
  if (done) {
    if (const int err = out.close(); err != 0) done = std::unexpected(DatError::io(IoError::from_errno(err)));
  }
  // A failure in decoding, writing or closing removes the partial file, so no truncated payload is
  // left behind.
  if (!done) {
    out.reset();
    ::unlinkat(dir, name.c_str(), 0);
  }
  return done;
}

}  // namespace

// Splits the label at '/', e.g. "eor/portal" into {"eor", "portal"}. It refuses empty parts (from
// a leading, trailing or doubled slash) and "." or "..", so the path cannot leave the output
// directory.
std::optional<std::vector<std::string>> label_directories(std::string_view label) {
  std::vector<std::string> names;
  if (label.empty()) return std::nullopt;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = label.find('/', start);
    const std::string_view part = label.substr(start, slash == std::string_view::npos ? label.npos : slash - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    names.emplace_back(part);
    if (slash == std::string_view::npos) return names;
    start = slash + 1;
  }
}

int run_extract(const std::filesystem::path& path, const std::filesystem::path& dir, std::FILE* out,
                std::FILE* err) {
  auto archive = open_archive(path);
  if (!archive) {
    print_failure(err, kCommand, path, archive.error().message());
    return kExitDamaged;
  }
  std::error_code ec;
  // A failure here is left to the open below, which reports it.
  std::filesystem::create_directories(dir, ec);
  UniqueFd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) {
    print_failure(err, kCommand, dir, "cannot open the output directory: " + errno_text(errno));
    return kExitDamaged;
  }

  ZepFrameDecoder decoder;
  std::uint64_t written = 0;
  std::uint64_t failed = 0;
  // Entries come grouped by namespace, so one directory handle serves a whole group.
  std::optional<ResourceNamespace> open_ns;
  UniqueFd ns_dir;
  std::string ns_problem;  // why the current group cannot be written, or empty
  for (const auto& entry : archive->reader.entries()) {
    const std::string key = entry_key(entry.ns, entry.file_id);
    // A new namespace drops the previous handle and problem. If one namespace's entries are not
    // contiguous, its directory is simply entered again.
    if (!open_ns || *open_ns != entry.ns) {
      open_ns = entry.ns;
      ns_dir.reset();
      ns_problem.clear();
      const auto names = label_directories(entry.ns.label());
      if (!names) {
        ns_problem = "its namespace label would leave the output directory";
      } else if (auto entered = enter_label(root.get(), *names)) {
        ns_dir = std::move(*entered);
      } else {
        ns_problem = "cannot create its directory: " + entered.error().message();
      }
    }
    // A namespace problem skips every entry in that group, and each one is counted as failed.
    if (!ns_problem.empty()) {
      print_failure(err, kCommand, path, fmt::format("skipped {}: {}", key, ns_problem));
      ++failed;
      continue;
    }
    // For example, id 0x06000001 becomes the file 0x06000001.bin.
    const std::string name = fmt::format("0x{:08X}.bin", entry.file_id);
    if (auto done = extract_entry(archive->reader, entry, decoder, ns_dir.get(), name); !done) {
      print_failure(err, kCommand, path, fmt::format("skipped {}: {}", key, done.error().message()));
      ++failed;
      continue;
    }
    ++written;
  }
  // written + failed counts every entry in the index.
  fmt::print(out, "Extracted {} of {} entries to {}\n", written, written + failed, quoted_path(dir));
  // Any skipped entry gives the damaged exit status, even though the other entries were written.
  return failed == 0 ? kExitOk : kExitDamaged;
}

}  // namespace qm::zep
