// The check behind the motion kinematics fuzz target: the derivation over a whole small portal DAT.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dat/archive/zep_reader.h"
#include "dat/archive/zep_writer.h"
#include "dat/database.h"
#include "dat/datwriter/dat_writer.h"
#include "dat/formats/animation.h"
#include "dat/formats/motion_kinematics.h"
#include "dat/formats/motion_table.h"
#include "dat/formats/setup_model.h"
#include "fuzz/harness/checks.h"
#include "tools/dat2zep/kinematics.h"
#include "tools/dat2zep/loaded_input.h"

namespace qm::fuzz {

// The file kinds a record of the input names, by the top byte of the id they get.
inline constexpr std::uint8_t kKinematicsPrefixes[] = {0x02, 0x09, 0x03, 0x01};

// Input: records of kind (u8: setup, motion table, animation, other), index (u8), flags (u8: bit 0
// stores the payload LRS-compressed), payload length (u16) and payload. The file id is the kind's
// prefix in the top byte and the index in the low byte, so the fuzzer mutates payloads, not the
// directory, which the database check covers.
inline std::vector<DatFileSpec> kinematics_files(Input input) {
  std::vector<DatFileSpec> files;
  std::size_t at = 0;
  while (at + 5 <= input.size()) {
    const std::uint8_t kind = input[at] % 4;
    const std::uint32_t id = std::uint32_t{kKinematicsPrefixes[kind]} << 24 | input[at + 1];
    const bool compress = (input[at + 2] & 1) != 0;
    const std::size_t length = std::min<std::size_t>(input[at + 3] | input[at + 4] << 8, input.size() - at - 5);
    at += 5;
    files.push_back({id, Bytes(input.begin() + static_cast<std::ptrdiff_t>(at),
                               input.begin() + static_cast<std::ptrdiff_t>(at + length)),
                     compress});
    at += length;
  }
  return files;
}

// The inverse of kinematics_files for ids the format can name; others are left out.
inline Bytes kinematics_input(std::span<const DatFileSpec> files) {
  Bytes out;
  for (const DatFileSpec& f : files) {
    const std::uint8_t prefix = static_cast<std::uint8_t>(f.id >> 24);
    std::size_t kind = 0;
    while (kind < 4 && kKinematicsPrefixes[kind] != prefix) ++kind;
    if (kind == 4 || (f.id & 0x00FFFF00) != 0 || f.payload.size() > 0xFFFF) continue;
    out.push_back(static_cast<std::uint8_t>(kind));
    out.push_back(static_cast<std::uint8_t>(f.id));
    out.push_back(f.compress ? 1 : 0);
    out.push_back(static_cast<std::uint8_t>(f.payload.size()));
    out.push_back(static_cast<std::uint8_t>(f.payload.size() >> 8));
    out.insert(out.end(), f.payload.begin(), f.payload.end());
  }
  return out;
}

// One derivation into a finished archive: the asset read back from it, or the derivation's own
// refusal of the input, or a broken oracle.
struct Derivation {
  std::optional<Bytes> asset;
  Verdict broken;
};

inline Derivation derive_asset(const std::filesystem::path& dat) {
  auto db = DatDatabase::open(dat);
  if (!db) return {std::nullopt, "the built DAT does not open: " + db.error().message()};
  std::vector<LoadedDatInput> inputs;
  inputs.push_back({dat, "eor/portal", std::move(*db)});
  MemFile archive;
  {
    auto writer = ZepStreamWriter::create(archive.path());
    if (!writer) return {std::nullopt, "an archive cannot be created: " + writer.error().message()};
    if (auto st = derive_motion_kinematics(inputs, *writer, archive.path()); !st) {
      (void)st.error().message();
      (void)st.error().diagnostic();
      return {};
    }
    if (auto st = writer->finish(); !st) return {std::nullopt, "the archive does not finish: " + st.error().message()};
  }
  auto zep = ZepReader::open(archive.path());
  if (!zep) return {std::nullopt, "the archive does not open: " + zep.error().message()};
  const ZepIndexEntry* entry = zep->find(kKinematicsNamespace, kKinematicsId);
  if (entry == nullptr || zep->entries().size() != 1) return {std::nullopt, "the archive does not hold the asset alone"};
  auto bytes = zep->read(*entry);
  if (!bytes) return {std::nullopt, "the asset does not read: " + bytes.error().message()};
  return {std::move(*bytes), std::nullopt};
}

// The asset the derivation rules give for a portal DAT, written out plainly from the records: each
// setup's default motion table; per cycle the stated omega, and the stated velocity, or for a cycle
// keyed ...5 or ...7 with animations and no stated velocity, (|sum of their root origins| / frames x
// the first framerate, 0, 0). Nothing when a record does not parse or a needed animation is missing,
// the cases in which the derivation must refuse.
inline std::optional<Bytes> expected_asset(const DatDatabase& db) {
  MotionKinematics asset;
  std::vector<MotionTable> tables;
  std::map<std::uint32_t, Animation> animations;  // by the id each payload carries; the last one wins
  for (const DatFileEntry& e : db.entries()) {
    const auto type = DatFileType::from_id_in_dat(e.id, db.kind());
    if (type != DatFileType::SetupModel && type != DatFileType::MotionTable) continue;
    auto bytes = db.get_file(e.id);
    if (!bytes) return std::nullopt;
    ByteReader r(*bytes);
    if (type == DatFileType::SetupModel) {
      auto setup = SetupModel::unpack(r);
      if (!setup) return std::nullopt;
      if (setup->default_motion_table) asset.setup_defaults.insert_or_assign(setup->id, *setup->default_motion_table);
    } else {
      auto table = MotionTable::read(r);
      if (!table) return std::nullopt;
      tables.push_back(std::move(*table));
    }
  }
  const auto derived_cycle = [](std::uint32_t key, const MotionData& data) {
    return !data.velocity && !data.anims.empty() && ((key & 0xFFFF) == 5 || (key & 0xFFFF) == 7);
  };
  // Only the animations derived cycles name are read, by file id, in ascending order; each must read.
  std::set<std::uint32_t> needed;
  for (const MotionTable& t : tables) {
    for (const auto& [key, data] : t.cycles) {
      if (!derived_cycle(key, data)) continue;
      for (const MotionAnim& a : data.anims) needed.insert(a.anim_id);
    }
  }
  for (std::uint32_t id : needed) {
    auto bytes = db.get_file(id);
    if (!bytes) return std::nullopt;
    ByteReader r(*bytes);
    auto animation = Animation::read(r);
    if (!animation) return std::nullopt;
    animations.insert_or_assign(animation->id, std::move(*animation));
  }
  for (const MotionTable& t : tables) {
    MotionKinematicsTable out(t.id, t.default_style);
    for (const auto& [key, data] : t.cycles) {
      CycleKinematics k{data.velocity, data.omega};
      if (derived_cycle(key, data)) {
        float sx = 0, sy = 0, sz = 0;
        std::size_t frames = 0;
        for (const MotionAnim& a : data.anims) {
          const auto it = animations.find(a.anim_id);
          if (it == animations.end()) return std::nullopt;
          for (const Frame& f : it->second.position_frames) {
            sx += f.origin.x;
            sy += f.origin.y;
            sz += f.origin.z;
          }
          frames += it->second.position_frames.size();
        }
        if (frames != 0) {
          // One rounding per operation, in this order: no fused multiply-add.
          const float xx = sx * sx;
          const float yy = sy * sy;
          const float zz = sz * sz;
          const float xy = xx + yy;
          const float length_squared = xy + zz;
          if (length_squared == 0) {
            k.velocity = Vector3{0, 0, 0};
          } else {
            const float root = std::sqrt(length_squared);
            const float per_frame = root / static_cast<float>(frames);
            k.velocity = Vector3{per_frame * data.anims.front().framerate, 0, 0};
          }
        }
      }
      out.cycles.insert_or_assign(key, k);
    }
    asset.tables.insert_or_assign(t.id, std::move(out));
  }
  Bytes bytes;
  ByteWriter w(bytes);
  if (!asset.write(w)) return std::nullopt;
  return bytes;
}

// A derivation may refuse damaged files; one that succeeds stores exactly the asset the rules give
// for its records, and one that refuses leaves a record the rules cannot take.
inline Verdict check_kinematics(Input input) {
  MemFile dat;
  if (!dat.assign(build_dat(DatWriterOptions::portal(), kinematics_files(input)))) return std::nullopt;
  Derivation derived = derive_asset(dat.path());
  if (derived.broken) return derived.broken;
  auto db = DatDatabase::open(dat.path());
  if (!db) return "the built DAT does not open: " + db.error().message();
  const std::optional<Bytes> want = expected_asset(*db);
  if (!derived.asset) {
    if (want) return "the derivation refused records that the rules take";
    return std::nullopt;
  }
  if (!want) return "the derivation took records that the rules refuse";
  return detail::differ("asset against the derivation rules", *derived.asset, *want);
}

}  // namespace qm::fuzz
