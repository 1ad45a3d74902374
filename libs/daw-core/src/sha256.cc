#include "daw/core/sha256.h"

#include <openssl/evp.h>

#include "daw/core/fatal.h"

namespace daw {

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  // OpenSSL wants a valid pointer also for no bytes.
  static constexpr std::uint8_t kNothing = 0;
  Sha256Digest digest{};
  unsigned int length = 0;
  const void* data = bytes.empty() ? &kNothing : static_cast<const void*>(bytes.data());
  if (EVP_Digest(data, bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    fatal("SHA-256 digest failed");
  }
  return digest;
}

Sha256Digest sha256(std::string_view bytes) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    hex += kHexDigits[byte >> 4];
    hex += kHexDigits[byte & 0x0F];
  }
  return hex;
}

}  // namespace daw
