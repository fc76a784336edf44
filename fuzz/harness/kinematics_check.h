// The check behind the motion kinematics fuzz target: the derivation over a whole small portal DAT.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dat/archive/zep_reader.h"
#include "dat/archive/zep_writer.h"
#include "dat/database.h"
#include "dat/datwriter/dat_writer.h"
#include "dat/formats/motion_kinematics.h"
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

// A derivation may refuse damaged files; one that succeeds stores the asset, and a second run
// gives the same bytes.
inline Verdict check_kinematics(Input input) {
  MemFile dat;
  if (!dat.assign(build_dat(DatWriterOptions::portal(), kinematics_files(input)))) return std::nullopt;
  Derivation first = derive_asset(dat.path());
  if (!first.asset) return first.broken;
  if (first.asset->size() < 8 || detail::le32(*first.asset, 0) != MotionKinematics::kMagic) {
    return "the asset lacks its magic";
  }
  Derivation second = derive_asset(dat.path());
  if (!second.asset) return "a second derivation fails: " + second.broken.value_or("refused");
  return detail::differ("asset of a second derivation", *first.asset, *second.asset);
}

}  // namespace qm::fuzz
