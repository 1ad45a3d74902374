#include "sha256_digest.h"

#include <openssl/evp.h>

#include "daw/core/fatal.h"

namespace korvanel::persistence {

Sha256Digest sha256(std::string_view bytes) {
  static constexpr char kNothing = 0;
  Sha256Digest digest{};
  unsigned int length = 0;
  const void* data = bytes.empty() ? &kNothing : static_cast<const void*>(bytes.data());
  if (EVP_Digest(data, bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    daw::fatal("SHA-256 digest failed");
  }
  return digest;
}

std::string lower_hex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    hex += kHexDigits[bytes[i] >> 4];
    hex += kHexDigits[bytes[i] & 0x0F];
  }
  return hex;
}

}  // namespace korvanel::persistence
