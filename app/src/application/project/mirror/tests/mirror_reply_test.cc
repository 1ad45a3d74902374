/*
 * Pins the exact JSON that each kind of mirror apply reply serializes to. Also checks the JSON
 * names of playback impacts and resync reasons, and the round trip between resync reasons and
 * their numeric codes.
 */
#include "korvanel/mirror/mirror_reply.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "daw/core/json/io.h"

namespace korvanel::mirror {
namespace {

TEST(MirrorApplyReply, GoldenBytes) {
  struct Case {
    MirrorApplyReply reply;
    const char* json;
  };
  // The cases also cover a session id with an escaped quote, the largest uint64 revision written
  // out in full, and an empty session id.
  const Case cases[] = {
      {MirrorApplied{"s1", 8, PlaybackImpact::content},
       R"({"status":"applied","projectSessionId":"s1","revision":8,"playbackImpact":"content"})"},
      {MirrorResyncRequired{"s1", 7, 5, MirrorResyncReason::revision_gap},
       R"({"status":"resyncRequired","projectSessionId":"s1","expectedRevision":7,)"
       R"("receivedBaseRevision":5,"reason":"revisionGap"})"},
      {MirrorProtocolMismatch{kMirrorProtocolVersion, 0},
       R"({"status":"protocolMismatch","expected":2,"received":0})"},
      {MirrorApplied{"s \"2\"", std::numeric_limits<std::uint64_t>::max(), PlaybackImpact::graph},
       R"({"status":"applied","projectSessionId":"s \"2\"","revision":18446744073709551615,)"
       R"("playbackImpact":"graph"})"},
      {MirrorResyncRequired{"", 0, 18446744073709551615ULL, MirrorResyncReason::invalid_delta},
       R"({"status":"resyncRequired","projectSessionId":"","expectedRevision":0,)"
       R"("receivedBaseRevision":18446744073709551615,"reason":"invalidDelta"})"},
  };
  for (const Case& c : cases) {
    // The comparison is on the exact string, so key order and the absence of spaces are checked
    // too.
    EXPECT_EQ(serialize_mirror_apply_reply(c.reply), c.json);
  }
}

TEST(MirrorApplyReply, NamesOfImpactsAndReasons) {
  // The names are indexed by the enum's underlying value 0 to 5. Impacts compare in this order, as
  // the timing-before-content check confirms.
  const char* impacts[] = {"none", "parameter", "timing", "content", "routing", "graph"};
  for (std::uint8_t i = 0; i < 6; ++i) {
    EXPECT_EQ(daw::json::enum_name(static_cast<PlaybackImpact>(i)), impacts[i]);
  }
  EXPECT_LT(PlaybackImpact::timing, PlaybackImpact::content);
  const char* reasons[] = {"revisionGap", "sessionMismatch", "beforeMismatch", "invalidDelta"};
  // Codes 0 to 3 each give a reason that maps back to the same code and has the camel-case name
  // listed here.
  for (std::uint8_t code = 0; code < 4; ++code) {
    const auto reason = resync_reason_from_code(code);
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(resync_reason_code(*reason), code);
    EXPECT_EQ(daw::json::enum_name(*reason), reasons[code]);
  }
  // Code 4 and kMirrorApplySucceeded give no reason.
  EXPECT_FALSE(resync_reason_from_code(4).has_value());
  EXPECT_FALSE(resync_reason_from_code(kMirrorApplySucceeded).has_value());
}

}  // namespace
}  // namespace korvanel::mirror
