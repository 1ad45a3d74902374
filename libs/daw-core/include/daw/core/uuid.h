#pragma once

// Random (version 4) UUIDs for new document ids.

#include <array>
#include <cstdint>
#include <string>

namespace daw {

// Sixteen random bytes from the operating system with the version (4) and variant (10xx)
// bits set, as 36 characters of lower-case hexadecimal in 8-4-4-4-12 groups. A random
// source that fails is a broken platform and stops the program.
std::string new_uuid_v4();

// The text form of sixteen bytes as they stand (no bits changed).
std::string uuid_text(const std::array<std::uint8_t, 16>& bytes);

}  // namespace daw
