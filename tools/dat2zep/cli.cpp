// Command-line grammar (CLI11): positional inputs and output, --profile, --boot-landblock, --threads.
#include "tools/dat2zep/cli.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

namespace qm {

namespace {


// The description and help strings appear verbatim in `--help` output, and the end-to-end tests
// search that output for some of them, so editing a string can break a test.
constexpr const char* kDescription = "Strips one or more Asheron's Call DAT files into a namespace-aware ZEP archive";
constexpr const char* kPathsHelp =
    "Input DAT specs followed by the output ZEP path. The last positional argument is always the output path. "
    "Use `namespace=path` for any input that needs an explicit namespace";
constexpr const char* kProfileHelp = "Archive profile to emit: pruned, full, micro, or boot. Defaults to full";
constexpr const char* kBootHelp =
    "Boot landblock when `--profile boot`. Hex (`0xA9B4`, default Tallowmere). Ignored for other profiles";
constexpr const char* kBootProfileHelp =
    "boot: Phase 5.0 obj 8 \u2014 bootstrap pack for the browser's manifest-mode resource source. See "
    "`StripperManifest::boot` for inclusion rules";

}  // namespace

// Builds a CLI11 parser over local variables, parses, and only then copies them into the options.
// Every value that is later dereferenced without a check has already passed its validator during
// parsing.
std::variant<Dat2ZepOptions, int> parse_command_line(int argc, const char* const* argv) {
  // The program name is the file name of argv[0], falling back to kToolName when argc is 0. It is
  // reused as the name in the usage line printed on errors.
  const std::string invoked = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : kToolName;
  CLI::App app{kDescription, invoked};
  app.set_version_flag("-V,--version", fmt::format("{} {}", kToolName, kToolVersion));
  app.get_formatter()->column_width(24);

  // The defaults "full" and "0xA9B4" stay in effect when their flags are absent. threads stays 0
  // only if --threads is not given, because the Range check rejects 0.
  std::vector<std::string> paths;
  std::string profile_text = "full";
  std::string boot_text = "0xA9B4";
  unsigned threads = 0;

  // At least two positionals are required (one input and the output), so a lone path is a parse
  // error with exit status 2.
  app.add_option("paths", paths, kPathsHelp)
      ->required()
      ->expected(2, CLI::detail::expected_max_vector_size)
      ->type_name("[NAMESPACE=]DAT ... ZEP")
      ->check(CLI::Validator(
          [](std::string& value) {
            // A CLI11 validator accepts on an empty string and fails with any other text as the
            // message.
            return is_valid_utf8(value) ? std::string() : std::string("argument is not valid UTF-8");
          },
          "", "utf8"));
  app.add_option("--profile", profile_text, std::string(kProfileHelp) + "\n" + kBootProfileHelp)
      ->type_name("PROFILE")
      ->capture_default_str()
      ->check(CLI::IsMember({"pruned", "full", "micro", "boot"}));
  app.add_option("--boot-landblock", boot_text, kBootHelp)
      ->type_name("BOOT_LANDBLOCK")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& value) {
            // The same parser that produces the final value checks user input, so its error text
            // becomes the command-line error.
            auto parsed = parse_boot_landblock(value);
            return parsed ? std::string() : parsed.error();
          },
          "", "hex u32"));
  app.add_option("--threads", threads, "Worker threads (default: all cores; 1 runs everything on one thread)")
      ->type_name("N")
      ->check(CLI::Range(1u, 4096u));

  // Help and version are reported by CLI11 as exceptions. Both print to stdout and end with status
  // 0, while any other parse error prints to stderr and ends with status 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::cout << fmt::format("{} {}", kToolName, kToolVersion) << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "error: " << e.what() << "\n\n"
              << CLI::Formatter().make_usage(&app, invoked) << "\nFor more information, try '--help'.\n";
    return 2;
  }

  Dat2ZepOptions options;
  // The IsMember check limits profile_text to the four accepted names before this unchecked
  // dereference.
  options.profile = *profile_from_text(profile_text);
  options.boot_landblock = *parse_boot_landblock(boot_text);
  options.threads = threads;
  // The last positional is always the output, and the `expected(2, ...)` rule guarantees at least
  // one input precedes it.
  options.output = paths.back();
  // The `i + 1 < size` bound stops before the output path.
  for (std::size_t i = 0; i + 1 < paths.size(); ++i) {
    InputArg arg = InputArg::parse(paths[i]);
    options.inputs.push_back({arg.path, arg.ns});
  }
  return options;
}

}  // namespace qm
