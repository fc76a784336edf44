// The failure value of every record reader and writer, with the field contexts added on the way out.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {

inline constexpr std::string_view kEndOfData = "failed to fill whole buffer";

class RecordError {
 public:
  enum class Kind : std::uint8_t { EndOfData, Custom };

  // The input ended inside a field that starts at `position` of the stream being read.
  static RecordError end_of_data(std::uint64_t position) { return RecordError(Kind::EndOfData, std::string(kEndOfData), position); }
  // A message tied to the stream position where it arose.
  static RecordError custom(std::string message, std::uint64_t position) {
    return RecordError(Kind::Custom, std::move(message), position);
  }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::uint64_t position() const { return position_; }
  // Innermost first.
  const std::vector<std::string>& contexts() const { return contexts_; }
  bool is_end_of_data() const { return kind_ == Kind::EndOfData; }

  RecordError& add_context(std::string_view field, std::string_view record);

  // The message (with " at 0x<pos>" for a custom error; end of data is shown without its position, as
  // it always was), then one line per context, innermost first.
  std::string to_string() const;

  friend bool operator==(const RecordError&, const RecordError&) = default;

 private:
  RecordError(Kind kind, std::string message, std::uint64_t position)
      : kind_(kind), message_(std::move(message)), position_(position) {}

  Kind kind_;
  std::string message_;
  std::uint64_t position_;
  std::vector<std::string> contexts_;
};

template <class T>
using RecordResult = std::expected<T, RecordError>;
using RecordStatus = std::expected<void, RecordError>;

// Adds "While parsing field '<field>' in <record>" to a failed read of that field.
template <class T>
[[nodiscard]] RecordResult<T> in_field(RecordResult<T>&& result, std::string_view field,
                                       std::string_view record) {
  if (!result) result.error().add_context(field, record);
  return std::move(result);
}

}  // namespace qm
