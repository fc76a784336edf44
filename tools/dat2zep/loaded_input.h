// LoadedDatInput: one opened input with its chosen namespace label.
#pragma once

#include <filesystem>
#include <string>

#include "dat/database.h"
#include "dat/file_type.h"

namespace qm {

struct LoadedDatInput {
  std::filesystem::path path;
  std::string ns;  // the namespace label its files are stored under
  DatDatabase database;

  DatKind kind() const { return database.kind(); }
};

}  // namespace qm
