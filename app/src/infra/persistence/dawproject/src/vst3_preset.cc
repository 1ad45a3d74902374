/*
 * Builds and parses the VST3 preset byte layout. A 48-byte header holds the "VST3" tag, version 1,
 * the 32 class-id digits and the offset of the chunk list; the state bytes follow, then the "List"
 * tag, an entry count and 20-byte entries that each name a chunk by a four-letter id, an offset
 * and a size. Every integer is little-endian through the put/get helpers. The writer checks the
 * class id with vst3_class_id_hex before laying out bytes; the reader checks header, version and
 * id, then copies each "Comp" or "Cont" chunk the list points at.
 */
#include "korvanel/dawproject/vst3_preset.h"

#include <cstdint>
#include <cstring>

#include "korvanel/persistence/class_id_text.h"
#include "xml_chars.h"

namespace korvanel::dawproject {

namespace {

constexpr std::size_t kHeaderSize = 48;
constexpr std::size_t kEntrySize = 20;
constexpr std::uint32_t kMaxChunkEntries = 64;

void put_u32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put_u64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i)
    p[i] = static_cast<unsigned char>(v >> (8 * i));
}
// Assembles from the highest byte down, so the bytes 01 00 00 00 read as 1.
std::uint32_t get_u32(const unsigned char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | p[i];
  return v;
}
std::uint64_t get_u64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = (v << 8) | p[i];
  return v;
}
bool tag_is(const unsigned char* p, const char (&tag)[5]) {
  return std::memcmp(p, tag, 4) == 0;
}

void put_entry(unsigned char* p, const char (&id)[5], std::uint64_t offset, std::uint64_t size) {
  std::memcpy(p, id, 4);
  put_u64(p + 4, offset);
  put_u64(p + 12, size);
}

}  // namespace

daw::Result<std::string> vst3_class_id_hex(std::string_view class_id) {
  // Letters are upper-cased after stripping, so "g" through "z" survive this step and then fail
  // the hex check below.
  std::string digits = persistence::strip_guid_punctuation(class_id);
  for (char& c : digits) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const bool hex =
      digits.size() == 32 && digits.find_first_not_of("0123456789ABCDEF") == std::string::npos;
  if (!hex) return daw::fail("VST3 class ID must contain 32 hexadecimal digits");
  return digits;
}

daw::Result<std::vector<unsigned char>> write_vst3_preset(
    std::string_view class_id, std::span<const unsigned char> component_state,
    std::optional<std::span<const unsigned char>> controller_state) {
  auto digits = vst3_class_id_hex(class_id);
  if (!digits) return daw::fail(std::move(digits).error());
  const std::size_t c = component_state.size();
  const std::size_t k = controller_state ? controller_state->size() : 0;
  const std::uint32_t entries = controller_state ? 2 : 1;
  // The chunk list starts right after the states. With 10 component and 5 controller bytes it sits
  // at 63, and the buffer is 63 + 8 + 2 * 20 = 111 bytes.
  const std::size_t list = kHeaderSize + c + k;
  std::vector<unsigned char> out(list + 8 + kEntrySize * entries);
  unsigned char* p = out.data();
  std::memcpy(p, "VST3", 4);
  put_u32(p + 4, 1);
  std::memcpy(p + 8, digits->data(), 32);
  put_u64(p + 40, list);
  if (c != 0) std::memcpy(p + kHeaderSize, component_state.data(), c);
  if (k != 0) std::memcpy(p + kHeaderSize + c, controller_state->data(), k);
  std::memcpy(p + list, "List", 4);
  put_u32(p + list + 4, entries);
  put_entry(p + list + 8, "Comp", kHeaderSize, c);
  if (controller_state) put_entry(p + list + 8 + kEntrySize, "Cont", kHeaderSize + c, k);
  return out;
}

daw::Result<Vst3PresetFile> read_vst3_preset(std::span<const unsigned char> bytes) {
  const std::uint64_t size = bytes.size();
  const unsigned char* p = bytes.data();
  if (size < kHeaderSize || !tag_is(p, "VST3")) return daw::fail("invalid VST3 preset header");
  if (const std::uint32_t version = get_u32(p + 4); version != 1) {
    return daw::fail("unsupported VST3 preset version: " + std::to_string(version));
  }
  const std::string_view stored(reinterpret_cast<const char*>(p + 8), 32);
  // The stored bytes are checked as UTF-8 first, so an id that is not text fails with the
  // decoder's message. The id is kept in the case it was stored in.
  if (const std::string error = utf8_error_text(stored); !error.empty()) return daw::fail(error);
  if (auto digits = vst3_class_id_hex(stored); !digits) {
    return daw::fail(std::move(digits).error());
  }
  Vst3PresetFile preset;
  preset.class_id.assign(stored);

  // Every bound below is compared by subtraction from the size, so nothing can wrap.
  const std::uint64_t list = get_u64(p + 40);
  // The header check already gave a size of at least 48, so size - 8 cannot wrap. Passing this
  // check leaves room for both the 4-byte tag and the 4-byte count.
  if (list > size - 8 || !tag_is(p + list, "List")) {
    return daw::fail("invalid VST3 preset chunk list");
  }
  const std::uint32_t count = get_u32(p + list + 4);
  if (count > kMaxChunkEntries) return daw::fail("VST3 preset chunk count limit exceeded");
  bool has_component = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t entry = list + 8 + std::uint64_t{kEntrySize} * i;
    if (entry > size || size - entry < kEntrySize) {
      return daw::fail("truncated VST3 preset chunk list");
    }
    const unsigned char* e = p + entry;
    const std::uint64_t offset = get_u64(e + 4);
    const std::uint64_t length = get_u64(e + 12);
    // A chunk must end at or before the list's offset. A later entry with the same id replaces an
    // earlier one, and entries with other ids are skipped.
    if (length > UINT64_MAX - offset || offset + length > list) {
      return daw::fail("invalid VST3 preset chunk range");
    }
    const auto* first = p + offset;
    const auto* last = first + length;
    if (tag_is(e, "Comp")) {
      preset.component_state.assign(first, last);
      has_component = true;
    } else if (tag_is(e, "Cont")) {
      preset.controller_state.emplace(first, last);
    }
  }
  if (!has_component) return daw::fail("VST3 preset has no component state");
  return preset;
}

}  // namespace korvanel::dawproject
