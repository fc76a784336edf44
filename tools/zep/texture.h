// zep texture: a RenderSurface, a SurfaceTexture or a Surface of an archive as an RGBA PNG.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>

#include "tools/zep/cat.h"

namespace qm::zep {

struct TextureOptions {
  EntryRef ref;
  std::filesystem::path out;
  std::optional<EntryRef> palette;  // overrides the Surface's and the render surface's own
};

// A SurfaceTexture gives its first RenderSurface; a Surface is followed to its texture and palette, or
// gives a 1 x 1 image of its colour. Ids a record names are looked up in the record's namespace, then
// in the archive's other namespaces in label order. Nothing is written unless the whole chain decodes.
int run_texture(const std::filesystem::path& path, const TextureOptions& options, std::FILE* out, std::FILE* err);

}  // namespace qm::zep
