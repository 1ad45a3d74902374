#include "daw/core/log.h"

#include <gtest/gtest.h>

namespace daw {
namespace {

TEST(Log, CaptureReceivesSingleLinesWithTheirPrefix) {
  LogCapture capture;
  log_line("[audio] ", "output stream started");
  log_line("[plugin] ", "first line\nsecond line");
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0], "[audio] output stream started");
  EXPECT_EQ(capture.lines()[1], "[plugin] first line second line");
  EXPECT_TRUE(capture.contains("second line"));
  EXPECT_FALSE(capture.contains("[engine]"));
}

TEST(Log, NestedCapturesRestoreTheOuterOne) {
  LogCapture outer;
  {
    LogCapture inner;
    log_line("[meter] ", "inner");
    EXPECT_EQ(inner.lines().size(), 1u);
  }
  log_line("[meter] ", "outer");
  ASSERT_EQ(outer.lines().size(), 1u);
  EXPECT_EQ(outer.lines()[0], "[meter] outer");
}

}  // namespace
}  // namespace daw
