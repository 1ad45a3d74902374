#pragma once

// SHA-256 for the library's ids and checksums.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvanel::persistence {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);

// Two lower-case hexadecimal digits per byte.
std::string lower_hex(const std::uint8_t* bytes, std::size_t count);

}  // namespace korvanel::persistence
