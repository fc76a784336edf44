// SequentialOutput: a file written front to back, in large blocks handed to an I/O thread.
//
// An archive of a few GB is written once and not read back by the writer. Through the page cache,
// every block of it costs a copy into freshly allocated pages (on virtual machines whose freed
// memory goes back to the host, touching those pages is the dominant cost) and later a writeback.
// Where the file system allows it, whole blocks therefore go to the file with direct I/O from
// reused aligned buffers, on a thread of their own so that the device's time overlaps the
// compression; the last partial block and later rewrites go through the page cache as usual.
// File systems without direct I/O get the same blocks as ordinary writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "dat/error.h"

namespace qm {

class SequentialOutput {
 public:
  enum class Mode { Auto, Buffered };
  // Creates or truncates the file (permission bits 0666 before the umask). Auto uses direct I/O
  // where the file is a regular file on a file system that takes it.
  static DatResult<SequentialOutput> create(const std::filesystem::path& path, Mode mode = Mode::Auto);

  SequentialOutput(SequentialOutput&&) noexcept;
  SequentialOutput& operator=(SequentialOutput&&) noexcept;
  // Writes what is still buffered and closes the file, dropping any error: call close() to see it.
  ~SequentialOutput();

  // Appends at the end. An error of an earlier block's write may surface here; once one failed,
  // every later call fails with it.
  DatStatus append(std::span<const std::uint8_t> bytes);
  // Writes everything appended so far to the file.
  DatStatus flush();
  // Overwrites bytes already appended (and flushed), e.g. a header at offset 0.
  DatStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Flushes and closes the file.
  DatStatus close();

  std::uint64_t position() const;
  bool is_open() const;
  // Whether whole blocks go to the file with direct I/O (for tests and diagnostics).
  bool direct() const;

 private:
  struct State;
  explicit SequentialOutput(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qm
