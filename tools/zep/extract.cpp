// zep extract: label-to-directory mapping that cannot climb, and writes relative to open directory handles.
#include "tools/zep/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "tools/zep/archive.h"
#include "tools/zep/payload_stream.h"
#include "tools/zep/text.h"

namespace qm::zep {

namespace {

constexpr std::string_view kCommand = "extract";

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes now and reports the result (a delayed write error surfaces here).
  DatStatus close() {
    const int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0) return std::unexpected(DatError::io(IoError::from_errno(errno)));
    return {};
  }

 private:
  int fd_ = -1;
};

std::string errno_text(int err) { return IoError::from_errno(err).text; }

// Creates (when missing) and opens one directory below `parent`, refusing symbolic links.
DatResult<Fd> enter_directory(int parent, const std::string& name) {
  if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
    return std::unexpected(DatError::io(IoError::from_errno(errno)));
  }
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(DatError::io(IoError::from_errno(errno)));
  return Fd(fd);
}

DatResult<Fd> enter_label(int root, const std::vector<std::string>& names) {
  Fd current(::dup(root));
  if (!current.valid()) return std::unexpected(DatError::io(IoError::from_errno(errno)));
  for (const auto& name : names) {
    auto next = enter_directory(current.get(), name);
    if (!next) return std::unexpected(std::move(next.error()));
    current = std::move(*next);
  }
  return current;
}

DatStatus write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(DatError::io(IoError::from_errno(errno)));
    }
    if (n == 0) return std::unexpected(DatError::io(IoError::write_zero()));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

DatStatus extract_entry(const PositionedFile& file, const ZepIndexEntry& entry, PayloadDecoder& decoder, int dir,
                        const std::string& name) {
  Fd out(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out.valid()) return std::unexpected(DatError::io(IoError::from_errno(errno)));
  auto done = for_each_payload_chunk(file, entry, decoder, [&](std::span<const std::uint8_t> chunk) {
    return write_all(out.get(), chunk);
  });
  if (done) done = out.close();
  if (!done) {
    out.reset();
    ::unlinkat(dir, name.c_str(), 0);
  }
  return done;
}

}  // namespace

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
  std::filesystem::create_directories(dir, ec);
  Fd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) {
    print_failure(err, kCommand, dir, "cannot open the output directory: " + errno_text(errno));
    return kExitDamaged;
  }

  PayloadDecoder decoder;
  std::uint64_t written = 0;
  std::uint64_t failed = 0;
  // Entries come grouped by namespace, so one directory handle serves a whole group.
  std::optional<ResourceNamespace> open_ns;
  Fd ns_dir;
  std::string ns_problem;  // why the current group cannot be written, or empty
  for (const auto& entry : archive->reader.entries()) {
    const std::string key = entry_key(entry.ns, entry.file_id);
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
    if (!ns_problem.empty()) {
      print_failure(err, kCommand, path, fmt::format("skipped {}: {}", key, ns_problem));
      ++failed;
      continue;
    }
    const std::string name = fmt::format("0x{:08X}.bin", entry.file_id);
    if (auto done = extract_entry(archive->file, entry, decoder, ns_dir.get(), name); !done) {
      print_failure(err, kCommand, path, fmt::format("skipped {}: {}", key, done.error().message()));
      ++failed;
      continue;
    }
    ++written;
  }
  fmt::print(out, "Extracted {} of {} entries to {}\n", written, written + failed, quoted_path(dir));
  return failed == 0 ? kExitOk : kExitDamaged;
}

}  // namespace qm::zep
