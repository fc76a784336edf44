// Motion kinematics derivation: default motion tables of setups and velocities of motion table cycles.
#include "tools/dat2zep/kinematics.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include "common/byte_reader.h"
#include "dat/file_type.h"
#include "dat/formats/animation.h"
#include "dat/formats/motion_kinematics.h"
#include "dat/formats/motion_table.h"
#include "dat/formats/setup_model.h"

namespace qm {

namespace {

constexpr std::string_view kPortalLabel = "eor/portal";

// What the derivation keeps of each parsed file: parsing runs on the pool, so the full records of
// tens of thousands of files are never held at once.
struct SetupDefault {
  std::uint32_t id = 0;
  std::optional<std::uint32_t> motion_table;
};

struct TableCycles {
  std::uint32_t id = 0;
  std::uint32_t default_style = 0;
  MotionDataMap cycles;
};

// Root-motion origins in stored order: the speed sums them one by one, across animations, so
// a per-animation sum would round differently.
using Origins = std::vector<Vector3>;

bool is_derived_cycle(std::uint32_t key, const MotionData& data) {
  const std::uint32_t motion = key & 0xFFFF;
  return !data.velocity && !data.anims.empty() && (motion == 5 || motion == 7);
}

// Reads and parses every id on the pool. Results land by index, so they stay in id order, and the
// error reported is that of the first failing id, as a sequential pass would report it.
template <class T, class Parse>
std::expected<std::vector<T>, ToolError> parse_all(const DatDatabase& db, std::span<const std::uint32_t> ids,
                                                   std::string_view what, Parse&& parse) {
  std::vector<T> results(ids.size());
  std::vector<std::optional<ToolError>> errors(ids.size());
  tbb::parallel_for(std::size_t{0}, ids.size(), [&](std::size_t i) {
    auto payload = db.get_file(ids[i]);
    if (!payload) {
      errors[i] = ToolError::dat_read(ids[i], std::move(payload.error()));
      return;
    }
    ByteReader reader(*payload);
    auto parsed = parse(reader);
    if (!parsed) {
      errors[i] = ToolError::asset_derivation(
          fmt::format("failed to parse {} 0x{:08X}: {}", what, ids[i], parsed.error().to_string()));
      return;
    }
    results[i] = std::move(*parsed);
  });
  for (auto& error : errors) {
    if (error) return std::unexpected(std::move(*error));
  }
  return results;
}

std::expected<std::optional<Vector3>, ToolError> derived_velocity(const MotionData& data,
                                                                  const SortedMap<std::uint32_t, Origins>& animations) {
  float sx = 0.0f;
  float sy = 0.0f;
  float sz = 0.0f;
  std::size_t frames = 0;
  for (const MotionAnim& anim : data.anims) {
    const Origins* origins = animations.find(anim.anim_id);
    if (origins == nullptr) {
      return std::unexpected(ToolError::asset_derivation(
          fmt::format("missing animation 0x{:08X} while deriving motion kinematics", anim.anim_id)));
    }
    for (const Vector3& o : *origins) {
      sx += o.x;
      sy += o.y;
      sz += o.z;
    }
    frames += origins->size();
  }
  if (frames == 0) return std::nullopt;
  // Every product rounded to single precision before it is added: a fused multiply-add (which
  // -ffp-contract may emit on targets that have one) would change the last bit.
  const volatile float xx = sx * sx;
  const volatile float yy = sy * sy;
  const volatile float zz = sz * sz;
  const float length_squared = (xx + yy) + zz;
  if (length_squared == 0.0f) return Vector3{0.0f, 0.0f, 0.0f};
  const float per_frame = std::sqrt(length_squared) / static_cast<float>(frames);
  const float speed = per_frame * data.anims.front().framerate;
  return Vector3{speed, 0.0f, 0.0f};
}

}  // namespace

ToolStatus derive_motion_kinematics(std::span<const LoadedDatInput> inputs, ZepStreamWriter& writer,
                                    const std::filesystem::path& output) {
  const auto portal = std::find_if(inputs.begin(), inputs.end(),
                                   [](const LoadedDatInput& input) { return input.ns == kPortalLabel; });
  if (portal == inputs.end()) return {};
  const DatDatabase& db = portal->database;

  // Every setup and motion table, whatever the profile kept.
  std::vector<std::uint32_t> setup_ids;
  std::vector<std::uint32_t> table_ids;
  for (const DatFileEntry& entry : db.entries()) {
    const std::uint32_t type = DatFileType::from_id_in_dat(entry.id, portal->kind());
    if (type == DatFileType::SetupModel) setup_ids.push_back(entry.id);
    if (type == DatFileType::MotionTable) table_ids.push_back(entry.id);
  }
  std::sort(setup_ids.begin(), setup_ids.end());
  std::sort(table_ids.begin(), table_ids.end());

  auto setups = parse_all<SetupDefault>(db, setup_ids, "setup model",
                                        [](ByteReader& r) -> RecordResult<SetupDefault> {
                                          auto setup = SetupModel::unpack(r);
                                          if (!setup) return std::unexpected(std::move(setup.error()));
                                          return SetupDefault{setup->id, setup->default_motion_table};
                                        });
  if (!setups) return std::unexpected(std::move(setups.error()));

  auto tables = parse_all<TableCycles>(db, table_ids, "motion table", [](ByteReader& r) -> RecordResult<TableCycles> {
    auto table = MotionTable::read(r);
    if (!table) return std::unexpected(std::move(table.error()));
    return TableCycles{table->id, table->default_style, std::move(table->cycles)};
  });
  if (!tables) return std::unexpected(std::move(tables.error()));

  std::vector<std::uint32_t> needed;
  for (const TableCycles& table : *tables) {
    for (const auto& [key, data] : table.cycles) {
      if (!is_derived_cycle(key, data)) continue;
      for (const MotionAnim& anim : data.anims) needed.push_back(anim.anim_id);
    }
  }
  std::sort(needed.begin(), needed.end());
  needed.erase(std::unique(needed.begin(), needed.end()), needed.end());

  using AnimOrigins = std::pair<std::uint32_t, Origins>;  // keyed by the payload's own id
  auto parsed_animations =
      parse_all<AnimOrigins>(db, needed, "animation", [](ByteReader& r) -> RecordResult<AnimOrigins> {
        const std::size_t start = r.position();
        auto motion = Animation::read_root_motion(r);
        if (motion) return AnimOrigins{motion->id, std::move(motion->origins)};
        // A damaged animation is reported as the full reader words it.
        r.seek(start);
        auto animation = Animation::read(r);
        if (!animation) return std::unexpected(std::move(animation.error()));
        return std::unexpected(std::move(motion.error()));
      });
  if (!parsed_animations) return std::unexpected(std::move(parsed_animations.error()));
  // In ascending file id order, so a later file carrying the same payload id replaces an earlier one.
  const auto animations = SortedMap<std::uint32_t, Origins>::from_entries(std::move(*parsed_animations));

  MotionKinematics asset;
  {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> defaults;
    for (const SetupDefault& setup : *setups) {
      if (setup.motion_table) defaults.emplace_back(setup.id, *setup.motion_table);
    }
    asset.setup_defaults = SortedMap<std::uint32_t, std::uint32_t>::from_entries(std::move(defaults));
  }
  std::vector<std::pair<std::uint32_t, MotionKinematicsTable>> derived_tables;
  derived_tables.reserve(tables->size());
  for (const TableCycles& table : *tables) {
    MotionKinematicsTable out(table.id, table.default_style);
    std::vector<std::pair<std::uint32_t, CycleKinematics>> cycles;
    cycles.reserve(table.cycles.size());
    for (const auto& [key, data] : table.cycles) {
      CycleKinematics cycle;
      cycle.omega = data.omega;
      if (data.velocity) {
        cycle.velocity = data.velocity;
      } else if (is_derived_cycle(key, data)) {
        auto velocity = derived_velocity(data, animations);
        if (!velocity) return std::unexpected(std::move(velocity.error()));
        cycle.velocity = *velocity;
      }
      cycles.emplace_back(key, cycle);
    }
    out.cycles = SortedMap<std::uint32_t, CycleKinematics>::from_entries(std::move(cycles));
    derived_tables.emplace_back(table.id, std::move(out));
  }
  asset.tables = SortedMap<std::uint32_t, MotionKinematicsTable>::from_entries(std::move(derived_tables));

  return write_motion_kinematics_asset(asset, writer, output);
}

ToolStatus write_motion_kinematics_asset(const MotionKinematics& asset, ZepStreamWriter& writer,
                                         const std::filesystem::path& output) {
  std::vector<std::uint8_t> bytes;
  ByteWriter w(bytes);
  if (auto st = asset.write(w); !st) {
    return std::unexpected(
        ToolError::asset_derivation("failed to serialize motion kinematics asset: " + st.error().to_string()));
  }
  if (auto st = writer.add(kKinematicsNamespace, kKinematicsId, DatFileType::MotionKinematicsAsset, std::move(bytes));
      !st) {
    return std::unexpected(ToolError::zep_write(output, st.error().message()));
  }
  return {};
}

}  // namespace qm
