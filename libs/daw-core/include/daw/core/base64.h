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

// The same decoding, failing with what is wrong, checked in this order: "invalid symbol 45,
// offset 2" (a byte outside the alphabet, or "=" before the end), "invalid input length" (a
// lone symbol in the last quantum), "invalid padding" (missing, short or surplus "="),
// "invalid last symbol 104, offset 1" (bits set where the padding cuts). Bytes in decimal.
Result<std::vector<std::uint8_t>> base64_decode_explained(std::string_view text);

inline constexpr std::string_view kInvalidBase64 = "invalid base64";

}  // namespace daw
