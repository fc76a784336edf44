// The logger: records on standard error, level from DAT2ZEP_LOG (errors only when unset).
#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace qm {

inline constexpr const char* kLogLevelVariable = "DAT2ZEP_LOG";

void init_logging();
// The driver's logger, target "quillmarsh_tools::dat2zep".
std::shared_ptr<spdlog::logger> tool_logger();

}  // namespace qm
