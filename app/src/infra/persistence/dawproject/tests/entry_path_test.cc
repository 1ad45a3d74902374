/*
 * Runs check_dawproject_entry_path over a table of ZIP entry names, each paired with the one
 * string it must yield: the normalized name when the path is accepted, or the exact error text
 * when it is refused. Folding both outcomes into one string means an unexpected acceptance or
 * refusal still fails as a plain mismatch, labelled with the input name.
 */
#include "korvanel/dawproject/entry_path.h"

#include <gtest/gtest.h>

namespace korvanel::dawproject {
namespace {

TEST(DawprojectEntryPath, RefusalsAndNormalizations) {
  struct Case {
    std::string name;
    std::string result;  // the normalized name, or the error text
  };
  // The table expects empty and "." segments to collapse ("audio/.//./take.wav" becomes
  // "audio/take.wav", "a/." becomes "a"), yet a leading "./" is refused. A letter followed by ":/"
  // is reported as absolute, "1:/x", "#:/x" and "1:" as drive-prefixed, while "#:x" passes. The
  // NUL case is built with explicit lengths, 3 and 34 + 3 = 37, because a plain literal would stop
  // at the embedded NUL.
  const std::vector<Case> cases = {
      {"project.xml", "project.xml"},
      {"metadata.xml", "metadata.xml"},
      {"plugins/state-5.vstpreset", "plugins/state-5.vstpreset"},
      {"audio/0123456789abcdef-Kick_01__soft_.wav", "audio/0123456789abcdef-Kick_01__soft_.wav"},
      {"audio//take.wav", "audio/take.wav"},
      {"audio/./take.wav", "audio/take.wav"},
      {"audio/.//./take.wav", "audio/take.wav"},
      {"a...b/..c", "a...b/..c"},
      {"", "unsafe DAWproject ZIP entry path: "},
      {"audio\\take.wav", "unsafe DAWproject ZIP entry path: audio\\take.wav"},
      {std::string("a\0b", 3), std::string("unsafe DAWproject ZIP entry path: a\0b", 37)},
      {"/project.xml", "unsafe DAWproject ZIP entry path: /project.xml"},
      {"C:project.xml", "unsafe DAWproject ZIP entry path: C:project.xml"},
      {"./project.xml", "unsafe DAWproject ZIP entry path: ./project.xml"},
      {"audio/../../etc/passwd", "unsafe DAWproject ZIP entry path: audio/../../etc/passwd"},
      {"audio/..", "unsafe DAWproject ZIP entry path: audio/.."},
      {"..", "unsafe DAWproject ZIP entry path: .."},
      {"a\xFF", "unsafe DAWproject ZIP entry path: a\xEF\xBF\xBD"},
      {"C:/Windows/x", "absolute DAWproject ZIP entry path: C:/Windows/x"},
      {"z:/x", "absolute DAWproject ZIP entry path: z:/x"},
      {"//server/share/x", "absolute DAWproject ZIP entry path: //server/share/x"},
      {"audio/", "directory DAWproject ZIP entry is unsupported: audio/"},
      {"audio//", "directory DAWproject ZIP entry is unsupported: audio//"},
      {"a/.", "a"},
      {"1:/x", "drive-prefixed DAWproject ZIP entry path: 1:/x"},
      {"\xC3\xA9:/x", "\xC3\xA9:/x"},  // three bytes: not a drive designator
      {"#:x", "#:x"},
      {"#:/x", "drive-prefixed DAWproject ZIP entry path: #:/x"},
      {"1:", "drive-prefixed DAWproject ZIP entry path: 1:"},
  };
  for (const Case& c : cases) {
    auto result = check_dawproject_entry_path(c.name);
    EXPECT_EQ(result ? *result : result.error(), c.result) << c.name;
  }
}

}  // namespace
}  // namespace korvanel::dawproject
