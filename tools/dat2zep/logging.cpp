// Logger set-up.
#include "tools/dat2zep/logging.h"

#include <cstdlib>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace qm {

void init_logging() {
  // Only errors are logged when DAT2ZEP_LOG is unset or set to an empty string; an empty value
  // counts the same as unset.
  auto level = spdlog::level::err;
  if (const char* text = std::getenv(kLogLevelVariable); text != nullptr && *text != '\0') {
    level = spdlog::level::from_str(text);  // unknown names mean "off"
  }
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  auto base = std::make_shared<spdlog::logger>("quillmarsh", sink);
  base->set_level(level);
  base->set_pattern("[%Y-%m-%dT%H:%M:%S%z %^%l%$ %n] %v");
  spdlog::set_default_logger(base);
  // A clone shares the base's sink, level and pattern, so the tool and archive targets write to
  // standard error in the same format and both follow the same variable.
  auto tool = base->clone("quillmarsh_tools::dat2zep");
  spdlog::register_logger(tool);
  auto archive = base->clone("quillmarsh_dat::archive");
  spdlog::register_logger(archive);
}

std::shared_ptr<spdlog::logger> tool_logger() {
  auto logger = spdlog::get("quillmarsh_tools::dat2zep");
  // If init_logging has not registered the tool target yet, this falls back to the default logger,
  // so callers always get a logger.
  return logger ? logger : spdlog::default_logger();
}

}  // namespace qm
