// zep cat: one entry's payload, decompressed, to standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::zep {

struct EntryRef {
  std::string ns;
  std::uint32_t file_id = 0;
};

// "NS:ID": the label before the last colon (1 to 32 bytes), the id after it in hexadecimal with an optional
// "0x" (1 to 8 digits).
std::optional<EntryRef> parse_entry_ref(std::string_view text);

int run_cat(const std::filesystem::path& path, const EntryRef& ref, std::FILE* out, std::FILE* err);

}  // namespace qm::zep
