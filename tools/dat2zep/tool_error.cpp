// Display and diagnostic forms of ToolError.
#include "tools/dat2zep/tool_error.h"

#include <fmt/format.h>

namespace qm {

// Each factory starts from the private constructor and fills only the fields its kind's message
// and diagnostic read; every other field stays empty or zero.
ToolError ToolError::dat_open(const std::filesystem::path& path, std::string message) {
  ToolError e(Kind::DatOpen);
  e.path_ = path.string();
  e.text_ = std::move(message);
  return e;
}
// source_ is set only here, which is why message and diagnostic dereference it only in the DatRead
// case.
ToolError ToolError::dat_read(std::uint32_t id, DatError source) {
  ToolError e(Kind::DatRead);
  e.id_ = id;
  e.source_ = std::move(source);
  return e;
}
ToolError ToolError::zep_write(const std::filesystem::path& path, std::string message) {
  ToolError e(Kind::ZepWrite);
  e.path_ = path.string();
  e.text_ = std::move(message);
  return e;
}
ToolError ToolError::io(IoError error) {
  ToolError e(Kind::Io);
  e.io_ = std::move(error);
  return e;
}
ToolError ToolError::progress(std::string message) {
  ToolError e(Kind::Progress);
  e.text_ = std::move(message);
  return e;
}
ToolError ToolError::validation(std::string message) {
  ToolError e(Kind::Validation);
  e.text_ = std::move(message);
  return e;
}
ToolError ToolError::asset_derivation(std::string message) {
  ToolError e(Kind::AssetDerivation);
  e.text_ = std::move(message);
  return e;
}

std::string ToolError::message() const {
  switch (kind_) {
    case Kind::DatOpen: return fmt::format("Failed to open DAT database at {}: {}", path_, text_);
    // The id is printed as eight uppercase hex digits, so 0x1A shows as "0x0000001A".
    case Kind::DatRead: return fmt::format("Failed to read file 0x{:08X} from DAT: {}", id_, source_->message());
    case Kind::ZepWrite: return fmt::format("Failed to write ZEP archive to {}: {}", path_, text_);
    case Kind::Io: return "Failed to create output directory: " + io_.text;
    case Kind::Progress: return "Progress bar error: " + text_;
    case Kind::Validation: return "Validation error: " + text_;
    case Kind::AssetDerivation: return "Failed to derive required asset: " + text_;
  }
  // Reached only when kind_ holds a value outside the enumerators; the result is then an empty
  // string.
  return {};
}

// Strings are passed through debug_quoted, and the DatRead id is printed in decimal here, so
// 0x01000001 appears as 16777217.
std::string ToolError::diagnostic() const {
  switch (kind_) {
    case Kind::DatOpen: return fmt::format("DatOpen({}, {})", debug_quoted(path_), debug_quoted(text_));
    // The doubled braces are fmt's escape and print as single literal braces around the fields.
    case Kind::DatRead: return fmt::format("DatRead {{ id: {}, source: {} }}", id_, source_->diagnostic());
    case Kind::ZepWrite: return fmt::format("ZepWrite({}, {})", debug_quoted(path_), debug_quoted(text_));
    case Kind::Io: return fmt::format("Io({})", io_.diagnostic());
    case Kind::Progress: return fmt::format("Progress({})", debug_quoted(text_));
    case Kind::Validation: return fmt::format("Validation({})", debug_quoted(text_));
    case Kind::AssetDerivation: return fmt::format("AssetDerivation({})", debug_quoted(text_));
  }
  return {};
}

}  // namespace qm
