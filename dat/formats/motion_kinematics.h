// The derived motion kinematics asset: default motion table per setup, velocities per cycle.
#pragma once

#include <cstdint>
#include <optional>

#include "common/byte_writer.h"
#include "common/math.h"
#include "common/record_error.h"
#include "dat/formats/sorted_map.h"

namespace qm {

struct CycleKinematics {
  std::optional<Vector3> velocity;
  std::optional<Vector3> omega;

  friend bool operator==(const CycleKinematics&, const CycleKinematics&) = default;
};

struct MotionKinematicsTable {
  std::uint32_t id = 0;
  std::uint32_t default_style = 0;
  SortedMap<std::uint32_t, CycleKinematics> cycles;  // by cycle key

  MotionKinematicsTable() = default;
  MotionKinematicsTable(std::uint32_t table_id, std::uint32_t style) : id(table_id), default_style(style) {}

  friend bool operator==(const MotionKinematicsTable&, const MotionKinematicsTable&) = default;
};

struct MotionKinematics {
  static constexpr std::uint32_t kMagic = 0x4D4F544B;  // "KTOM" on disk
  static constexpr std::uint32_t kVersion = 1;

  SortedMap<std::uint32_t, std::uint32_t> setup_defaults;  // setup id -> motion table id
  SortedMap<std::uint32_t, MotionKinematicsTable> tables;  // by motion table id
  std::uint32_t magic = kMagic;
  std::uint32_t version = kVersion;

  // Every list goes out in ascending unsigned key order, so the bytes do not depend on the order
  // in which entries were added.
  RecordStatus write(ByteWriter& w) const;

  friend bool operator==(const MotionKinematics&, const MotionKinematics&) = default;
};

}  // namespace qm
