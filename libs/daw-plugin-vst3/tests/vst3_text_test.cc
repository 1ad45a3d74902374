/*
 * Checks the text helpers. They turn fixed char arrays and UTF-16 into UTF-8, replacing what
 * cannot be decoded with U+FFFD. They also format class ids as hex, match the instrument
 * subcategory, and render result codes and paths for messages.
 */
#include "daw/plugin_vst3/vst3_text.h"

#include <gtest/gtest.h>

#include <string>

namespace daw::vst3 {
namespace {

TEST(Vst3Text, FixedTextStopsAtTheFirstNulAndRepairsUtf8) {
  const char with_nul[8] = {'Z', 'a', 'm', '\0', 'x', 'y', 'z', 'w'};
  EXPECT_EQ(fixed_text_to_string(with_nul), "Zam");
  const char full[4] = {'a', 'b', 'c', 'd'};  // no NUL: every byte counts
  EXPECT_EQ(fixed_text_to_string(full), "abcd");
  // 0xC3 is a two-byte UTF-8 lead with no continuation byte, so it becomes U+FFFD.
  const char cut[5] = {'c', 'a', 'f', '\xC3', '\0'};  // a sequence cut by the array's end
  EXPECT_EQ(fixed_text_to_string(cut), "caf\uFFFD");
  const char empty[3] = {};
  EXPECT_EQ(fixed_text_to_string(empty), "");
}

TEST(Vst3Text, Utf16ReplacesUnpairedSurrogates) {
  // The pair decodes as 0x10000 + (0xD83C-0xD800)*0x400 + (0xDFB5-0xDC00) = 0x1F3B5, one four-byte
  // UTF-8 character.
  const char16 pair[] = {u'a', 0xD83C, 0xDFB5, u'b', 0};
  EXPECT_EQ(utf16_to_string(pair), "a\U0001F3B5b");
  const char16 lone_high[] = {0xD83C, u'x', 0};
  EXPECT_EQ(utf16_to_string(lone_high), "\uFFFDx");
  const char16 lone_low[] = {u'x', 0xDFB5, 0};
  EXPECT_EQ(utf16_to_string(lone_low), "x\uFFFD");
  const char16 high_at_end[] = {u'x', 0xD83C};  // no terminator: the array's size ends it
  EXPECT_EQ(utf16_to_string(high_at_end), "x\uFFFD");
  const char16 wide[] = {0x00E9, 0x20AC, 0};
  EXPECT_EQ(utf16_to_string(wide), "\u00E9\u20AC");
}

TEST(Vst3Text, ClassIdsAreUpperCaseHexInFactoryOrder) {
  // The words keep their order in the output, lower-case hex digits come out upper case, and a
  // zero word gives eight zeros.
  const Uid uid = Uid::from_words(0x0a1B2c3D, 0x00000000, 0xFFFFFFFF, 0x12345678);
  EXPECT_EQ(class_id_hex(uid.tuid()), "0A1B2C3D00000000FFFFFFFF12345678");
}

TEST(Vst3Text, InstrumentSubcategoryIsAWholePieceIgnoringCase) {
  struct Case {
    const char* text;
    bool instrument;
  };
  // The text is split on '|' and each piece is compared whole, ignoring case; the empty piece
  // between "||" does not stop the match.
  const Case cases[] = {
      {"", false},
      {"Instrument", true},
      {"Fx|Delay", false},
      {"Instrument|Synth", true},
      {"Synth|INSTRUMENT", true},
      {"Fx| Instrument", false},  // pieces are not trimmed
      {"Instruments", false},
      {"Fx||instrument", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(has_instrument_subcategory(c.text), c.instrument) << c.text;
}

TEST(Vst3Text, ResultCodesAndPaths) {
  EXPECT_EQ(tresult_text(kResultFalse), "(tresult=1)");
  EXPECT_EQ(tresult_text(kNoInterface), "(tresult=-1)");
  // The invalid byte 0xFF is shown as U+FFFD, and the rest of the path is kept as it is.
  EXPECT_EQ(path_display(std::filesystem::path("/tmp/a\xFF.vst3")), "/tmp/a\uFFFD.vst3");
}

}  // namespace
}  // namespace daw::vst3
