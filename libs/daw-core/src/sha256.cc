/*
 * Computes SHA-256 through OpenSSL's EVP interface in three ways: over a whole buffer at once,
 * incrementally through Sha256Stream, and over a file read in 64 KiB chunks. Any failure inside
 * OpenSSL ends the program through fatal. A failure to open or read a file instead comes back as a
 * Result error naming the path and the system error. lower_hex turns a digest into the text that
 * sha256_file_digest returns together with the byte count.
 */
#include "daw/core/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "daw/core/fatal.h"
#include "daw/core/system_error_text.h"

namespace daw {

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  // OpenSSL wants a valid pointer also for no bytes.
  static constexpr std::uint8_t kNothing = 0;
  Sha256Digest digest{};
  unsigned int length = 0;
  const void* data = bytes.empty() ? &kNothing : static_cast<const void*>(bytes.data());
  // The length check confirms that the digest filled the whole fixed-size array.
  if (EVP_Digest(data, bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    fatal("SHA-256 digest failed");
  }
  return digest;
}

Sha256Digest sha256(std::string_view bytes) {
  // Views the characters as bytes without copying them.
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The context is held as an untyped pointer, so every use casts it back. Call update for all data
// before calling finish.
Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr ||
      EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1) {
    fatal("SHA-256 digest failed");
  }
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256Stream::update(std::string_view bytes) {
  // Empty input returns before reaching OpenSSL, so the data pointer of an empty view is never
  // passed on.
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size()) != 1) {
    fatal("SHA-256 digest failed");
  }
}

Sha256Digest Sha256Stream::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length) != 1 ||
      length != digest.size()) {
    fatal("SHA-256 digest failed");
  }
  return digest;
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    // The high nibble comes first, so byte 0x3A becomes "3a".
    hex += kHexDigits[byte >> 4];
    hex += kHexDigits[byte & 0x0F];
  }
  return hex;
}

Result<FileDigest> sha256_file_digest(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open " + path.string() + ": " + system_error_text(errno));
  // Closer closes the descriptor on every return path, including the read-error return.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Sequential reads let the kernel read ahead in large steps.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    fatal("SHA-256 digest failed");
  }
  constexpr std::size_t kChunkBytes = 65536;
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kChunkBytes);
  std::uint64_t total = 0;
  for (;;) {
    const ::ssize_t count = ::read(fd, buffer.get(), kChunkBytes);
    if (count == 0) break;
    if (count < 0) {
      // A read interrupted by a signal is retried, not reported.
      if (errno == EINTR) continue;
      return fail("read " + path.string() + ": " + system_error_text(errno));
    }
    if (EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(count)) != 1) {
      fatal("SHA-256 digest failed");
    }
    // total counts exactly the bytes fed to the digest and is returned as the size that was read.
    total += static_cast<std::uint64_t>(count);
  }
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
    fatal("SHA-256 digest failed");
  }
  return FileDigest{lower_hex(digest), total};
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  auto digest = sha256_file_digest(path);
  // The error passes through unchanged; on success only the hex text is kept.
  if (!digest) return fail(std::move(digest).error());
  return std::move(digest->hex);
}

}  // namespace daw
