// DatError: the one error type of the DAT library and the archive writer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <string>

#include "common/file_io.h"
#include "common/record_error.h"

namespace qm {

// An operating-system I/O failure: its text, and a short kind name for the diagnostic form.
struct IoError {
  std::string kind;  // "UnexpectedEof", "WriteZero", or the errno name for an operating-system error
  std::string text;
  int code = 0;  // errno, 0 when the error is not the operating system's

  static IoError from_errno(int err);
  static IoError end_of_data() { return {"UnexpectedEof", std::string(kEndOfData), 0}; }
  static IoError write_zero() { return {"WriteZero", "failed to write whole buffer", 0}; }
  std::string diagnostic() const;
  friend bool operator==(const IoError&, const IoError&) = default;
};

class DatError {
 public:
  enum class Kind : std::uint8_t {
    Io,
    BinRead,
    Write,  // the archive's bytes could not be written
    NotFound,
    DuplicateId,
    DuplicateNamespacedId,
    InvalidMagic,
    UnsupportedVersion,
    InvalidNamespace,
    Corruption,
    DecompressionFailed,
    PathError,
    Other,
  };

  static DatError io(IoError e);
  static DatError bin_read(RecordError e);
  static DatError write(IoError e);
  static DatError not_found(std::uint32_t id);
  static DatError duplicate_id(std::uint32_t id);
  static DatError duplicate_namespaced_id(std::string ns, std::uint32_t id);
  static DatError invalid_magic(std::string text);
  static DatError unsupported_version(std::uint32_t version);
  static DatError invalid_namespace(std::string text);
  static DatError corruption(std::string text);
  static DatError decompression_failed(std::uint32_t id);
  static DatError path_error(std::string path, IoError e);
  static DatError other(std::string text);

  Kind kind() const { return kind_; }
  std::uint32_t id() const { return id_; }
  const std::string& text() const { return text_; }
  const IoError& io_error() const { return io_; }
  const RecordError* record_error() const { return record_ ? &*record_ : nullptr; }

  // The display text, for example "File ID 01000001 not found in provider".
  std::string message() const;
  // Variant name and fields, for example NotFound(16777217).
  std::string diagnostic() const;

 private:
  explicit DatError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::uint32_t id_ = 0;
  std::string text_;  // message text, namespace label or path, by variant
  IoError io_;
  std::optional<RecordError> record_;
};

template <class T>
using DatResult = std::expected<T, DatError>;
using DatStatus = std::expected<void, DatError>;

// The outcome of a common/file_io read of `wanted` bytes: the file ending first is the end-of-data error.
DatStatus full_read_status(std::expected<std::size_t, int> got, std::size_t wanted);
// A write that stopped early, as an I/O error ("failed to write whole buffer" when a write took nothing).
IoError write_failure_error(const WriteFailure& failure);

// A string in double quotes with backslash escapes for quotes, backslashes and control characters.
std::string debug_quoted(std::string_view s);

}  // namespace qm
