/*
 * Tests for the logging sink and the escaping of diagnostic text. A LogCapture collects each
 * log_line call as one finished string, with the prefix first. Captures nest, so only the
 * innermost live capture receives lines until it is destroyed. The escaping tests fix how control
 * bytes, backslashes, bytes that are not valid UTF-8 and quotes are written.
 */
#include "daw/core/log.h"

#include <gtest/gtest.h>

#include "daw/core/diagnostic_text.h"

namespace daw {
namespace {

TEST(Log, CaptureReceivesSingleLinesWithTheirPrefix) {
  LogCapture capture;
  log_line("[audio] ", "output stream started");
  log_line("[plugin] ", "first line\nsecond line");
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0], "[audio] output stream started");
  // The newline inside the message becomes a space, so one call always yields exactly one captured
  // line.
  EXPECT_EQ(capture.lines()[1], "[plugin] first line second line");
  EXPECT_TRUE(capture.contains("second line"));
  EXPECT_FALSE(capture.contains("[engine]"));
}

TEST(Log, NestedCapturesRestoreTheOuterOne) {
  LogCapture outer;
  {
    LogCapture inner;
    log_line("[meter] ", "inner");
    // The inner capture takes this line, and the check on the outer capture below shows the outer
    // one never saw it.
    EXPECT_EQ(inner.lines().size(), 1u);
  }
  log_line("[meter] ", "outer");
  ASSERT_EQ(outer.lines().size(), 1u);
  EXPECT_EQ(outer.lines()[0], "[meter] outer");
}

TEST(Log, ControlCharactersInANameCannotForgeALineOrSteerTheTerminal) {
  LogCapture capture;
  // The explicit length of 13 keeps the embedded NUL byte and the "x" after it, where the const
  // char* constructor alone would stop at the NUL: 5 letters, ESC, "[2J", BEL, DEL, NUL and x.
  const std::string name = std::string("Synth\x1b[2J\x07\x7f\0x", 13) + "\r\n[audio] fake";
  log_line("[midi] ", "open output failed for '" + name + "': gone\tnow");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0],
            "[midi] open output failed for 'Synth\\u{1b}[2J\\u{7}\\u{7f}\\u{0}x  [audio] fake': "
            "gone\tnow");
}

TEST(Log, EscapedNamesKeepTheirQuotesAndPrintableText) {
  EXPECT_EQ(escape_diagnostic_text("Speakers \"USB\" (2)"), "Speakers \"USB\" (2)");
  EXPECT_EQ(escape_diagnostic_text("a\nb\x1b\\c"), "a\\nb\\u{1b}\\\\c");
  // The lone 0xff byte is not valid UTF-8 and comes out as \xff, while the valid two-byte é is
  // kept as it is.
  EXPECT_EQ(escape_diagnostic_text("\xff\u00e9"), "\\xff\u00e9");
  // Quoting wraps the text in double quotes and escapes the quotes inside it.
  EXPECT_EQ(quote_diagnostic_text("say \"hi\""), "\"say \\\"hi\\\"\"");
}

}  // namespace
}  // namespace daw
