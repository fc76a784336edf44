// Display of record errors.
#include "common/record_error.h"

#include <fmt/format.h>

namespace qm {

// Appends, so an error that passes out through nested readers ends up listing its contexts
// innermost first; returning *this lets callers chain further calls.
RecordError& RecordError::add_context(std::string_view field, std::string_view record) {
  contexts_.push_back(fmt::format("While parsing field '{}' in {}", field, record));
  return *this;
}

std::string RecordError::to_string() const {
  std::string out = message_;
  if (kind_ == Kind::Custom) out += fmt::format(" at 0x{:x}", position_);
  for (const auto& context : contexts_) {
    out += '\n';
    out += context;
  }
  return out;
}

}  // namespace qm
