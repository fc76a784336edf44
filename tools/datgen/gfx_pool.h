// A pool of graphics objects built once; every file of the family is a pool object made its own.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qm {

// What pool objects name, when the caller knows what exists; an empty list gives made-up ids.
struct GfxObjNames {
  std::span<const std::uint32_t> surfaces;  // Surface ids (0x08)
  std::span<const std::uint32_t> degrades;  // DegradeInfo ids (0x11); else 0x11 with the object's low half
};

// Building meshes and trees costs far more than writing them, so the pool holds packed objects and
// the byte offsets of the fields that vary per file.
class GfxObjPool {
 public:
  // `variants` objects of a few hundred bytes to a few hundred KB, most with physics and drawing
  // sections and both trees.
  GfxObjPool(std::size_t variants, std::uint64_t seed);

  // A pool object with this id (and degrade id), its own surface ids and all its vertices moved by
  // one offset: parses like the pool object.
  std::vector<std::uint8_t> make(std::uint32_t id, std::uint64_t seed, const GfxObjNames& names = {}) const;
  // The same, damaged so that it no longer parses: cut short, or a vertex count beyond its data.
  std::vector<std::uint8_t> make_damaged(std::uint32_t id, std::uint64_t seed, const GfxObjNames& names = {}) const;

  std::size_t size() const { return variants_.size(); }

 private:
  struct Variant {
    std::vector<std::uint8_t> bytes;
    std::uint32_t surfaces_at = 0;  // first surface id
    std::uint32_t surface_count = 0;
    std::uint32_t vertex_count_at = 0;
    std::vector<std::uint32_t> origins;  // offset of each vertex origin
    bool degrade = false;                // the last four bytes are the degrade id
  };

  std::vector<std::uint8_t> vary(const Variant& v, std::uint32_t id, std::uint64_t seed, const GfxObjNames& names) const;

  std::vector<Variant> variants_;
};

}  // namespace qm
