/*
 * Checks write_vst3_preset, read_vst3_preset and vst3_class_id_hex against byte layouts assembled
 * by hand. The helpers build the 48-byte header (magic, a little-endian u32 version of 1, 32
 * class-id characters, a u64 chunk list offset) and 20-byte chunk list entries, so a written file
 * can be compared byte for byte and then read back. The refusal test breaks a valid file one field
 * at a time, sometimes two at once, to pin down which check fires first.
 */
#include "korvanel/dawproject/vst3_preset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace korvanel::dawproject {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Writes v little-endian, lowest byte first: 1 at offset 4 becomes 01 00 00 00. The caller must
// have sized b already; nothing grows the vector.
void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
void put_u64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i)
    b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// vst3_class_id_hex is expected to turn the braced, hyphenated kId into kHex: braces and hyphens
// dropped, hex letters upper-cased.
constexpr std::string_view kId = "{0123abcd-4567-89ef-0123-456789ABCDEF}";
constexpr std::string_view kHex = "0123ABCD456789EF0123456789ABCDEF";

// A header with the given class id text and chunk list offset, and room for `total` bytes.
Bytes header(std::size_t total, std::uint64_t list, std::string_view id = kHex) {
  // Layout: "VST3" at 0, version at 4, id at 8..40, list offset at 40..48; everything after stays
  // zero for the caller to fill. Only the first 32 characters of id are copied.
  Bytes b(total, 0);
  std::memcpy(b.data(), "VST3", 4);
  put_u32(b, 4, 1);
  std::memcpy(b.data() + 8, id.data(), 32);
  put_u64(b, 40, list);
  return b;
}

void put_entry(Bytes& b, std::size_t at, std::string_view id, std::uint64_t offset,
               std::uint64_t size) {
  std::memcpy(b.data() + at, id.data(), 4);
  put_u64(b, at + 4, offset);
  put_u64(b, at + 12, size);
}

// A file with a chunk list at 48 + `data` holding `entries`.
Bytes with_entries(std::size_t data, std::uint32_t count) {
  const std::size_t list = 48 + data;
  // The list holds "List", a u32 count and 20 zeroed bytes per entry (4-byte id, u64 offset, u64
  // size); with_entries(4, 1) puts the list at 52 in an 80-byte file.
  Bytes b = header(list + 8 + 20 * count, list);
  std::memcpy(b.data() + list, "List", 4);
  put_u32(b, list + 4, count);
  return b;
}

TEST(Vst3Preset, ClassIdNormalization) {
  EXPECT_EQ(vst3_class_id_hex(kId).value(), kHex);
  EXPECT_EQ(vst3_class_id_hex(kHex).value(), kHex);
  for (std::string_view bad :
       {"", "0123", "0123ABCD456789EF0123456789ABCDEG", "0123ABCD456789EF0123456789ABCDEF0",
        " 0123ABCD456789EF0123456789ABCDE"}) {
    EXPECT_EQ(vst3_class_id_hex(bad).error(), "VST3 class ID must contain 32 hexadecimal digits")
        << bad;
  }
}

TEST(Vst3Preset, LayoutWithControllerState) {
  const Bytes comp = bytes("abc");
  const Bytes cont = bytes("de");
  const Bytes file = write_vst3_preset(kId, comp, std::span<const unsigned char>(cont)).value();
  // States are packed right after the header, component "abc" at 48 and controller "de" at 51,
  // then the list at 53, its count at 57 and entries at 61 and 81: 48 + 5 + 8 + 2 * 20 = 101 = 56
  // + 5 + 40 bytes.
  Bytes expected = header(56 + 5 + 40, 53);
  std::memcpy(expected.data() + 48, "abcde", 5);
  std::memcpy(expected.data() + 53, "List", 4);
  put_u32(expected, 57, 2);
  put_entry(expected, 61, "Comp", 48, 3);
  put_entry(expected, 81, "Cont", 51, 2);
  EXPECT_EQ(file, expected);
  const Vst3PresetFile back = read_vst3_preset(file).value();
  EXPECT_EQ(back.class_id, kHex);
  EXPECT_EQ(back.component_state, comp);
  EXPECT_EQ(back.controller_state, cont);
}

TEST(Vst3Preset, LayoutWithoutControllerStateAndEmptyStates) {
  const Bytes comp = bytes("state");
  const Bytes file = write_vst3_preset(kHex, comp, std::nullopt).value();
  // Without a controller state only the Comp entry is written: 48 + 8 + 20 = 76 bytes plus the
  // state.
  ASSERT_EQ(file.size(), 76 + comp.size());
  Bytes expected = header(81, 53);
  std::memcpy(expected.data() + 48, "state", 5);
  std::memcpy(expected.data() + 53, "List", 4);
  put_u32(expected, 57, 1);
  put_entry(expected, 61, "Comp", 48, 5);
  EXPECT_EQ(file, expected);
  EXPECT_FALSE(read_vst3_preset(file).value().controller_state.has_value());

  const Bytes empty;
  // An empty controller span is not the same as nullopt: it still gets a Cont entry (48 + 8 + 2 *
  // 20 = 96 bytes) and reads back as an engaged, empty optional.
  const Bytes both_empty =
      write_vst3_preset(kHex, empty, std::span<const unsigned char>(empty)).value();
  ASSERT_EQ(both_empty.size(), 96u);
  const Vst3PresetFile back = read_vst3_preset(both_empty).value();
  EXPECT_TRUE(back.component_state.empty());
  ASSERT_TRUE(back.controller_state.has_value());
  EXPECT_TRUE(back.controller_state->empty());
  EXPECT_EQ(write_vst3_preset("xyz", empty, std::nullopt).error(),
            "VST3 class ID must contain 32 hexadecimal digits");
}

TEST(Vst3Preset, LowerCaseIdKeptAsStored) {
  const std::string lower = "0123abcd456789ef0123456789abcdef";
  const Bytes file = write_vst3_preset(kHex, bytes("x"), std::nullopt).value();
  Bytes changed = file;
  std::memcpy(changed.data() + 8, lower.data(), 32);
  // The reader keeps the 32 digits as they are in the file rather than upper-casing them the way
  // vst3_class_id_hex does.
  EXPECT_EQ(read_vst3_preset(changed).value().class_id, lower);
}

TEST(Vst3Preset, RefusalsInCheckOrder) {
  const Bytes good = write_vst3_preset(kHex, bytes("comp"), std::nullopt).value();
  struct Case {
    const char* label;
    Bytes file;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"47 bytes", Bytes(good.begin(), good.begin() + 47), "invalid VST3 preset header"});
  {
    Bytes b = good;
    b[0] = 'X';
    cases.push_back({"magic", b, "invalid VST3 preset header"});
  }
  {
    Bytes b = good;
    put_u32(b, 4, 2);
    b[0] = 'V';
    cases.push_back({"version", b, "unsupported VST3 preset version: 2"});
  }
  {
    Bytes b = good;
    // The UTF-8 check of the id runs before the hex-digit check, so a lead byte without its
    // continuation gives the decoding error.
    b[8] = 0xC3;
    cases.push_back({"id not UTF-8", b, "invalid utf-8 sequence of 1 bytes from index 0"});
  }
  {
    Bytes b = good;
    // Inside the file the id must be the bare 32-digit form; a brace or hyphen is refused even
    // though vst3_class_id_hex accepts the braced form.
    b[8] = '{';
    cases.push_back({"id with a brace", b, "VST3 class ID must contain 32 hexadecimal digits"});
    b[8] = '-';
    cases.push_back({"id with a hyphen", b, "VST3 class ID must contain 32 hexadecimal digits"});
  }
  cases.push_back({"48 bytes", header(48, 48), "invalid VST3 preset chunk list"});
  // Adding the 8-byte list head to these offsets would wrap around; each must be refused rather
  // than taken as a small offset.
  for (const std::uint64_t list : {UINT64_MAX - 7, UINT64_MAX - 3, UINT64_MAX}) {
    Bytes b = good;
    put_u64(b, 40, list);
    cases.push_back({"list offset overflows", b, "invalid VST3 preset chunk list"});
  }
  {
    Bytes b = good;
    // The good file is 80 bytes with its list at 52; an offset of 73 leaves 7 bytes, one short of
    // "List" and the count.
    put_u64(b, 40, b.size() - 7);
    cases.push_back({"list past the end", b, "invalid VST3 preset chunk list"});
    b = good;
    b[52] = 'l';
    cases.push_back({"no List", b, "invalid VST3 preset chunk list"});
  }
  {
    Bytes b = with_entries(0, 0);
    put_u32(b, 52, 65);  // 65 entries announced, none present: the count fails first
    cases.push_back({"65 entries", b, "VST3 preset chunk count limit exceeded"});
    // Two entries announced, but the file is cut one byte into the second, at 96 - 1 = 95 bytes.
    b = with_entries(0, 2);
    put_entry(b, 56, "Comp", 48, 0);
    b.resize(b.size() - 1);
    cases.push_back({"truncated entry", b, "truncated VST3 preset chunk list"});
  }
  {
    Bytes b = with_entries(4, 1);
    // Data occupies 48..52 and the list starts at 52, so 5 bytes from 48 run into the list; chunks
    // must end at or before the list offset.
    put_entry(b, 60, "Comp", 48, 5);
    cases.push_back({"chunk into the list", b, "invalid VST3 preset chunk range"});
    put_entry(b, 60, "Comp", 1, UINT64_MAX);
    cases.push_back({"chunk end overflows", b, "invalid VST3 preset chunk range"});
    // Ranges are checked for every entry, unknown ids included, before the missing Comp is
    // reported.
    put_entry(b, 60, "Othr", 48, 5);
    cases.push_back({"unknown id, bad range", b, "invalid VST3 preset chunk range"});
    put_entry(b, 60, "Othr", 48, 4);
    cases.push_back({"no Comp", b, "VST3 preset has no component state"});
  }
  cases.push_back({"no entries", with_entries(0, 0), "VST3 preset has no component state"});
  for (const Case& c : cases) {
    auto result = read_vst3_preset(c.file);
    EXPECT_EQ(result ? std::string("(accepted)") : result.error(), c.error) << c.label;
  }
}

TEST(Vst3Preset, ChunkRulesAndSixtyFourEntries) {
  // 64 entries: a chunk ending exactly at the list, others skipped, the last "Comp" wins.
  Bytes b = with_entries(4, 64);
  // "wxyz" fills 48..52 and every entry starts as an in-range "Skip" chunk; entry 0 (Comp over
  // 48..52) ends exactly at the list, entry 10 takes "xy" as controller state, and entry 63 (Comp
  // at 50, "yz") replaces entry 0.
  std::memcpy(b.data() + 48, "wxyz", 4);
  for (std::size_t i = 0; i < 64; ++i)
    put_entry(b, 60 + 20 * i, "Skip", 48, 4);
  put_entry(b, 60, "Comp", 48, 4);
  put_entry(b, 60 + 20 * 10, "Cont", 49, 2);
  put_entry(b, 60 + 20 * 63, "Comp", 50, 2);
  const Vst3PresetFile preset = read_vst3_preset(b).value();
  EXPECT_EQ(preset.component_state, bytes("yz"));
  EXPECT_EQ(preset.controller_state, bytes("xy"));
  // Raising the count at 52 + 4 = 56 to 65 trips the limit rather than the truncation that the
  // absent 65th entry would cause.
  put_u32(b, 56, 65);
  EXPECT_EQ(read_vst3_preset(b).error(), "VST3 preset chunk count limit exceeded");
}

}  // namespace
}  // namespace korvanel::dawproject
