#pragma once

// SHA-256 (OpenSSL) for checksums, archive digests and derived ids.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "daw/core/expected.h"

namespace daw {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);

// Two lower-case hexadecimal digits per byte.
std::string lower_hex(std::span<const std::uint8_t> bytes);

// A digest fed piece by piece: the same digest as sha256() of the pieces joined.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed; the stream is spent afterwards.
  Sha256Digest finish();

 private:
  void* context_;  // EVP_MD_CTX
};

// The digest as 64 lower-case hexadecimal digits.
inline std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  return lower_hex(sha256(bytes));
}
inline std::string sha256_hex(std::string_view bytes) {
  return lower_hex(sha256(bytes));
}

// The digest of a file's bytes as 64 lower-case hexadecimal digits, read in 64 KiB pieces
// through one reused buffer, so files of any size hash in constant memory. Fails with
// "open <path>: <system text>" or "read <path>: <system text>", the path as given.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// The same digest together with the number of bytes read, for callers that want the size the
// digest covers rather than a size looked up before or after.
struct FileDigest {
  std::string hex;
  std::uint64_t size_bytes = 0;
};
Result<FileDigest> sha256_file_digest(const std::filesystem::path& path);

}  // namespace daw
