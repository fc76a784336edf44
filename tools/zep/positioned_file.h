// PositionedFile: a read-only file handle that reads at absolute offsets and keeps no shared position.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "dat/error.h"

namespace qm::zep {

class PositionedFile {
 public:
  static DatResult<PositionedFile> open(const std::filesystem::path& path);

  PositionedFile(PositionedFile&& other) noexcept;
  PositionedFile& operator=(PositionedFile&& other) noexcept;
  PositionedFile(const PositionedFile&) = delete;
  PositionedFile& operator=(const PositionedFile&) = delete;
  ~PositionedFile();

  std::uint64_t length() const { return length_; }
  // Fills `out` from `offset`; a file that ends first is an end-of-data error.
  DatStatus read_at(std::span<std::uint8_t> out, std::uint64_t offset) const;

 private:
  PositionedFile(int fd, std::uint64_t length) : fd_(fd), length_(length) {}

  int fd_ = -1;
  std::uint64_t length_ = 0;
};

}  // namespace qm::zep
