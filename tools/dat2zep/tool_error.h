// ToolError: the error type of the conversion driver, with its display and diagnostic forms.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "dat/error.h"

namespace qm {

class ToolError {
 public:
  enum class Kind : std::uint8_t { DatOpen, DatRead, ZepWrite, Io, Progress, Validation, AssetDerivation };

  static ToolError dat_open(const std::filesystem::path& path, std::string message);
  static ToolError dat_read(std::uint32_t id, DatError source);
  static ToolError zep_write(const std::filesystem::path& path, std::string message);
  static ToolError io(IoError error);
  static ToolError progress(std::string message);
  static ToolError validation(std::string message);
  static ToolError asset_derivation(std::string message);

  Kind kind() const { return kind_; }
  // For example "Failed to read file 0x01000001 from DAT: IO error: failed to fill whole buffer".
  std::string message() const;
  // For example Validation("dat2zep requires at least one DAT input"); printed when the error ends the program.
  std::string diagnostic() const;

 private:
  explicit ToolError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string path_;
  std::string text_;
  std::uint32_t id_ = 0;
  std::optional<DatError> source_;
  IoError io_;
};

using ToolStatus = std::expected<void, ToolError>;

}  // namespace qm
