// Display and diagnostic forms of DatError.
#include "dat/error.h"

#include <cstring>

#include <fmt/format.h>

namespace qm {

IoError IoError::from_errno(int err) {
  // The kind is "Os" for every code, and the text pairs the system message with the number, for
  // example "(os error 2)" after the message for code 2.
  return {"Os", fmt::format("{} (os error {})", std::strerror(err), err), err};
}

std::string IoError::diagnostic() const {
  // When a code is set, the message is rebuilt from strerror and the stored text is not used;
  // other errors show their kind and quoted text.
  if (code != 0) return fmt::format("Os {{ code: {}, message: {} }}", code, debug_quoted(std::strerror(code)));
  return fmt::format("Custom {{ kind: {}, error: {} }}", kind, debug_quoted(text));
}

DatError DatError::io(IoError e) {
  // Each factory sets only the fields its kind uses, and the rest keep their defaults: id 0, empty
  // text, an empty IoError and no record error.
  DatError d(Kind::Io);
  d.io_ = std::move(e);
  return d;
}
DatError DatError::bin_read(RecordError e) {
  DatError d(Kind::BinRead);
  d.record_ = std::move(e);
  return d;
}
DatError DatError::write(IoError e) {
  DatError d(Kind::Write);
  d.io_ = std::move(e);
  return d;
}
DatError DatError::not_found(std::uint32_t id) {
  DatError d(Kind::NotFound);
  d.id_ = id;
  return d;
}
DatError DatError::duplicate_id(std::uint32_t id) {
  DatError d(Kind::DuplicateId);
  d.id_ = id;
  return d;
}
DatError DatError::duplicate_namespaced_id(std::string ns, std::uint32_t id) {
  DatError d(Kind::DuplicateNamespacedId);
  // The namespace label shares text_ with the message text and paths of other kinds.
  d.text_ = std::move(ns);
  d.id_ = id;
  return d;
}
DatError DatError::invalid_magic(std::string text) {
  DatError d(Kind::InvalidMagic);
  d.text_ = std::move(text);
  return d;
}
DatError DatError::unsupported_version(std::uint32_t version) {
  DatError d(Kind::UnsupportedVersion);
  // The version is kept in id_, so id() returns the version for this kind.
  d.id_ = version;
  return d;
}
DatError DatError::invalid_namespace(std::string text) {
  DatError d(Kind::InvalidNamespace);
  d.text_ = std::move(text);
  return d;
}
DatError DatError::corruption(std::string text) {
  DatError d(Kind::Corruption);
  d.text_ = std::move(text);
  return d;
}
DatError DatError::decompression_failed(std::uint32_t id) {
  DatError d(Kind::DecompressionFailed);
  d.id_ = id;
  return d;
}
DatError DatError::path_error(std::string path, IoError e) {
  DatError d(Kind::PathError);
  // The only kind that carries both a text (the path) and an IoError.
  d.text_ = std::move(path);
  d.io_ = std::move(e);
  return d;
}
DatError DatError::other(std::string text) {
  DatError d(Kind::Other);
  d.text_ = std::move(text);
  return d;
}

// Ids print as eight uppercase hex digits, so id 0x01000001 gives "File ID 01000001 not found in
// provider"; the version prints in decimal. The return after the switch is reached only for a
// value outside the enumerators.
std::string DatError::message() const {
  switch (kind_) {
    case Kind::Io: return "IO error: " + io_.text;
    // Only bin_read creates Kind::BinRead and it always sets record_, so the dereference holds for
    // this kind.
    case Kind::BinRead: return "Binary read error: " + record_->to_string();
    // Worded as the record errors that write failures were once reported as, so the output stays the same.
    case Kind::Write: return "Binary read error: " + io_.text;
    case Kind::NotFound: return fmt::format("File ID {:08X} not found in provider", id_);
    case Kind::DuplicateId: return fmt::format("Duplicate File ID {:08X} detected", id_);
    case Kind::DuplicateNamespacedId: return fmt::format("Duplicate namespaced file {}:{:08X} detected", text_, id_);
    case Kind::InvalidMagic: return "Invalid magic for format: " + text_;
    case Kind::UnsupportedVersion: return fmt::format("Unsupported version: {}", id_);
    case Kind::InvalidNamespace: return "Invalid namespace: " + text_;
    case Kind::Corruption: return "Corruption detected: " + text_;
    case Kind::DecompressionFailed: return fmt::format("Failed to recover compressed file {:08X}", id_);
    case Kind::PathError: return "Failed to open file at " + text_ + ": " + io_.text;
    case Kind::Other: return "Other error: " + text_;
  }
  return {};
}

// Unlike message(), ids print here in decimal, so NotFound(16777217) is the same id as 01000001
// above, and strings pass through debug_quoted.
std::string DatError::diagnostic() const {
  switch (kind_) {
    case Kind::Io: return fmt::format("Io({})", io_.diagnostic());
    case Kind::BinRead: return fmt::format("BinRead({})", debug_quoted(record_->to_string()));
    // Write keeps the BinRead name here too, matching the wording of message().
    case Kind::Write: return fmt::format("BinRead({})", debug_quoted(io_.text));
    case Kind::NotFound: return fmt::format("NotFound({})", id_);
    case Kind::DuplicateId: return fmt::format("DuplicateId({})", id_);
    case Kind::DuplicateNamespacedId:
      return fmt::format("DuplicateNamespacedId {{ namespace: {}, file_id: {} }}", debug_quoted(text_), id_);
    case Kind::InvalidMagic: return fmt::format("InvalidMagic({})", debug_quoted(text_));
    case Kind::UnsupportedVersion: return fmt::format("UnsupportedVersion({})", id_);
    case Kind::InvalidNamespace: return fmt::format("InvalidNamespace({})", debug_quoted(text_));
    case Kind::Corruption: return fmt::format("Corruption({})", debug_quoted(text_));
    case Kind::DecompressionFailed: return fmt::format("DecompressionFailed({})", id_);
    case Kind::PathError: return fmt::format("PathError {{ path: {}, source: {} }}", debug_quoted(text_), io_.diagnostic());
    case Kind::Other: return fmt::format("Other({})", debug_quoted(text_));
  }
  return {};
}

DatStatus full_read_status(std::expected<std::size_t, int> got, std::size_t wanted) {
  // An error carries an errno. A count short of `wanted` becomes the end-of-data error, including
  // zero bytes at end of file, so callers see one error for both cases.
  if (!got) return std::unexpected(DatError::io(IoError::from_errno(got.error())));
  if (*got != wanted) return std::unexpected(DatError::io(IoError::end_of_data()));
  return {};
}

IoError write_failure_error(const WriteFailure& failure) {
  // An errno of 0 means the write stopped without an operating-system error, which is reported as
  // WriteZero.
  return failure.error != 0 ? IoError::from_errno(failure.error) : IoError::write_zero();
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  // Iterating as unsigned char keeps bytes of 0x80 and above out of the control-character test, so
  // they are copied unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace qm
