/*
 * Encodes bytes to padded base64 through OpenSSL's EVP_EncodeBlock, and decodes base64 with a
 * table-driven loop. base64_decode_explained checks the alphabet, length, padding and unused
 * trailing bits before it decodes anything, so the decoding loop itself cannot fail.
 * base64_decode_strict runs it and replaces any detailed reason with the fixed kInvalidBase64
 * text.
 */
#include "daw/core/base64.h"

#include <openssl/evp.h>

#include <array>
#include <limits>

#include "daw/core/fatal.h"

namespace daw {
namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each of the 256 byte values maps to its 6-bit value, or to -1 when it is outside the alphabet;
// '=' is outside it.
constexpr std::array<std::int8_t, 256> make_base64_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table)
    entry = -1;
  for (std::size_t i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr std::array<std::int8_t, 256> kBase64Values = make_base64_table();

// OpenSSL takes int lengths; larger inputs go in pieces of whole quanta.
constexpr std::size_t kEncodePiece = std::size_t{3} << 28;

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static_assert(kEncodePiece % 3 == 0 && kEncodePiece <= std::numeric_limits<int>::max());
  // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // writes after its output: 5 bytes give 8 + 1. The resize below drops the NUL.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  std::size_t out = 0;
  // Every piece except the last is a whole multiple of three bytes, so only the final piece can
  // produce '=' padding.
  for (std::size_t at = 0; at < bytes.size(); at += kEncodePiece) {
    const std::size_t piece = std::min(kEncodePiece, bytes.size() - at);
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + out),
                                        bytes.data() + at, static_cast<int>(piece));
    if (written < 0) fatal("base64_encode: EVP_EncodeBlock failed");
    out += static_cast<std::size_t>(written);
  }
  text.resize(out);
  return text;
}

Result<std::vector<std::uint8_t>> base64_decode_explained(std::string_view text) {
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::size_t symbols = text.size() - padding;
  for (std::size_t i = 0; i < symbols; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (kBase64Values[byte] < 0) {
      return fail("invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(i));
    }
  }
  // A lone symbol in the last group carries only 6 bits, which is not a whole byte.
  if (symbols % 4 == 1) return fail("invalid input length");
  if (padding > 2 || text.size() % 4 != 0) return fail("invalid padding");
  // The bits of the last symbol that no output byte takes must be zero.
  const std::uint8_t unused_mask = symbols % 4 == 2 ? 0x0F : symbols % 4 == 3 ? 0x03 : 0x00;
  if (unused_mask != 0) {
    const auto last = static_cast<unsigned char>(text[symbols - 1]);
    if ((kBase64Values[last] & unused_mask) != 0) {
      return fail("invalid last symbol " + std::to_string(last) + ", offset " +
                  std::to_string(symbols - 1));
    }
  }

  std::vector<std::uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int pending = 0;
  // Each symbol adds 6 bits, and a byte is written once 8 are pending. For "TQ==": T=19, then
  // 19<<6|16 = 1232 with 12 pending, so 4 stay pending and 1232>>4 = 77 is written. The low 4
  // bits, which the check above requires to be zero, are dropped.
  for (std::size_t i = 0; i < symbols; ++i) {
    bits = (bits << 6) | static_cast<std::uint32_t>(kBase64Values[static_cast<unsigned char>(text[i])]);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> pending) & 0xFF));
    }
  }
  return out;
}

Result<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text) {
  auto decoded = base64_decode_explained(text);
  if (!decoded) return fail(std::string(kInvalidBase64));
  return decoded;
}

}  // namespace daw
