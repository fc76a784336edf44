// Parsing of input arguments, profiles and the boot landblock.
#include "tools/dat2zep/options.h"

#include <array>

#include "dat/error.h"

namespace qm {

namespace {

// Both tables are indexed by the enum's numeric value, so their order must stay Pruned 0, Full 1,
// Micro 2, Boot 3, as in ArchiveProfile.
constexpr std::array<std::string_view, 4> kProfileNames = {"Pruned", "Full", "Micro", "Boot"};
constexpr std::array<std::string_view, 4> kProfileTexts = {"pruned", "full", "micro", "boot"};

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    // Bytes below 0x80 are single-byte ASCII and need no further checks.
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence that runs past the end, such as "\xE2\x82", is refused before any continuation
    // byte is read.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // An overlong form is refused because it is below the smallest value for its length:
    // "\xC0\xAF" decodes to 0x2F, which is below 0x80. UTF-16 surrogate values are refused at any
    // length.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::string_view profile_name(ArchiveProfile profile) { return kProfileNames[static_cast<std::size_t>(profile)]; }

std::optional<ArchiveProfile> profile_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kProfileTexts.size(); ++i) {
    if (kProfileTexts[i] == text) return static_cast<ArchiveProfile>(i);
  }
  return std::nullopt;
}

InputArg InputArg::parse(std::string_view text) {
  const auto eq = text.find('=');
  // The text is split only when both sides are non-empty, so "=x.dat" and "x.dat=" stay whole
  // paths; find takes the first '=', so "core=x=y.dat" keeps "x=y.dat" as its path.
  if (eq != std::string_view::npos && eq > 0 && eq + 1 < text.size()) {
    return {std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
  }
  return {std::nullopt, std::string(text)};
}

std::expected<std::uint32_t, std::string> parse_boot_landblock(std::string_view text) {
  auto fail = [text](std::string_view reason) {
    return std::unexpected("invalid hex u32 " + debug_quoted(text) + ": " + std::string(reason));
  };
  std::string_view digits = text;
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
  // This runs after the prefix is removed, so a lone "0x" also fails as empty.
  if (digits.empty()) return fail("cannot parse integer from empty string");
  // A '+' is accepted only after the optional prefix, so "0x+a9b4" parses but "+0xa9b4" fails on
  // the 'x'.
  if (digits[0] == '+') {
    digits.remove_prefix(1);
    if (digits.empty()) return fail("invalid digit found in string");
  }
  std::uint64_t value = 0;
  for (char c : digits) {
    unsigned d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return fail("invalid digit found in string");
    }
    value = value * 16 + d;
    // The check runs after each digit in 64 bits, which cannot overflow, since 0xFFFFFFFF * 16 +
    // 15 fits. Leading zeros, as in "0x0000A9B4", leave the value unchanged.
    if (value > 0xFFFFFFFFull) return fail("number too large to fit in target type");
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace qm
