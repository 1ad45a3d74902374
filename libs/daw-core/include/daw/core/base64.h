#pragma once

// Standard Base64 (alphabet A-Z a-z 0-9 + /, "=" padding) for bytes carried inside texts:
// plug-in states, document archives.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"

namespace daw {

// Padded standard Base64 of `bytes`.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict decoding: nothing but the alphabet, padding only at the end of the last quantum, a
// length that is a multiple of four and zero bits where padding cuts, so every byte sequence
// has exactly one accepted text. Fails with "invalid base64".
Result<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

inline constexpr std::string_view kInvalidBase64 = "invalid base64";

}  // namespace daw
