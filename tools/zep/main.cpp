// zep: inspects, extracts, verifies and compares ZEP archives; one CLI11 subcommand per task.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tools/zep/archive.h"
#include "tools/zep/cat.h"
#include "tools/zep/diff.h"
#include "tools/zep/extract.h"
#include "tools/zep/info.h"
#include "tools/zep/list.h"
#include "tools/zep/show.h"
#include "tools/zep/stats.h"
#include "tools/zep/texture.h"
#include "tools/zep/type_names.h"
#include "tools/zep/verify.h"

namespace {

using namespace qm::zep;

constexpr const char* kVersion = "zep 0.1.0";

// CLI11 treats an empty returned string as acceptance and any other string as the error text.
CLI::Validator entry_ref_validator() {
  return CLI::Validator(
      [](std::string& value) {
        // Accepting a reference here is what allows the later *parse_entry_ref calls to
        // dereference without a check.
        return parse_entry_ref(value) ? std::string()
                                      : std::string("expected NS:ID, a namespace label, a colon and a hexadecimal id");
      },
      "", "entry");
}

CLI::Validator type_validator() {
  return CLI::Validator(
      [](std::string& value) {
        return parse_type(value) ? std::string()
                                 : std::string("expected a type code (0x-prefixed hex or decimal) or a type name");
      },
      "", "type");
}

// The subcommand the parser reached, for its usage line.
const CLI::App* deepest(const CLI::App& app) {
  // Follows the first chosen subcommand at each level until one has none. That deepest command is
  // the one whose usage a parse error shows.
  const CLI::App* current = &app;
  for (;;) {
    auto chosen = current->get_subcommands();
    if (chosen.empty()) return current;
    current = chosen.front();
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Inspects, extracts, verifies and compares ZEP archives", "zep"};
  app.set_version_flag("-V,--version", kVersion);
  // Exactly one subcommand is required, so only one of the branches after parsing runs. This is
  // also why they can share archive and other.
  app.require_subcommand(1);

  std::filesystem::path archive;
  std::filesystem::path other;
  std::filesystem::path out_dir;
  std::string entry_text;
  std::string type_text;
  ListOptions list_options;
  std::string ns_filter;

  auto* info = app.add_subcommand("info", "Version, entry count, namespaces, byte totals and whether it was finished");
  info->add_option("ARCHIVE", archive, "ZEP archive")->required()->type_name("PATH");

  auto* ls = app.add_subcommand("ls", "One line per entry: namespace, id, type, sizes, compressed/pruned marks");
  ls->alias("list");
  ls->add_option("ARCHIVE", archive, "ZEP archive")->required()->type_name("PATH");
  // The option object is kept so that presence, not content, decides whether the filter applies.
  // This lets an empty label be given as a filter.
  auto* ns_option = ls->add_option("--namespace", ns_filter, "Only entries under this namespace label")->type_name("NS");
  auto* type_option =
      ls->add_option("--type", type_text, "Only entries of this type: a code (0x01, 253) or a name (GfxObj)")
          ->type_name("CODE")
          ->check(type_validator());
  ls->add_flag("--json", list_options.json, "Print a JSON array of entry objects");

  auto* cat = app.add_subcommand("cat", "Write one entry's decompressed payload to standard output");
  cat->add_option("ARCHIVE", archive, "ZEP archive")->required()->type_name("PATH");
  cat->add_option("ENTRY", entry_text, "NS:ID, for example eor/portal:0x01000001 (the id is hexadecimal)")
      ->required()
      ->type_name("NS:ID")
      ->check(entry_ref_validator());

  ShowOptions show_options;
  std::vector<std::string> show_refs;
  std::string show_ns;
  std::string show_type;
  auto* show = app.add_subcommand("show", "Records as the library parses them: fields, counts, vertices, polygons, trees");
  show->add_option("ARCHIVE", archive, "ZEP archive")->required()->type_name("PATH");
  show->add_option("ENTRY", show_refs,
                   "NS:ID of a GfxObj, SetupModel, EnvCell, Environment, Landblock, Palette, SurfaceTexture, "
                   "RenderSurface or Surface entry")
      ->type_name("NS:ID")
      ->check(entry_ref_validator());
  auto* show_all = show->add_flag("--all", show_options.all, "Every entry of those kinds (narrowed by --namespace, --type)");
  auto* show_ns_option =
      show->add_option("--namespace", show_ns, "With --all: only entries under this label")->type_name("NS")->needs(show_all);
  auto* show_type_option = show->add_option("--type", show_type, "With --all: only entries of this type")
                               ->type_name("CODE")
                               ->check(type_validator())
                               ->needs(show_all);
  show->add_flag("--json", show_options.json, "One JSON object per record and line");

  TextureOptions texture_options;
  std::string texture_ref;
  std::string texture_palette;
  auto* texture = app.add_subcommand(
      "texture", "Write a RenderSurface, SurfaceTexture or Surface as an RGBA PNG (a solid-colour Surface as 1 x 1)");
  texture->add_option("ARCHIVE", archive, "ZEP archive")->required()->type_name("PATH");
  texture->add_option("ENTRY", texture_ref, "NS:ID of a RenderSurface, SurfaceTexture or Surface")
      ->required()
      ->type_name("NS:ID")
      ->check(entry_ref_validator());
  texture->add_option("OUT", texture_options.out, "The PNG to write (replaced when it exists)")->required()->type_name("PNG");
  auto* texture_palette_option =
      texture->add_option("--palette", texture_palette, "NS:ID of the Palette for P8 and INDEX16 data, over the record's own")
          ->type_name("NS:ID")
          ->check(entry_ref_validator());

  auto* extract = app.add_subcommand("extract", "Write every entry to DIR/NS/0xID.bin");
  extract->add_option("ARCHIVE", archive, "ZEP archive")->required()->type_name("PATH");
  extract->add_option("DIR", out_dir, "Output directory (created when missing)")->required()->type_name("DIR");

  auto* verify = app.add_subcommand("verify", "Check every structural promise of the format; name each one broken");
  verify->add_option("ARCHIVE", archive, "ZEP archive")->required()->type_name("PATH");

  auto* diff = app.add_subcommand("diff", "Entries added, removed and changed from archive A to archive B");
  diff->add_option("A", archive, "Old archive")->required()->type_name("PATH");
  diff->add_option("B", other, "New archive")->required()->type_name("PATH");

  auto* stats = app.add_subcommand("stats", "Per file type: count, stored and uncompressed bytes, pruned count");
  stats->add_option("ARCHIVE", archive, "ZEP archive")->required()->type_name("PATH");

  // Help and version requests arrive as exceptions. They print to standard output and exit with
  // kExitOk, before the general ParseError handler can treat them as errors.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return kExitOk;
  } catch (const CLI::CallForVersion&) {
    std::cout << kVersion << "\n";
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    // The usage line is for the subcommand reached, so an error inside "zep show" prints show's
    // usage rather than the top-level one.
    const CLI::App* where = deepest(app);
    const std::string name = where == &app ? "zep" : "zep " + where->get_name();
    std::cerr << "zep: error: " << e.what() << "\n\n"
              << CLI::Formatter().make_usage(where, name) << "\nFor more information, try '" << name << " --help'.\n";
    return kExitUsage;
  }

  if (*info) return run_info(archive, stdout, stderr);
  if (*ls) {
    if (*ns_option) list_options.ns = ns_filter;
    // Only an option actually given becomes a filter. Otherwise the optionals stay empty and
    // list_matches accepts every entry.
    if (*type_option) list_options.file_type = parse_type(type_text);
    return run_list(archive, list_options, stdout, stderr);
  }
  if (*cat) return run_cat(archive, *parse_entry_ref(entry_text), stdout, stderr);
  if (*show) {
    // ENTRY is optional for show, so the rule that either a reference or --all must be present is
    // checked here after parsing.
    if (show_refs.empty() && !show_options.all) {
      std::cerr << "zep: error: name at least one NS:ID, or --all\n\n"
                << CLI::Formatter().make_usage(show, "zep show") << "\nFor more information, try 'zep show --help'.\n";
      return kExitUsage;
    }
    for (const auto& text : show_refs) show_options.refs.push_back(*parse_entry_ref(text));
    if (*show_ns_option) show_options.ns = show_ns;
    if (*show_type_option) show_options.file_type = parse_type(show_type);
    return run_show(archive, show_options, stdout, stderr);
  }
  if (*texture) {
    texture_options.ref = *parse_entry_ref(texture_ref);
    // The palette stays unset unless given, which leaves the record's own palette in use.
    if (*texture_palette_option) texture_options.palette = parse_entry_ref(texture_palette);
    return run_texture(archive, texture_options, stdout, stderr);
  }
  if (*extract) return run_extract(archive, out_dir, stdout, stderr);
  if (*verify) return run_verify(archive, stdout, stderr);
  if (*diff) return run_diff(archive, other, stdout, stderr);
  if (*stats) return run_stats(archive, stdout, stderr);
  // Reached only if no subcommand flag is set after a successful parse.
  return kExitUsage;
}
