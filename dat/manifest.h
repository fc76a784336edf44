// StripperManifest: the ordered inclusion rules of the pruned, micro and boot archive profiles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct ManifestRule {
  std::optional<std::string> ns;  // exact, case-sensitive label
  std::optional<std::uint32_t> file_id;
  std::optional<std::uint32_t> file_type;

  bool matches(std::string_view label, std::uint32_t id, std::uint32_t type) const {
    return (!ns || *ns == label) && (!file_id || *file_id == id) && (!file_type || *file_type == type);
  }
};

class StripperManifest {
 public:
  // Game logic only: geometry, setups, cells and landblocks, but no animations or motion tables.
  static StripperManifest logic_only();
  // Five portal files named by id.
  static StripperManifest micro();
  // The micro files plus the landblock records of the 3 x 3 landblocks around `landblock` (x << 8 | y).
  static StripperManifest boot(std::uint16_t landblock);

  // True at the first matching rule; a short list, so a linear scan is the whole lookup.
  bool should_keep_entry(std::string_view ns, std::uint32_t file_id, std::uint32_t file_type) const;

  const std::vector<ManifestRule>& rules() const { return rules_; }

 private:
  std::vector<ManifestRule> rules_;
};

}  // namespace qm
