// File type names: the codes the conversion gives the files it parses or derives.
#include "tools/zep/type_names.h"

#include <array>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "dat/file_type.h"

namespace qm::zep {

namespace {

// Searched front to back, so the first entry with a matching code or name wins.
// MotionKinematicsAsset is shown as MotionKinematics.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 15> kNames{{
    {DatFileType::Unclassified, "Unclassified"},
    {DatFileType::GfxObj, "GfxObj"},
    {DatFileType::SetupModel, "SetupModel"},
    {DatFileType::Animation, "Animation"},
    {DatFileType::Palette, "Palette"},
    {DatFileType::SurfaceTexture, "SurfaceTexture"},
    {DatFileType::RenderSurface, "RenderSurface"},
    {DatFileType::Surface, "Surface"},
    {DatFileType::MotionTable, "MotionTable"},
    {DatFileType::Environment, "Environment"},
    {DatFileType::EnvCell, "EnvCell"},
    {DatFileType::Landblock, "Landblock"},
    {DatFileType::LandblockInfo, "LandblockInfo"},
    {DatFileType::SpecialRecord, "SpecialRecord"},
    {DatFileType::MotionKinematicsAsset, "MotionKinematics"},
}};

// Only ASCII A to Z are folded, so the comparison has no locale effects.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// A linear search; a code with no entry gives an empty view, which describe_type checks for.
std::string_view type_name(std::uint32_t code) {
  for (const auto& [value, name] : kNames) {
    if (value == code) return name;
  }
  return {};
}

std::string describe_type(std::uint32_t code) {
  const auto name = type_name(code);
  // 1 gives "0x00000001 GfxObj", and 0x0A gives "0x0000000A".
  return name.empty() ? fmt::format("0x{:08X}", code) : fmt::format("0x{:08X} {}", code, name);
}

std::optional<std::uint32_t> parse_type(std::string_view text) {
  for (const auto& [value, name] : kNames) {
    // Names are tried before any number.
    if (same_ignoring_case(text, name)) return value;
  }
  int base = 10;
  // The prefix counts only when something follows it, so "0x" alone is parsed as decimal and fails
  // at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint32_t value = 0;
  // For an unsigned type, from_chars accepts no sign or whitespace, so "-1" fails. A value above
  // 0xFFFFFFFF gives result_out_of_range.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // end must reach the end of the text, so trailing characters, as in "12abc", are rejected. A
  // leading 0 stays decimal, so "010" is 10.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace qm::zep
