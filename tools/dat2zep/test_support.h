// Helpers for end-to-end tests: run a built program and capture its output and exit status.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/temp_dir.h"

namespace qm::testing {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs `program` with `args` (and `env` assignments in front), in a shell, capturing both streams.
inline RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                             const std::string& env = "") {
  TempDir capture;
  std::string cmd = env.empty() ? "" : env + " ";
  cmd += shell_quote(program);
  for (const auto& a : args) cmd += " " + shell_quote(a);
  cmd += " >" + shell_quote((capture / "out").string()) + " 2>" + shell_quote((capture / "err").string()) + " </dev/null";
  const int raw = std::system(cmd.c_str());
  RunResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.out = slurp(capture / "out");
  r.err = slurp(capture / "err");
  return r;
}

inline std::string dat2zep_path() { return std::string(DAT2ZEP_BINARY_DIR) + "/tools/dat2zep"; }
inline std::string datgen_path() { return std::string(DAT2ZEP_BINARY_DIR) + "/tools/datgen"; }

}  // namespace qm::testing
