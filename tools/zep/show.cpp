// zep show: parses entries with the library's readers and prints them through record_json.
#include "tools/zep/show.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "tools/zep/archive.h"
#include "tools/zep/list.h"
#include "tools/zep/record_json.h"
#include "tools/zep/text.h"

namespace qm::zep {

namespace {

// The command name goes into every failure message, which the tests expect to begin with "zep
// show: " and the quoted archive path.
constexpr std::string_view kCommand = "show";
// The limit is checked after each element is appended, before the closing bracket, so an inline
// line can reach 101 characters. Scalars are never held to it.
constexpr std::size_t kInlineWidth = 100;

// One line: the record error's contexts joined after its message.
std::string one_line(const RecordError& e) {
  // Each newline becomes a semicolon, and a space then follows every semicolon, including any
  // already in the message. For example, "bad\nin x" becomes "bad; in x". This keeps stderr
  // messages and JSON error fields on one line.
  std::string text = e.to_string();
  std::replace(text.begin(), text.end(), '\n', ';');
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == ';') out += ' ';
  }
  return out;
}

// Keys whose unsigned values may print in hex. Inside an array, elements inherit the array key's
// choice, so every id under "surfaces" follows it.
bool wants_hex(std::string_view key) {
  return key == "id" || key == "flags" || key == "surfaces" || key == "colour" || key == "colours" ||
         key == "render_surfaces" || key.ends_with("_id") || key.ends_with("_ids") ||
         key.starts_with("default_");
}

std::string scalar_text(const Json& v, bool hex) {
  // Floats are narrowed back to float, and fmt prints the shortest text that parses to that float.
  // A stored 0.1f therefore prints as "0.1" here, even though the JSON form carries its full
  // double value.
  if (v.is_number_float()) return fmt::format("{}", static_cast<float>(v.get<double>()));
  // Only values above 0xFFFF switch to hex, so small flags and counts stay decimal while ids such
  // as 0xA9B4FFFF do not. The width 8 is a minimum, so a value wider than 32 bits prints more
  // digits.
  if (v.is_number_unsigned() && hex && v.get<std::uint64_t>() > 0xFFFF) return fmt::format("0x{:08X}", v.get<std::uint64_t>());
  // Strings print without quotes; this includes the "NaN" and "Infinity" float spellings. Null,
  // booleans and signed numbers use the JSON text.
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

// The value on one line, when it fits.
std::optional<std::string> inline_text(const Json& v, bool hex) {
  // A scalar always fits, so print_value takes the one-line branch for every scalar.
  if (!v.is_structured()) return scalar_text(v, hex);
  std::string out = v.is_array() ? "[" : "{";
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!first) out += ", ";
    first = false;
    if (v.is_object()) out += it.key() + ": ";
    // Members of an object decide hex by their own key, while array elements keep the hex choice
    // passed down from their parent.
    auto inner = inline_text(*it, v.is_object() ? wants_hex(it.key()) : hex);
    // One member that cannot go inline makes the whole enclosing value multi-line.
    if (!inner) return std::nullopt;
    out += *inner;
    // Building stops at the first element that crosses the width, rather than after rendering the
    // whole tree.
    if (out.size() > kInlineWidth) return std::nullopt;
  }
  out += v.is_array() ? "]" : "}";
  return out;
}

// Nesting is that of the record structs, a handful of levels: the trees are summarised.
void print_value(std::FILE* out, std::string_view key, const Json& v, int indent) {
  // Two spaces per nesting level. Top-level record fields arrive at indent 1, which gives the "
  // id: ..." lines.
  const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
  const bool hex = wants_hex(key);
  if (auto line = inline_text(v, hex)) {
    fmt::print(out, "{}{}: {}\n", pad, key, *line);
    return;
  }
  // A too-wide object prints its key alone, then each member one level deeper. Each member tries
  // to fit on one line again.
  if (v.is_object()) {
    fmt::print(out, "{}{}:\n", pad, key);
    for (auto it = v.begin(); it != v.end(); ++it) print_value(out, it.key(), *it, indent + 1);
    return;
  }
  // Only arrays reach this point. An empty array always fits inline as "[]", so the count printed
  // here is at least one.
  fmt::print(out, "{}{}: {} entries\n", pad, key, v.size());
  const bool scalars = std::none_of(v.begin(), v.end(), [](const Json& e) { return e.is_structured(); });
  if (!scalars) {
    // Arrays holding objects or arrays print each element under an index key such as "[0]".
    for (std::size_t i = 0; i < v.size(); ++i) print_value(out, fmt::format("[{}]", i), v[i], indent + 1);
    return;
  }
  // Lists of numbers wrap; a landblock's 81 values come out as rows of nine.
  const std::size_t per_line = v.size() % 9 == 0 ? 9 : 12;
  for (std::size_t i = 0; i < v.size(); i += per_line) {
    std::string row;
    // The row is indented two spaces past the key, and its values use the key's hex choice.
    for (std::size_t k = i; k < std::min(v.size(), i + per_line); ++k) row += (k == i ? "" : " ") + scalar_text(v[k], hex);
    fmt::print(out, "{}  {}\n", pad, row);
  }
}

// The JSON object for one entry. When ok is true it holds "read" and "record"; otherwise it holds
// "error".
struct Shown {
  Json line;
  bool ok = false;
};

// The identity fields go in before reading, so a failed entry still carries its namespace, id,
// type and size. A read failure ends the entry first, then a parse failure.
Shown show_entry(const OpenedArchive& archive, const ZepIndexEntry& entry, RecordKind kind) {
  Json line = {{"namespace", std::string(entry.ns.label())},
               {"id", entry.file_id},
               {"id_hex", fmt::format("0x{:08X}", entry.file_id)},
               {"type", entry.file_type},
               {"kind", record_kind_name(kind)},
               {"pruned", entry.pruned()},
               {"size", entry.uncompressed_size}};
  auto payload = archive.reader.read(entry);
  if (!payload) {
    line["error"] = payload.error().message();
    return {std::move(line), false};
  }
  auto parsed = record_json(kind, *payload);
  if (!parsed) {
    // Parse errors are flattened so the JSON line and the stderr message each stay one line; the
    // failure test counts exactly one newline on stderr.
    line["error"] = one_line(parsed.error());
    return {std::move(line), false};
  }
  // "read" can be less than "size" when bytes follow the record's last field. The landblock
  // fixture shows 252 of 252.
  line["read"] = parsed->bytes_read;
  line["record"] = std::move(parsed->record);
  return {std::move(line), true};
}

void print_shown(std::FILE* out, const Shown& shown, bool json) {
  const Json& line = shown.line;
  if (json) {
    // Compact dump: one JSON object per line, which --all's line-by-line parsing relies on.
    fmt::print(out, "{}\n", line.dump());
    return;
  }
  fmt::print(out, "{}:{}  {}{}  {}\n", display_label(line["namespace"].get<std::string>()),
             line["id_hex"].get<std::string>(), line["kind"].get<std::string>(),
             line["pruned"].get<bool>() ? " (pruned)" : "",
             shown.ok ? fmt::format("{} of {} bytes read", line["read"].get<std::uint64_t>(), line["size"].get<std::uint64_t>())
                      : "does not parse: " + line["error"].get<std::string>());
  if (!shown.ok) return;
  // Only the record's fields are printed beneath the header; the identity fields appear only in
  // the header line.
  for (auto it = line["record"].begin(); it != line["record"].end(); ++it) print_value(out, it.key(), *it, 1);
}

}  // namespace

// If the archive cannot be opened, the run stops with one message. After that, each entry failure
// sets the damaged status but the loop carries on with the next entry.
int run_show(const std::filesystem::path& path, const ShowOptions& options, std::FILE* out, std::FILE* err) {
  auto archive = open_archive(path);
  if (!archive) {
    print_failure(err, kCommand, path, archive.error().message());
    return kExitDamaged;
  }
  int status = kExitOk;
  bool first = true;
  // Without all, a record that does not parse goes only to stderr, leaving stdout empty. With all,
  // its line and error are printed to stdout as well, and the status is still damaged.
  const auto emit = [&](const ZepIndexEntry& entry, RecordKind kind) {
    const Shown shown = show_entry(*archive, entry, kind);
    if (!shown.ok) {
      status = kExitDamaged;
      if (!options.all) {
        print_failure(err, kCommand, path,
                      fmt::format("{} ({}) does not parse: {}", entry_key(entry.ns, entry.file_id), record_kind_name(kind),
                                  shown.line["error"].get<std::string>()));
        return;
      }
    }
    // A blank line separates records in text form only; JSON mode must keep one object per line.
    if (!options.json && !first) fmt::print(out, "\n");
    first = false;
    print_shown(out, shown, options.json);
  };

  if (options.all) {
    // The namespace and type filters go through list's matching rule.
    const ListOptions filter{options.ns, options.file_type, false};
    for (const ZepIndexEntry& entry : archive->reader.entries()) {
      if (!list_matches(entry, filter)) continue;
      // In all mode, entries of types show cannot decode are skipped without a message or a status
      // change. Output follows the reader's index order, not id order.
      if (auto kind = record_kind(entry.file_type)) emit(entry, *kind);
    }
    return status;
  }
  // Refs are handled in the order given. A missing or undecodable one is reported on its own and
  // the rest are still shown.
  for (const EntryRef& ref : options.refs) {
    const ZepIndexEntry* entry = archive->reader.find(ref.ns, ref.file_id);
    if (entry == nullptr) {
      print_failure(err, kCommand, path, fmt::format("no entry {}:0x{:08X}", display_label(ref.ns), ref.file_id));
      status = kExitDamaged;
      continue;
    }
    const auto kind = record_kind(entry->file_type);
    if (!kind) {
      print_failure(err, kCommand, path,
                    fmt::format("{} has file type 0x{:08X}, which show does not decode (it decodes GfxObj, "
                                "SetupModel, EnvCell, Environment, Landblock, Palette, SurfaceTexture, RenderSurface "
                                "and Surface records)",
                                entry_key(entry->ns, entry->file_id), entry->file_type));
      status = kExitDamaged;
      continue;
    }
    emit(*entry, *kind);
  }
  return status;
}

}  // namespace qm::zep
