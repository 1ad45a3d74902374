// The compact replies of the audio-file and media commands, the collect-progress payload and
// the bridge-media rejection: exact bytes, and one pass through jq to show that each is valid
// JSON whose keys stand in the written order.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "daw/core/json/io.h"
#include "json_read_support.h"
#include "korvanel/protocol/ara_bridge_records.h"
#include "korvanel/protocol/clip_analysis_records.h"
#include "korvanel/protocol/media_records.h"
#include "korvanel/project/default_project.h"
#include "run_tool.h"
#include "scratch_dir.h"

namespace korvanel::protocol {
namespace {

using daw::json::to_compact;

// Placed in a peak list beside ordinary values so the exact bytes show how non-finite floats are
// written in a compact reply.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Every payload must match byte for byte, with fields in the order completed, total, currentPath.
TEST(CollectProgressPayload, ExactBytes) {
  // The first of three files.
  EXPECT_EQ(to_compact(CollectProgressPayload{1, 3, "/home/me/audio/kick.wav"}),
            R"({"completed":1,"total":3,"currentPath":"/home/me/audio/kick.wav"})");
  // The count is the largest 64-bit unsigned value, so it must come out in full digits. A total of
  // 0 below a larger completed count is written as given, and the path's backslashes and quotes
  // are escaped.
  EXPECT_EQ(to_compact(CollectProgressPayload{18446744073709551615u, 0, R"(C:\in\"q".wav)"}),
            R"({"completed":18446744073709551615,"total":0,"currentPath":"C:\\in\\\"q\".wav"})");
  EXPECT_EQ(to_compact(CollectProgressPayload{2, 3, "a\nb\x01"}),
            R"({"completed":2,"total":3,"currentPath":"a\nb\u0001"})");
}

// Each reply is written to a file and read by jq. keys_unsorted lists keys in document order, so a
// match proves the text is valid JSON and that its key order is as written.
TEST(ReplyForms, ValidJsonWithKeysInWrittenOrder) {
  struct Written {
    const char* what;
    std::string text;
    const char* keys;  // jq's keys_unsorted, compact
  };
  const MediaCollectPlan plan{{}, 1, 2, 3, 4};
  // The index of each entry names its file below, so the exact-byte checks and the later jq reads
  // refer to entries 1, 3 and 6.
  const std::vector<Written> replies = {
      {"audio_file_info", to_compact(AudioFileInfo{48000, 96000, 2.0, 2}),
       R"(["sampleRate","frameCount","durationSeconds","channels"])"},
      {"compute_audio_peaks",
       to_compact(AudioPeaks{44100, 3, {-1.0f, kInfinity, -kInfinity, 0.5f}}),
       R"(["sourceSampleRate","frameCount","interleaved"])"},
      {"analyze_audio_clip_peak", to_compact(ClipPeakAnalysis{0.75f, 18446744073709551615u}),
       R"(["peakLinear","analyzedFrames"])"},
      {"reverse_audio_clip",
       to_compact(RenderedAudioFile{{"app", R"(bounces/a "b"\c.wav)", std::nullopt}, 10, 48000}),
       R"(["audioFile","frameCount","sampleRate"])"},
      {"project_media_collect_all_and_save",
       to_compact(CollectMediaResult{project::new_default_project(), plan}),
       R"(["project","plan"])"},
      {"collect progress", to_compact(CollectProgressPayload{1, 3, R"(\"x)"}),
       R"(["completed","total","currentPath"])"},
      {"bridge media rejection",
       ara_prepare_bridge_media_reply(
           daw::Unexpected(AraBridgeMediaErrorReply{AraBridgeMediaErrorCode::invalid_sample_rate,
                                                    "sample rate must be positive"}))
           .json,
       R"(["code","message"])"},
  };
  // Both infinities become null, while -1.0 keeps its decimal point.
  EXPECT_EQ(replies[1].text,
            R"({"sourceSampleRate":44100,"frameCount":3,"interleaved":[-1.0,null,null,0.5]})");
  // The absent optional third member of the audio file leaves no key at all, and the path's quotes
  // and backslash are escaped.
  EXPECT_EQ(replies[3].text, R"({"audioFile":{"source":"app","path":"bounces/a \"b\"\\c.wav"},)"
                             R"("frameCount":10,"sampleRate":48000})");
  // The error-code enumerator is written in its camel-case text form.
  EXPECT_EQ(replies[6].text,
            R"({"code":"invalidSampleRate","message":"sample rate must be positive"})");

  // The files are named reply-0.json upward by index, which is how the last two jq runs find
  // reply-1 and reply-3.
  const korvanel::testing::ScratchDir dir("reply-forms");
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const auto file = dir.write("reply-" + std::to_string(i) + ".json", replies[i].text);
    const auto keys = korvanel::testing::run_tool({"jq", "-c", "keys_unsorted", file.string()});
    // Stops at the first reply jq cannot read and prints its name with jq's output.
    ASSERT_EQ(keys.exit_code, 0) << replies[i].what << ": " << keys.output;
    // jq -c ends its output with a newline, hence the appended "\n".
    EXPECT_EQ(keys.output, std::string(replies[i].keys) + "\n") << replies[i].what;
  }
  // jq reads the nulls of the peaks and the escaped path back as written.
  const auto peaks = korvanel::testing::run_tool(
      {"jq", "-c", ".interleaved", (dir.path() / "reply-1.json").string()});
  // jq prints -1.0 as -1, so this compares values and not the original spelling.
  EXPECT_EQ(peaks.output, "[-1,null,null,0.5]\n");
  const auto path = korvanel::testing::run_tool(
      {"jq", "-r", ".audioFile.path", (dir.path() / "reply-3.json").string()});
  // With -r jq prints the decoded string, so the escapes must decode back to the original path.
  EXPECT_EQ(path.output, "bounces/a \"b\"\\c.wav\n");
}

}  // namespace
}  // namespace korvanel::protocol
