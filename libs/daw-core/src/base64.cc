#include "daw/core/base64.h"

#include <openssl/evp.h>

#include <array>
#include <limits>

#include "daw/core/fatal.h"

namespace daw {
namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  std::size_t out = 0;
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

Result<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return fail(std::string(kInvalidBase64));
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t values[4] = {};
    std::size_t padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=') {
        if (!last || j < 2) return fail(std::string(kInvalidBase64));
        ++padding;
        continue;
      }
      if (padding > 0) return fail(std::string(kInvalidBase64));
      const std::int8_t value = kBase64Values[static_cast<unsigned char>(c)];
      if (value < 0) return fail(std::string(kInvalidBase64));
      values[j] = static_cast<std::uint32_t>(value);
    }
    if (padding == 2 && (values[1] & 0x0F) != 0) return fail(std::string(kInvalidBase64));
    if (padding == 1 && (values[2] & 0x03) != 0) return fail(std::string(kInvalidBase64));
    const std::uint32_t bits = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>((bits >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
  }
  return out;
}

}  // namespace daw
