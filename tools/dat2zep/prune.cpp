// Dispatch of the pruning step by file type: unpack, strip, pack; anything that fails stays as read.
// Environments (0x0D) are never parsed here: they may read as cells by accident, and cutting one
// would drop the collision geometry of every room built on it.
#include "tools/dat2zep/prune.h"

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "dat/file_type.h"
#include "dat/formats/env_cell.h"
#include "dat/formats/gfx_obj.h"
#include "dat/formats/setup_model.h"

namespace qm {

namespace {

// `strip` edits the parsed record in place; parse and pack errors are dropped on purpose.
template <class Record, class Strip>
PruneResult rewrite(std::vector<std::uint8_t> payload, Strip strip) {
  ByteReader reader(payload);
  auto record = Record::unpack(reader);
  if (!record) return {std::move(payload), false};
  strip(*record);
  std::vector<std::uint8_t> packed;
  packed.reserve(payload.size());
  ByteWriter writer(packed);
  if (!record->pack(writer)) return {std::move(payload), false};
  return {std::move(packed), true};
}

}  // namespace

PruneResult prune_payload(std::uint32_t file_type, std::vector<std::uint8_t> payload) {
  switch (file_type) {
    case DatFileType::GfxObj: return rewrite<GfxObj>(std::move(payload), [](GfxObj& g) { g.prune(); });
    case DatFileType::SetupModel: return rewrite<SetupModel>(std::move(payload), [](SetupModel& s) { s.prune(); });
    case DatFileType::EnvCell: return rewrite<EnvCell>(std::move(payload), [](EnvCell& c) { c.surfaces.clear(); });
    default: return {std::move(payload), false};
  }
}

}  // namespace qm
