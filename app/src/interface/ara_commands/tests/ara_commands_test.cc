/*
 * Exercises the ara_prepare_bridge_media command through the command harness. A first call with an
 * absolute project path answers a prepared file under the project's audio/ara-bridge folder, named
 * by the binding id. A repeat call for the same binding answers it as reused, and a relative
 * project path is rejected with a structured error.
 */
#include "korvanel/interface/ara_commands/ara_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "command_harness.h"
#include "scratch_dir.h"

namespace korvanel::interface::ara_commands {

using namespace korvanel::ara;
namespace {

using korvanel::testing::CommandHarness;
using korvanel::testing::ScratchDir;

TEST(AraPrepareBridgeMediaCommand, AnswersThroughTheCommandTable) {
  ScratchDir dir("ara-command");
  CommandHarness harness;
  const std::string project = (dir / "song.kvp").string();
  const auto first = harness.call("ara_prepare_bridge_media",
                                  R"({"projectPath":")" + project + R"(","bindingId":"b1"})");
  ASSERT_TRUE(first.resolved()) << first.error();
  EXPECT_EQ(first.json(), R"({"absolutePath":")" + (dir / "audio/ara-bridge/b1.wav").string() +
                              R"(","audioFile":{"source":"project","path":"ara-bridge/b1.wav"},)"
                              R"("sampleRate":48000,"channelCount":2,"frameCount":48000,)"
                              R"("reused":false})");
  // The second call names the same binding and a matching 48000 sample rate, so only the reused
  // flag is checked rather than the whole answer.
  const auto again =
      harness.call("ara_prepare_bridge_media",
                   R"({"projectPath":")" + project + R"(","bindingId":"b1","sampleRate":48000})");
  ASSERT_TRUE(again.resolved());
  EXPECT_NE(again.json().find(R"("reused":true)"), std::string::npos);

  // "song.kvp" has no directory part, so it is not absolute and the command rejects it with the
  // invalidProjectPath code.
  const auto refused = harness.call("ara_prepare_bridge_media",
                                    R"({"projectPath":"song.kvp","bindingId":"b1"})");
  ASSERT_TRUE(refused.rejected());
  EXPECT_EQ(refused.error(),
            R"({"code":"invalidProjectPath","message":"invalid project path: an absolute )"
            R"(project file path is required"})");
}

}  // namespace
}  // namespace korvanel::interface::ara_commands
