// DatFileType: the type code of a file id, and DatKind: the kind of DAT it comes from.
#pragma once

#include <cstdint>

namespace qm {

enum class DatKind : std::uint8_t { Portal = 0, Cell = 1, Other = 2, Unknown = 3 };

inline constexpr std::uint32_t kDatMagic = 0x5442;

DatKind dat_kind_from_header(std::uint32_t magic, std::uint32_t block_size, std::uint32_t dataset);

struct DatFileType {
  static constexpr std::uint32_t Unclassified = 0;
  static constexpr std::uint32_t GfxObj = 0x01;
  static constexpr std::uint32_t SetupModel = 0x02;
  static constexpr std::uint32_t Animation = 0x03;
  static constexpr std::uint32_t Palette = 0x04;
  static constexpr std::uint32_t SurfaceTexture = 0x05;
  static constexpr std::uint32_t RenderSurface = 0x06;  // also prefix 0x07
  static constexpr std::uint32_t Surface = 0x08;
  static constexpr std::uint32_t MotionTable = 0x09;
  static constexpr std::uint32_t Environment = 0x0D;  // room geometry that cells refer to; stored as read
  static constexpr std::uint32_t EnvCell = 0xFD;
  static constexpr std::uint32_t Landblock = 0xFE;
  static constexpr std::uint32_t LandblockInfo = 0xFF;
  static constexpr std::uint32_t SpecialRecord = 0xFE01;
  // The archive's code for the derived motion kinematics asset (not a DAT file).
  static constexpr std::uint32_t MotionKinematicsAsset = 0xFFFFFF01;

  static std::uint32_t from_id_in_dat(std::uint32_t id, DatKind kind);
  static std::uint32_t classify_portal_prefix(std::uint8_t prefix);
};

}  // namespace qm
