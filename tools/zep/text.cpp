// Escaping of archive-supplied text: a damaged label must not forge lines, columns or JSON structure.
#include "tools/zep/text.h"

#include <fmt/format.h>

#include "dat/error.h"

namespace qm::zep {

namespace {

// Length of the well-formed UTF-8 sequence at `i` (no overlongs, surrogates or code points past
// U+10FFFF), or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  // Reads byte k as unsigned, so the range checks below compare 0x80 to 0xFF correctly rather than
  // as negative chars.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // Any ASCII byte is a one-byte sequence; whether it is a control character is left to the
  // callers.
  if (c < 0x80) return 1;
  std::size_t len = 0;
  // lo and hi bound only the second byte, and later bytes must be continuation bytes 0x80 to 0xBF.
  // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF fall to the else branch, so the overlong two-byte form
  // C0 AF is rejected.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    // E0 needs A0 or more, which excludes overlong three-byte forms; ED stops at 9F, which
    // excludes the UTF-16 surrogates.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    // F0 needs 90 or more, which excludes overlong four-byte forms; F4 stops at 8F, so nothing
    // past U+10FFFF passes.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string is rejected before any byte past the end is read.
  if (i + len > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return len;
}

}  // namespace

// Takes two passes: the first only decides whether the label can be shown bare, and the second
// builds the quoted form.
std::string display_label(std::string_view label) {
  // An empty label starts as not plain, so it shows as a pair of quotes rather than as nothing.
  bool plain = !label.empty();
  for (std::size_t i = 0; plain && i < label.size();) {
    const auto c = static_cast<unsigned char>(label[i]);
    const std::size_t len = utf8_sequence(label, i);
    // c <= 0x20 includes the space, which forces quotes but is copied unescaped in the second
    // pass. A bad byte advances by one, so the rest is still checked.
    if (len == 0 || c <= 0x20 || c == 0x7F || c == '"' || c == '\\') plain = false;
    i += len == 0 ? 1 : len;
  }
  if (plain) return std::string(label);
  std::string out = "\"";
  for (std::size_t i = 0; i < label.size();) {
    const auto c = static_cast<unsigned char>(label[i]);
    const std::size_t len = utf8_sequence(label, i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (len == 0 || c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02X}", c);
    } else {
      // Valid sequences, including multi-byte UTF-8, are copied whole and skip the shared ++i.
      out.append(label.substr(i, len));
      i += len;
      continue;
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string entry_key(const ResourceNamespace& ns, std::uint32_t file_id) {
  // The id always has eight upper-case hex digits, so 1 gives 0x00000001.
  return fmt::format("{}:0x{:08X}", display_label(ns.label()), file_id);
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t len = utf8_sequence(text, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (len == 0 || c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out.append(text.substr(i, len));
          i += len;
          continue;
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string counted(std::uint64_t n, std::string_view noun) {
  // Only n == 1 is singular, so 0 gives "0 bytes".
  return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
}

std::string counted(std::uint64_t n, std::string_view noun, std::string_view plural) {
  return fmt::format("{} {}", n, n == 1 ? noun : plural);
}

std::string quoted_path(const std::filesystem::path& path) { return debug_quoted(path.string()); }

}  // namespace qm::zep
