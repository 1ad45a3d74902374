#include "daw/core/file_name_sanitizers.h"

#include <gtest/gtest.h>

#include <string>

namespace daw {
namespace {

struct SanitizerCase {
  const char* input;
  const char* component;  // sanitize_file_name_component
  const char* reserved;   // escape_reserved_chars
  const char* portable;   // sanitize_portable_name
};

TEST(FileNameSanitizers, ReplaceEachRefusedCharacterByOneUnderscore) {
  const SanitizerCase cases[] = {
      {"", "", "", ""},
      {"Lead Vox/1", "Lead_Vox_1", "Lead Vox_1", "Lead_Vox_1"},
      {"transients-s050", "transients-s050", "transients-s050", "transients-s050"},
      {"\xC3\xA9", "_", "\xC3\xA9", "_"},  // é: two bytes, one character
      {"a\xE2\x82\xAC"
       "b",
       "a_b",
       "a\xE2\x82\xAC"
       "b",
       "a_b"},                                             // €
      {"\xF0\x9F\x8E\xB9", "_", "\xF0\x9F\x8E\xB9", "_"},  // a four-byte emoji
      {"Kick 01 (soft).wav", "Kick_01__soft__wav", "Kick 01 (soft).wav", "Kick_01__soft_.wav"},
      {"<>:\"/\\|?*", "_________", "_________", "_________"},
      {"tab\there", "tab_here", "tab_here", "tab_here"},
      {"del\x7F", "del_", "del_", "del_"},
      {"c1\xC2\x85|\xC2\x9F|\xC2\xA0", "c1_____", "c1____\xC2\xA0",
       "c1_____"},  // U+0085, U+009F, U+00A0
      {"a_b.c-d", "a_b_c-d", "a_b.c-d", "a_b.c-d"},
      {"..", "__", "..", ".."},
  };
  for (const SanitizerCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(sanitize_file_name_component(c.input), c.component);
    EXPECT_EQ(escape_reserved_chars(c.input), c.reserved);
    EXPECT_EQ(sanitize_portable_name(c.input), c.portable);
  }
}

TEST(FileNameSanitizers, BrokenUtf8BecomesOneUnderscorePerByte) {
  // A lone continuation byte, a truncated two-byte lead, an overlong "/" and a NUL.
  const std::string input = std::string(
                                "a\x80"
                                "b\xC3") +
                            "\xC0\xAF" + std::string(1, '\0');
  EXPECT_EQ(sanitize_file_name_component(input), "a_b____");
  EXPECT_EQ(escape_reserved_chars(input), "a_b____");
  EXPECT_EQ(sanitize_portable_name(input), "a_b____");
}

TEST(FileNameSanitizers, AppendToWhatTheBufferHolds) {
  std::string out = "rec-17-";
  sanitize_file_name_component("Lead Vox", out);
  EXPECT_EQ(out, "rec-17-Lead_Vox");
  out = "01 ";
  escape_reserved_chars("Bass: DI", out);
  EXPECT_EQ(out, "01 Bass_ DI");
  out = "audio/0123-";
  sanitize_portable_name("take 1.wav", out);
  EXPECT_EQ(out, "audio/0123-take_1.wav");
}

}  // namespace
}  // namespace daw
