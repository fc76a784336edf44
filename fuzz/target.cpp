// The libFuzzer entry shared by every target; the build picks the check with FUZZ_CHECK.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/harness/checks.h"
#ifdef FUZZ_WITH_TOOLS
#include "fuzz/harness/kinematics_check.h"
#include "fuzz/harness/zep_verify_check.h"
#endif

#ifndef FUZZ_CHECK
#error "FUZZ_CHECK names the check this target runs"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto broken = qm::fuzz::FUZZ_CHECK({data, size})) {
    std::fprintf(stderr, "\n==FUZZ== oracle failed: %s\n", broken->c_str());
    std::abort();
  }
  return 0;
}
