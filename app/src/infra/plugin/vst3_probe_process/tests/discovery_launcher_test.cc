// The discovery launcher with real discovery children (this test executable) and the
// stand-in child for replies and exits that a good child never gives.

#include "korvanel/infra/plugin/discovery_launcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "scratch_dir.h"

namespace korvanel::infra::plugin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Kind = PluginScanError::Kind;
using korvanel::testing::process_group_ends;
using korvanel::testing::ScratchDir;

// Used for every limit a case does not test, so that only the one limit under test can be reached.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The fields follow the order the limit cases below show: roots, then at most 200,000 entries,
// depth 64, 20,000 bundles and 4,194,304 reply bytes (4 MiB), with directory symlinks not
// followed; tests that need a smaller reply limit set max_reply_bytes afterwards.
DiscoveryRequestWire request(std::vector<std::string> roots) {
  return {std::move(roots), 200'000, 64, 20'000, 4'194'304, false};
}

ProbeLaunchOptions fake_child() {
  ProbeLaunchOptions options;
  options.executable = KORVANEL_FAKE_PROBE_CHILD;
  return options;
}

// A success turns into "(bundles)" so that a test expecting a failure text still compares two
// strings and prints what it got.
std::string failure_text(const daw::Expected<std::vector<fs::path>, PluginScanError>& result) {
  return result ? std::string("(bundles)") : result.error().to_string();
}

class DiscoveryLauncher : public ::testing::Test {
 protected:
  // Three bundles at different depths (a directory at the root, one a level down, and one as a
  // plain file three directories down) and one file that is not a bundle, so the walk must find
  // exactly three.
  void SetUp() override {
    root_.write("A.vst3/Contents/x", "");
    root_.write("vendor/B.vst3/Contents/x", "");
    root_.write("vendor/deeper/still/C.vst3", "a bundle as one file");
    root_.write("notes.txt", "");
  }
  ScratchDir root_{"discovery-launcher"};
};

TEST_F(DiscoveryLauncher, ChildListsTheBundlesOfTheWalk) {
  const DiscoveryRequestWire wire = request({root_.path().string()});
  // A null cancel flag and no options run the default discovery child.
  const auto found = run_discovery_child(wire, nullptr);
  ASSERT_TRUE(found) << failure_text(found);
  // The in-process walk of the same request is the reference: the child's list must match it
  // element by element, order included.
  const DiscoveryReply reply = walk_discovery(wire);
  const auto& walked = std::get<DiscoverySuccess>(reply).bundles;
  EXPECT_EQ(*found, std::vector<fs::path>(walked.begin(), walked.end()));
  EXPECT_EQ(found->size(), 3u);
}

TEST_F(DiscoveryLauncher, EachLimitFailsTheDiscovery) {
  struct Case {
    DiscoveryRequestWire wire;
    std::string text;
  };
  const std::string root = root_.path().string();
  // Each case lowers one limit below what the scratch tree needs (more than 3 entries, a bundle
  // deeper than 1, 3 bundles, a reply longer than 20 bytes), and the failure text names the limit
  // with the value that was set.
  const std::vector<Case> cases = {
      {{{root}, 3, kMax, kMax, kMax, false}, "discovery_entry_limit:3"},
      {{{root}, kMax, 1, kMax, kMax, false}, "discovery_depth_limit:1"},
      {{{root}, kMax, kMax, 2, kMax, false}, "discovery_bundle_limit:2"},
      {{{root}, kMax, kMax, kMax, 20, false}, "discovery_reply_bytes_limit:20"},
  };
  for (const Case& c : cases) {
    const auto found = run_discovery_child(c.wire, nullptr);
    ASSERT_FALSE(found) << c.text;
    EXPECT_EQ(found.error().kind(), Kind::DiscoveryLimit);
    EXPECT_EQ(found.error().to_string(), c.text);
  }
}

TEST(DiscoveryLauncherChild, OversizedReplyIsALimitWhateverTheChildSays) {
  DiscoveryRequestWire wire = request({"fake:stdout-flood:100000"});
  wire.max_reply_bytes = 1000;
  const auto found = run_discovery_child(wire, nullptr, fake_child());
  EXPECT_EQ(failure_text(found), "discovery_reply_bytes_limit:1000");
}

TEST(DiscoveryLauncherChild, FailedChildrenAndBadReplies) {
  struct Case {
    std::string behaviour;
    std::string text;
  };
  // Exit codes come as "exit code: N" and signals as "signal N", each followed by what the child
  // wrote on standard error; the malformed cases give the parser's reason after the prefix.
  const std::vector<Case> cases = {
      {"word-exit2", "discovery child exited exit code: 2: word"},
      {"segv", "discovery child exited signal 11: plug-in says goodbye\n"},
      {"discovery-malformed", "malformed discovery reply: missing field `limit`"},
      {"no-marker", "malformed discovery reply: "},
  };
  for (const Case& c : cases) {
    const auto found = run_discovery_child(request({"fake:" + c.behaviour}), nullptr, fake_child());
    ASSERT_FALSE(found) << c.behaviour;
    EXPECT_EQ(found.error().kind(), Kind::DiscoveryFailed) << c.behaviour;
    // Only the start is compared, since the rest of each text comes from the parser or the child's
    // standard error.
    EXPECT_TRUE(found.error().to_string().starts_with(c.text)) << found.error().to_string();
  }
}

TEST(DiscoveryLauncherChild, StandardErrorIsKeptToItsLimit) {
  const auto found = run_discovery_child(request({"fake:stderr-flood"}), nullptr, fake_child());
  EXPECT_EQ(failure_text(found),
            "discovery child exited exit code: 2: " + std::string(kDiscoveryStderrLimit, 'e'));
}

TEST(DiscoveryLauncherChild, AReplyUpToTheLimitIsReadWholeOneByteMoreIsTheLimit) {
  struct Case {
    std::uint64_t written;
    std::string text;
  };
  // The child floods both streams and fails: a reply that fits is read to its end (so the
  // failure with the whole kept standard error is the answer); one byte more is the limit.
  const std::string failed =
      "discovery child exited exit code: 2: " + std::string(kDiscoveryStderrLimit, 'e');
  const std::vector<Case> cases = {
      {999, failed},
      {1000, failed},
      {1001, "discovery_reply_bytes_limit:1000"},
      {1002, "discovery_reply_bytes_limit:1000"},
      {3'000'000, "discovery_reply_bytes_limit:1000"},
  };
  for (const Case& c : cases) {
    DiscoveryRequestWire wire = request({"fake:floods:" + std::to_string(c.written)});
    wire.max_reply_bytes = 1000;
    const auto found = run_discovery_child(wire, nullptr, fake_child());
    EXPECT_EQ(failure_text(found), c.text) << c.written;
  }
}

TEST(DiscoveryLauncherChild, RootThatIsNotUtf8StartsNoChild) {
  ProbeLaunchOptions options;
  int started = 0;
  options.on_started = [&](int) { ++started; };
  // The first root is valid; the second holds the byte 0xff, which never occurs in UTF-8, and one
  // such root fails the whole request.
  const auto found = run_discovery_child(request({"/ok", "/\xff"}), nullptr, options);
  EXPECT_EQ(failure_text(found), "path contains invalid UTF-8 characters");
  // The UTF-8 check comes before any start, so on_started is never called.
  EXPECT_EQ(started, 0);
}

TEST(DiscoveryLauncherChild, CancelEndsTheChild) {
  std::atomic<bool> cancel{true};
  int started = 0;
  ProbeLaunchOptions options = fake_child();
  options.on_started = [&](int) { ++started; };
  EXPECT_EQ(failure_text(run_discovery_child(request({"fake:hang"}), &cancel, options)),
            "cancelled");
  // With cancel set before the call, the launcher answers "cancelled" without starting a child.
  EXPECT_EQ(started, 0);

  // Now the flag is clear at the start, so the child starts and on_started records its pid, used
  // afterwards as its process group.
  cancel = false;
  int group = -1;
  options.on_started = [&](int pid) { group = pid; };
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
  });
  const Clock::time_point start = Clock::now();
  const auto found = run_discovery_child(request({"fake:hang"}), &cancel, options);
  const auto taken = Clock::now() - start;
  canceller.join();
  EXPECT_EQ(failure_text(found), "cancelled");
  // Far below the child's one-minute sleep, so the answer came from the cancel and not from the
  // child ending on its own.
  EXPECT_LT(taken, std::chrono::seconds(10));
  // The launcher must have ended the child's whole process group, not only returned.
  EXPECT_TRUE(process_group_ends(group));
}

TEST(DiscoveryLauncherChild, HangingChildTimesOut) {
  ProbeLaunchOptions options = fake_child();
  // The message gives the limit in seconds: 500 ms is written as "0.5 s".
  options.time_limit = std::chrono::milliseconds(500);
  int group = -1;
  options.on_started = [&](int pid) { group = pid; };
  EXPECT_EQ(failure_text(run_discovery_child(request({"fake:hang"}), nullptr, options)),
            "discovery child did not finish within 0.5 s");
  EXPECT_TRUE(process_group_ends(group));
}

TEST(DiscoveryLauncherChild, RequestBeyondTheArgumentLimitFailsToStart) {
  // One argument may hold at most 128 KiB.
  const auto found = run_discovery_child(request({"/" + std::string(200'000, 'a')}), nullptr);
  // The request travels as a single argument; a root of 200,000 bytes exceeds that per-argument
  // limit, so starting the child fails and the error text is the system's message for E2BIG.
  EXPECT_EQ(failure_text(found), "Argument list too long");
}

}  // namespace
}  // namespace korvanel::infra::plugin
