#pragma once

// Runtime ids: the 64-bit numbers by which the real-time side addresses tracks, plug-in
// instances and mixer nodes that the document names by text. Every subsystem derives the
// number itself from the text, so the hash must be the same on every run and machine:
// SipHash-1-3 with a zero key over the text's bytes and one 0xFF terminator byte.
//
// Everything here is allocation-free and noexcept; the audio thread may call it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace daw {

// SipHash with C compression rounds per 8-byte word and D finalization rounds, fed
// incrementally so that ids built from several pieces need no concatenated copy.
template <int C, int D>
class SipHasher {
 public:
  constexpr SipHasher(std::uint64_t key0, std::uint64_t key1) noexcept
      : v0_(key0 ^ 0x736f6d6570736575ULL),
        v1_(key1 ^ 0x646f72616e646f6dULL),
        v2_(key0 ^ 0x6c7967656e657261ULL),
        v3_(key1 ^ 0x7465646279746573ULL) {}

  constexpr void write(std::span<const std::uint8_t> bytes) noexcept { absorb(bytes); }
  constexpr void write(std::string_view text) noexcept {
    absorb(std::span<const char>(text.data(), text.size()));
  }

  constexpr void write_u8(std::uint8_t byte) noexcept { push_byte(byte); }

  // The hash of everything written so far; the hasher itself is left unchanged.
  constexpr std::uint64_t finish() const noexcept {
    SipHasher state = *this;
    const std::uint64_t last = ((state.length_ & 0xFF) << 56) | state.pending_;
    state.compress(last);
    state.v2_ ^= 0xFF;
    for (int r = 0; r < D; ++r)
      state.round();
    return state.v0_ ^ state.v1_ ^ state.v2_ ^ state.v3_;
  }

 private:
  static constexpr std::uint64_t rotl(std::uint64_t x, int bits) noexcept {
    return (x << bits) | (x >> (64 - bits));
  }

  constexpr void round() noexcept {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }

  constexpr void compress(std::uint64_t word) noexcept {
    v3_ ^= word;
    for (int r = 0; r < C; ++r)
      round();
    v0_ ^= word;
  }

  // Templated on the element type so that text needs no reinterpret_cast, which would
  // rule out constant evaluation.
  template <typename Byte>
  constexpr void absorb(std::span<const Byte> bytes) noexcept {
    std::size_t i = 0;
    // Top up a partial word left by the previous write.
    while (pending_count_ != 0 && i < bytes.size())
      push_byte(static_cast<std::uint8_t>(bytes[i++]));
    for (; i + 8 <= bytes.size(); i += 8) {
      std::uint64_t word = 0;
      for (std::size_t b = 8; b-- > 0;)
        word = (word << 8) | static_cast<std::uint8_t>(bytes[i + b]);
      compress(word);
      length_ += 8;
    }
    for (; i < bytes.size(); ++i)
      push_byte(static_cast<std::uint8_t>(bytes[i]));
  }

  // Bytes are gathered little-endian into the pending word.
  constexpr void push_byte(std::uint8_t byte) noexcept {
    pending_ |= std::uint64_t{byte} << (8 * pending_count_);
    ++length_;
    if (++pending_count_ == 8) {
      compress(pending_);
      pending_ = 0;
      pending_count_ = 0;
    }
  }

  std::uint64_t v0_;
  std::uint64_t v1_;
  std::uint64_t v2_;
  std::uint64_t v3_;
  std::uint64_t pending_ = 0;
  unsigned pending_count_ = 0;
  std::uint64_t length_ = 0;  // only its low byte enters the hash
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

constexpr std::uint64_t siphash13(std::uint64_t key0, std::uint64_t key1,
                                  std::span<const std::uint8_t> bytes) noexcept {
  SipHasher13 hasher(key0, key1);
  hasher.write(bytes);
  return hasher.finish();
}

constexpr std::uint64_t siphash24(std::uint64_t key0, std::uint64_t key1,
                                  std::span<const std::uint8_t> bytes) noexcept {
  SipHasher24 hasher(key0, key1);
  hasher.write(bytes);
  return hasher.finish();
}

// No runtime id is smaller; smaller hashes are raised to it.
inline constexpr std::uint64_t kMinRuntimeId = 4096;

constexpr std::uint64_t runtime_id_from_hash(std::uint64_t hash) noexcept {
  return std::max(hash, kMinRuntimeId);
}

// The text's hash (zero key, 0xFF after the text), at least kMinRuntimeId. Equal texts give
// equal ids; different texts may collide.
std::uint64_t runtime_id_from_str(std::string_view text) noexcept;

}  // namespace daw
