// SequentialOutput: a file written front to back, in large blocks handed to an I/O thread.
//
// An archive of a few GB is written once and not read back by the writer. Through the page cache,
// every block of it costs a copy into freshly allocated pages (on virtual machines whose freed
// memory goes back to the host, touching those pages is the dominant cost) and later a writeback.
// Where the file system allows it, whole blocks therefore go to the file with direct I/O from
// reused aligned buffers, on a thread of their own so that the device's time overlaps the
// compression; the head written at creation, the last partial block and the final head go through
// the page cache as usual.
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
  // Creates or truncates the file (permission bits 0666 before the umask) and writes `head` at its
  // start at once, so that a file that cannot take even those bytes fails here; they count as the
  // first bytes appended. Auto uses direct I/O where the file is a regular file on a file system
  // that takes it.
  static DatResult<SequentialOutput> create(const std::filesystem::path& path, std::span<const std::uint8_t> head,
                                            Mode mode = Mode::Auto);

  SequentialOutput(SequentialOutput&&) noexcept;
  SequentialOutput& operator=(SequentialOutput&&) noexcept;
  // Without finish(): writes what is still buffered and closes the file, dropping any error; the
  // head stays the one create() wrote.
  ~SequentialOutput();

  // Appends at the end. An error of an earlier block's write may surface here; once one failed,
  // every later call fails with it.
  DatStatus append(std::span<const std::uint8_t> bytes);
  // Writes everything appended, then `head` over the first bytes (the final header), and closes.
  // REQUIRES: head no longer than the head given to create().
  // A head that cannot be written (here or in create()) is DatError::write: the file can then be
  // neither begun nor finished. Other failures are I/O errors.
  DatStatus finish(std::span<const std::uint8_t> head);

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
