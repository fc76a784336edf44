// Shared test fixtures: temporary directories, archives written with ZepStreamWriter, captured output.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "dat/archive/zep_writer.h"

// posix_spawn receives this, so the child zep sees the test's environment.
extern char** environ;

namespace qm::zep::testing {

using qm::testing::TempDir;

// One entry for write_archive; pruned selects add_pruned over add.
struct FixtureEntry {
  std::string ns;
  std::uint32_t id = 0;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> bytes;
  bool pruned = false;
};

// Compresses well: zstd stores it as a frame.
inline std::vector<std::uint8_t> repetitive(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> out(size);
  // The value changes every 16 bytes, cycling through five values from the seed. For seed 1, bytes
  // 0-15 are 1, 16-31 are 2, and so on; bytes 64-79 are 5, then it returns to 1.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + (i / 16) % 5);
  return out;
}

// Does not compress: stored as it is.
inline std::vector<std::uint8_t> noise(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> out(size);
  // An xorshift generator taking the top byte of each step. The same seed always gives the same
  // bytes, so sizes and digests are repeatable.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

inline void write_archive(const std::filesystem::path& path, const std::vector<FixtureEntry>& entries) {
  auto writer = ZepStreamWriter::create(path);
  // A failing ASSERT returns from this helper only; the calling test keeps running.
  ASSERT_TRUE(writer) << writer.error().message();
  for (const auto& e : entries) {
    auto added = e.pruned ? writer->add_pruned(e.ns, e.id, e.type, e.bytes) : writer->add(e.ns, e.id, e.type, e.bytes);
    ASSERT_TRUE(added) << added.error().message();
  }
  // Entries are only complete in the archive after finish.
  auto done = writer->finish();
  ASSERT_TRUE(done) << done.error().message();
}

// Two namespaces plus the kinematics asset; compressed and stored entries, a pruned one, an empty one.
inline std::vector<FixtureEntry> sample_entries() {
  // Not in id or namespace order, and the cell entry has an empty payload.
  return {
      {"eor/portal", 0x02000001, 0x02, repetitive(1000, 7), false},
      {"eor/cell", 0xA9B4FFFF, 0xFE, noise(16, 1), false},
      {"eor/portal", 0x01000001, 0x01, repetitive(3000, 1), true},
      {"eor/portal", 0x0A000003, 0x0A, noise(40, 2), false},
      {"eor/cell", 0xA9B40100, 0xFD, {}, true},
      {"quillmarsh/core", 0x4D4F544B, 0xFFFFFF01, repetitive(200, 3), false},
  };
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  // A file that cannot be opened yields an empty vector.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Raw bytes in host order; at + 4 must lie within b.
inline std::uint32_t get_u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
inline std::uint64_t get_u64(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint64_t v = 0;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}
inline void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
inline void put_u64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

struct Captured {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a command function with its two streams captured in memory.
template <class Fn>
Captured capture(Fn&& fn) {
  // open_memstream sets the buffer and length only as the stream flushes. Both streams are closed
  // before copying, and the buffers are freed with free.
  Captured c;
  char* out_buf = nullptr;
  char* err_buf = nullptr;
  std::size_t out_len = 0, err_len = 0;
  std::FILE* out = ::open_memstream(&out_buf, &out_len);
  std::FILE* err = ::open_memstream(&err_buf, &err_len);
  c.status = fn(out, err);
  std::fclose(out);
  std::fclose(err);
  c.out.assign(out_buf, out_len);
  c.err.assign(err_buf, err_len);
  std::free(out_buf);
  std::free(err_buf);
  return c;
}

// Runs the built `zep` binary; its standard output and error land in files under `scratch`.
inline Captured run_zep(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
  // ZEP_TEST_BINARY runs the suite against another build of zep, e.g. to check that two agree.
  const char* other = std::getenv("ZEP_TEST_BINARY");
  // A path baked in at build time, used unless the environment names another binary.
  const std::string binary = other != nullptr ? other : DAT2ZEP_BINARY_DIR "/tools/zep/zep";
  const std::string out_path = (scratch / "stdout.txt").string();
  const std::string err_path = (scratch / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Each run truncates both files. Stdin comes from /dev/null so the child never waits on the
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The strings live in storage so the argv pointers stay valid through the spawn. argv[0] is the
  // binary path and the list ends with a null.
  std::vector<std::string> storage{binary};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  Captured c;
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
  const int rc = ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << binary << ": " << std::strerror(rc);
    return c;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal reports 128 plus the signal number, as shells do.
  c.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The files are read only after waitpid, when the child has finished writing.
  const auto out = read_bytes(out_path);
  const auto err = read_bytes(err_path);
  c.out.assign(out.begin(), out.end());
  c.err.assign(err.begin(), err.end());
  return c;
}

}  // namespace qm::zep::testing
