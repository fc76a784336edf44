// SHA-256 through OpenSSL's one-shot digest.
#include "tools/zep/sha256.h"

#include <openssl/evp.h>

#include <fmt/format.h>

namespace qm::zep {

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Fails only when the library cannot allocate its context; an empty string says so without a fake digest.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

}  // namespace qm::zep
