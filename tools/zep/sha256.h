// SHA-256 digests, for showing large payloads by fingerprint.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qm::zep {

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace qm::zep
