// The three profiles' inclusion rules.
#include "dat/manifest.h"

#include <algorithm>

namespace qm {

namespace {

// Each value becomes one rule that leaves namespace and id open, so only the file type decides;
// the thirteen values give thirteen rules, and their order changes no result.
constexpr std::uint32_t kLogicOnlyTypes[] = {0x01, 0x02, 0x0A, 0x0D, 0x0E, 0x13, 0x32,
                                             0x33, 0x34, 0x20, 0xFE, 0xFF, 0xFD};
// Each id becomes one rule kept only under the exact label "eor/portal", whatever the file type.
constexpr std::uint32_t kMicroIds[] = {0x0E000002, 0x0E000007, 0x0E000004, 0x0E00000E, 0x0E000018};

}  // namespace

StripperManifest StripperManifest::logic_only() {
  StripperManifest m;
  for (std::uint32_t type : kLogicOnlyTypes) m.rules_.push_back({std::nullopt, std::nullopt, type});
  return m;
}

StripperManifest StripperManifest::micro() {
  StripperManifest m;
  for (std::uint32_t id : kMicroIds) m.rules_.push_back({std::string("eor/portal"), id, std::nullopt});
  return m;
}

StripperManifest StripperManifest::boot(std::uint16_t landblock) {
  // Starting from micro puts its five portal rules at indexes 0 to 4, so the cell rules begin at
  // index 5.
  StripperManifest m = micro();
  const int x = landblock >> 8;
  const int y = landblock & 0xFF;
  for (int dx = -1; dx <= 1; ++dx) {
    for (int dy = -1; dy <= 1; ++dy) {
      const int nx = x + dx;
      const int ny = y + dy;
      // Neighbours off the 0..255 grid are skipped: a corner keeps 4 landblocks (5 + 8 = 13
      // rules), an edge 6 (17), an interior one 9 (23).
      if (nx < 0 || nx > 255 || ny < 0 || ny > 255) continue;
      // x goes to the top byte and y to the next: for nx 0xA8 and ny 0xB3 the base is 0xA8B30000,
      // giving ids 0xA8B3FFFF and 0xA8B3FFFE.
      const std::uint32_t base = (static_cast<std::uint32_t>(nx) << 24) | (static_cast<std::uint32_t>(ny) << 16);
      m.rules_.push_back({std::string("eor/cell"), base | 0xFFFF, std::nullopt});
      m.rules_.push_back({std::string("eor/cell"), base | 0xFFFE, std::nullopt});
    }
  }
  return m;
}

bool StripperManifest::should_keep_entry(std::string_view ns, std::uint32_t file_id, std::uint32_t file_type) const {
  // Rules only include, so their order affects speed, not the answer; an empty list keeps nothing.
  return std::any_of(rules_.begin(), rules_.end(),
                     [&](const ManifestRule& r) { return r.matches(ns, file_id, file_type); });
}

}  // namespace qm
