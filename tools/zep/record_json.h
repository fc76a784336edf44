// The records the library parses (graphics objects, setups, cells, Environments, landblocks, and the texture
// records: palettes, surface textures, render surfaces, surfaces), as JSON values: the
// form `zep show` prints and the browser decoders are checked against.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/record_error.h"

namespace qm::zep {

using Json = nlohmann::ordered_json;

enum class RecordKind : std::uint8_t {
  GfxObj,
  SetupModel,
  EnvCell,
  Environment,
  Landblock,
  Palette,
  SurfaceTexture,
  RenderSurface,
  Surface,
};

std::string_view record_kind_name(RecordKind kind);

// The kind an archive entry holds, by its file type (the pruned forms share the layouts); nothing for
// the types show cannot decode.
std::optional<RecordKind> record_kind(std::uint32_t file_type);

struct RecordJson {
  Json record;
  std::size_t bytes_read = 0;  // bytes after the last field are not part of the record
};

// Parses one payload as `kind`. Floats are JSON numbers when finite (printed so that they parse back to
// the same float), else the strings "NaN", "Infinity" or "-Infinity".
RecordResult<RecordJson> record_json(RecordKind kind, std::span<const std::uint8_t> payload);

}  // namespace qm::zep
