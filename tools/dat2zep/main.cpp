// dat2zep: the program entry. The only place that prints fatal errors and chooses exit statuses.
#include <malloc.h>

#include <cstdio>
#include <variant>

#include <fmt/format.h>

#include "tools/dat2zep/cli.h"
#include "tools/dat2zep/driver.h"
#include "tools/dat2zep/logging.h"

int main(int argc, char** argv) {
  // Buffers of a few hundred KiB to a few MiB come and go all run long (batches, compression
  // workspaces, the directory's pieces). By default the larger ones are mapped afresh and the
  // heap's top is given back, so each one is faulted in again page by page: about half the run's
  // page faults. Keeping freed memory for the next buffer costs a few MiB of peak memory.
  (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
  (void)mallopt(M_TRIM_THRESHOLD, 256 << 20);
  qm::init_logging();
  auto parsed = qm::parse_command_line(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const auto& options = std::get<qm::Dat2ZepOptions>(parsed);

  fmt::print("🎨 quillmarsh-tools: starting the glow-up...\n");
  std::fflush(stdout);
  if (auto result = qm::run(options); !result) {
    std::fflush(stdout);
    fmt::print(stderr, "Error: {}\n", result.error().diagnostic());
    return 1;
  }
  fmt::print("✨ Glow-up complete!\n");
  return 0;
}
