// The probe child mode, run as a real child: this test executable started with the probe
// command line, as the launchers start the program.

#include "korvanel/infra/plugin/probe_child_mode.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "child_run.h"
#include "korvanel/infra/plugin/probe_protocol.h"

namespace korvanel::infra::plugin {
namespace {

using korvanel::testing::ChildRun;
using korvanel::testing::run_child;

// A std::string copy of kProbeModeFlag, so it can sit in the argument vectors beside other
// strings.
const std::string kFlag(kProbeModeFlag);

// A command line after the program name, and the reason the child must print for it.
struct Invalid {
  std::vector<std::string> args;
  std::string reason;
};

// Every case must exit with kProbeExitUsage, print its one-line reason after the fixed prefix on
// standard error, and write nothing on standard output; non-UTF-8 bytes, in a command or in a root
// inside the request, are rejected too.
TEST(ProbeChildMode, InvalidInvocationsExit64WithTheirReason) {
  const std::vector<Invalid> cases = {
      {{kFlag}, "missing command"},
      {{kFlag, "Scan-Bundle", "/x"}, "unknown command: Scan-Bundle"},
      {{kFlag, "scan-bundles"}, "unknown command: scan-bundles"},
      {{kFlag, "scan\xff\xfe"}, "unknown command: scan\xEF\xBF\xBD\xEF\xBF\xBD"},
      {{kFlag, ""}, "unknown command: "},
      {{kFlag, "scan-bundle"}, "missing bundle path"},
      {{kFlag, "scan-bundle", "/nowhere/A.vst3", "extra"}, "unexpected trailing arguments"},
      {{kFlag, "discover-bundles"}, "missing discovery request"},
      // The trailing argument is found before the request is read.
      {{kFlag, "discover-bundles", "not json", "extra"}, "unexpected trailing arguments"},
      {{kFlag, "discover-bundles", "not json"}, "malformed discovery request"},
      {{kFlag, "discover-bundles", "{}"}, "malformed discovery request"},
      {{kFlag, "discover-bundles",
        "{\"roots\":[\"/\xff\"],\"maxEntries\":1,\"maxDepth\":1,\"maxBundles\":1,"
        "\"maxReplyBytes\":1,\"followDirectorySymlinks\":false}"},
       "malformed discovery request"},
  };
  for (const Invalid& c : cases) {
    const ChildRun run = run_child(c.args);
    EXPECT_EQ(run.exit_code(), kProbeExitUsage) << c.reason;
    EXPECT_EQ(run.err, "[plugin-scan-probe] invalid invocation: " + c.reason + "\n");
    EXPECT_EQ(run.out, "") << c.reason;
  }
}

// Only the flag, exactly as written and as the first argument after the program name, starts probe
// mode: other case, a trailing space or a later position give std::nullopt, so the program goes on
// as usual.
TEST(ProbeChildMode, OtherCommandLinesAreNoProbe) {
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"prog"},
      {"prog", "--other"},
      {"prog", "--KORVANEL-PLUGIN-SCAN-PROBE-V1", "scan-bundle", "/x"},
      {"prog", "--korvanel-plugin-scan-probe-v1 "},
      {"prog", "scan-bundle", kFlag}};
  for (const auto& line : lines) {
    EXPECT_EQ(run_plugin_scan_probe_if_requested(line), std::nullopt);
  }
  // A real process with the flag in upper case starts up normally (here: GoogleTest).
  const ChildRun run = run_child({"--KORVANEL-PLUGIN-SCAN-PROBE-V1", "--gtest_list_tests"});
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_NE(run.out.find("ProbeChildMode."), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("plugin-scan-probe"), std::string::npos) << run.err;
}

// A bundle that does not exist is still a successful probe run: exit code kProbeExitOk, nothing on
// standard error, and the scan error travels inside the envelope.
TEST(ProbeChildMode, MissingBundleIsAnsweredInsideTheEnvelope) {
  const ChildRun run = run_child({kFlag, "scan-bundle", "/nowhere at all/Missing.vst3"});
  EXPECT_EQ(run.exit_code(), kProbeExitOk) << run.err;
  EXPECT_EQ(run.err, "");
  // The envelope begins and ends with a newline, so it stands on a line of its own after anything
  // already written.
  ASSERT_TRUE(
      run.out.starts_with("\n{\"marker\":\"korvanel-plugin-scan-probe\","
                          "\"protocolVersion\":1,\"outcome\":{\"status\":\"error\","
                          "\"message\":\"audio io error: "))
      << run.out;
  EXPECT_TRUE(run.out.ends_with("\"}}\n")) << run.out;
  // The parser turns the envelope's error outcome into a ScanError whose detail names the bundle
  // path.
  const auto reply = parse_probe_reply(run.out);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), ProbeError::Kind::ScanError);
  EXPECT_NE(reply.error().detail().find("/nowhere at all/Missing.vst3"), std::string::npos)
      << reply.error().detail();
}

TEST(ProbeChildMode, BundleWithoutClassesIsAnEmptySuccess) {
  // The test plug-ins read their behaviour switches from the environment the child inherits.
  ::setenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR", "negative-class-count", 1);
  const ChildRun run = run_child(
      {kFlag, "scan-bundle", std::string(KORVANEL_TEST_VST3_DIR) + "/KvlGainEffect.vst3"});
  ::unsetenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR");
  EXPECT_EQ(run.exit_code(), kProbeExitOk) << run.err;
  // A negative class count gives a success with an empty plugin list, not an error.
  EXPECT_EQ(run.out,
            "\n{\"marker\":\"korvanel-plugin-scan-probe\",\"protocolVersion\":1,"
            "\"outcome\":{\"status\":\"success\",\"plugins\":[]}}\n");
}

TEST(ProbeChildMode, ClosedStandardOutputExits74) {
  // The extra true runs the child with its standard output closed, so writing the envelope fails
  // and the child exits with kProbeExitWriteFailed.
  const ChildRun run = run_child({kFlag, "scan-bundle", "/nowhere/Missing.vst3"}, true);
  EXPECT_EQ(run.exit_code(), kProbeExitWriteFailed);
  EXPECT_EQ(run.err, "[plugin-scan-probe] write envelope failed\n");
}

TEST(ProbeChildMode, DiscoveryAnswersWithTheReply) {
  const ChildRun run =
      run_child({kFlag, "discover-bundles",
                 "{\"roots\":[\"/nowhere\"],\"maxEntries\":10,\"maxDepth\":10,\"maxBundles\":10,"
                 "\"maxReplyBytes\":1000,\"followDirectorySymlinks\":false}"});
  EXPECT_EQ(run.exit_code(), 0) << run.err;
  // Unlike scan-bundle, discovery answers with the bare reply, with no marker envelope and no
  // newlines; a root that does not exist yields an empty bundle list and exit code 0.
  EXPECT_EQ(run.out, "{\"status\":\"success\",\"bundles\":[]}");
}

}  // namespace
}  // namespace korvanel::infra::plugin
