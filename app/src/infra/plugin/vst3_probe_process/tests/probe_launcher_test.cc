// Probing bundles through real children: the zam-plugins bundles and our test bundles
// against the in-process scan, our misbehaving bundles, and a stand-in child for each way a
// child can break the protocol.

#include "korvanel/infra/plugin/probe_launcher.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "daw/plugin_vst3/bundle_scan.h"
#include "probe_child_process.h"
#include "scratch_dir.h"

namespace korvanel::infra::plugin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Kind = ProbeError::Kind;
using korvanel::testing::process_group_ends;
using korvanel::testing::ScratchDir;

// Test bundles live in KORVANEL_TEST_VST3_DIR as "<name>.vst3".
fs::path test_bundle(const std::string& name) {
  return fs::path(KORVANEL_TEST_VST3_DIR) / (name + ".vst3");
}

// Counts the children started and remembers the last one's pid (its group).
struct StartLog {
  // Incremented on each start reported through on_started.
  int count = 0;
  // -1 until a child starts; afterwards its pid, which the tests pass to process_group_ends as the
  // group.
  int last_pid = -1;

  // The callback captures this, so the StartLog must outlive every run that uses these options; an
  // empty executable leaves the launcher to pick its default program.
  ProbeLaunchOptions options(fs::path executable = {}) {
    ProbeLaunchOptions out;
    out.executable = std::move(executable);
    out.on_started = [this](int pid) {
      ++count;
      last_pid = pid;
    };
    return out;
  }
};

ProbeLaunchOptions fake_child(StartLog& log) {
  return log.options(KORVANEL_FAKE_PROBE_CHILD);
}

// The child's answer is the in-process scan's: the same records, or its error text.
void expect_same_as_in_process(const fs::path& bundle) {
  // The in-process result decides the branch, so the helper covers bundles that scan and bundles
  // that do not.
  const auto in_process = daw::vst3::scan_vst3_bundle(bundle);
  const ProbeResult probed = run_bundle_probe(bundle, nullptr);
  if (in_process) {
    ASSERT_TRUE(probed) << bundle << ": " << probed.error().to_string();
    EXPECT_EQ(*probed, *in_process) << bundle;
  } else {
    ASSERT_FALSE(probed) << bundle;
    // A scan error comes back as the in-process error text behind the
    // "[plugin-scan-probe:scan-error] " prefix.
    EXPECT_EQ(probed.error().to_string(),
              "[plugin-scan-probe:scan-error] " + in_process.error().to_string());
  }
}

TEST(ProbeLauncher, ZamBundlesMatchTheInProcessScan) {
  std::vector<fs::path> bundles;
  // Only bundles whose file name starts with "Za" are kept; with none, the test is skipped rather
  // than failed.
  daw::vst3::find_vst3_bundles("/usr/lib/vst3", bundles);
  std::erase_if(bundles,
                [](const fs::path& b) { return !b.filename().string().starts_with("Za"); });
  if (bundles.empty())
    GTEST_SKIP() << "no zam-plugins in /usr/lib/vst3: scripts/setup.sh installs them";
  for (const fs::path& bundle : bundles) {
    SCOPED_TRACE(bundle.string());
    const ProbeResult probed = run_bundle_probe(bundle, nullptr);
    ASSERT_TRUE(probed) << probed.error().to_string();
    // Each of these bundles must yield records, so an empty success cannot pass as a match.
    EXPECT_FALSE(probed->empty());
    EXPECT_EQ(*probed, daw::vst3::scan_vst3_bundle(bundle).value());
  }
}

TEST(ProbeLauncher, OurBundlesMatchTheInProcessScan) {
  // The list mixes bundles that scan with bundles that fail to; expect_same_as_in_process checks
  // whichever outcome the in-process scan gives.
  for (const char* name : {"KvlGainEffect", "KvlSynth", "KvlManyClasses", "KvlNoEntry",
                           "KvlGarbage", "KvlNoFactory", "KvlNullFactory", "KvlEntryFalse"}) {
    SCOPED_TRACE(name);
    expect_same_as_in_process(test_bundle(name));
  }
  // A bundle that cannot be scanned is answered inside the envelope: no retry.
  StartLog log;
  // A scan error is a reply inside the envelope, not a failed child, so probe_bundle_with_retry
  // starts exactly one child.
  const ProbeResult garbage =
      probe_bundle_with_retry(test_bundle("KvlGarbage"), nullptr, log.options());
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind(), Kind::ScanError);
  EXPECT_TRUE(
      garbage.error().to_string().starts_with("[plugin-scan-probe:scan-error] audio io error: "))
      << garbage.error().to_string();
  EXPECT_EQ(log.count, 1);
}

TEST(ProbeLauncher, PathWithSpacesArrivesUnchanged) {
  ScratchDir folder("probe spaces");
  const fs::path bundle = folder / "My Plug-ins/Kvl Gain.vst3";
  fs::create_directories(bundle / "Contents/x86_64-linux");
  fs::copy_file(test_bundle("KvlGainEffect") / "Contents/x86_64-linux/KvlGainEffect.so",
                bundle / "Contents/x86_64-linux/Kvl Gain.so");
  const ProbeResult probed = run_bundle_probe(bundle, nullptr);
  ASSERT_TRUE(probed) << probed.error().to_string();
  ASSERT_FALSE(probed->empty());
  EXPECT_EQ(std::get<daw::plugin::Vst3PluginIdentifier>((*probed)[0].identifier).path,
            bundle.string());
  EXPECT_EQ(*probed, daw::vst3::scan_vst3_bundle(bundle).value());
}

// A child ended by a signal counts as a process exit: probe_bundle_with_retry starts a second
// child, and the error names signal 11 once both fail.
TEST(ProbeLauncher, CrashingBundlesAreTriedTwiceAndNameTheSignal) {
  for (const char* name : {"KvlCrashEntry", "KvlCrashFactory"}) {
    SCOPED_TRACE(name);
    StartLog log;
    const ProbeResult probed = probe_bundle_with_retry(test_bundle(name), nullptr, log.options());
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error().kind(), Kind::ProcessExit);
    EXPECT_TRUE(probed.error().to_string().starts_with(
        "[plugin-scan-probe:process-exit] probe exited with signal 11"))
        << probed.error().to_string();
    EXPECT_EQ(log.count, 2);
  }
  // What the crashing child wrote on standard error comes with it.
  StartLog log;
  const ProbeResult probed = probe_bundle_with_retry("fake:segv", nullptr, fake_child(log));
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().to_string(),
            "[plugin-scan-probe:process-exit] probe exited with signal 11; stderr tail: plug-in "
            "says goodbye");
  EXPECT_EQ(log.count, 2);
}

TEST(ProbeLauncher, HangingBundleTimesOutAndItsGroupIsKilled) {
  StartLog log;
  ProbeLaunchOptions options = log.options();
  // 1,500 ms shows in the message as "1.5 s".
  options.time_limit = std::chrono::milliseconds(1500);
  const ProbeResult probed =
      probe_bundle_with_retry(test_bundle("KvlHangInitialize"), nullptr, options);
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().to_string(),
            "[plugin-scan-probe:timeout] probe did not finish within 1.5 s");
  EXPECT_EQ(log.count, 1);  // a time-out is not retried
  // The time-out must have killed the whole group of the single child.
  EXPECT_TRUE(process_group_ends(log.last_pid));
}

TEST(ProbeLauncher, CancelEndsAHangingProbe) {
  StartLog log;
  std::atomic<bool> cancel{false};
  // Written by the canceller thread and read only after join, which orders the write before the
  // read.
  Clock::time_point cancelled_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancelled_at = Clock::now();
    cancel = true;
  });
  const ProbeResult probed =
      probe_bundle_with_retry(test_bundle("KvlHangInitialize"), &cancel, log.options());
  const Clock::time_point returned = Clock::now();
  canceller.join();
  // Measured from the moment the flag was set, so it counts only the launcher's polling and kill,
  // not the probe's run before it.
  const auto taken = returned - cancelled_at;
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().kind(), Kind::Cancelled);
  EXPECT_TRUE(
      probed.error().to_string().starts_with("[plugin-scan-probe:cancelled] scan cancelled"));
  // A cancel ends the attempt; there is no retry.
  EXPECT_EQ(log.count, 1);
  // The poll interval and the kill, far below the default time limit (a generous bound for
  // loaded machines).
  EXPECT_LT(taken, std::chrono::seconds(5));
  EXPECT_TRUE(process_group_ends(log.last_pid));
}

TEST(ProbeLauncher, CancelAlreadySetStartsNoChild) {
  StartLog log;
  std::atomic<bool> cancel{true};
  // With the flag already set, no child is started at all.
  const ProbeResult probed =
      probe_bundle_with_retry(test_bundle("KvlGainEffect"), &cancel, log.options());
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().to_string(), "[plugin-scan-probe:cancelled] scan cancelled");
  EXPECT_EQ(log.count, 0);
}

TEST(ProbeLauncher, FakeEnvelopeBeforeOursIsTaken) {
  // A known limit of "the first line with the marker": plug-in code that prints an envelope
  // of its own before ours decides the answer.
  const ProbeResult probed = run_bundle_probe(test_bundle("KvlFakeEnvelope"), nullptr);
  ASSERT_TRUE(probed) << probed.error().to_string();
  ASSERT_EQ(probed->size(), 1u);
  EXPECT_EQ((*probed)[0].name, "Fake Plugin");
  EXPECT_EQ(std::get<daw::plugin::Vst3PluginIdentifier>((*probed)[0].identifier).path,
            "/fake/Fake.vst3");
}

TEST(ProbeLauncher, GrandchildHoldingThePipesIsKilled) {
  // The bundle's grandchild would keep both pipes open for 30 s; the group kill ends it.
  StartLog log;
  const Clock::time_point start = Clock::now();
  // The probe answers normally; the 20 s bound lies below the grandchild's lifetime, so only the
  // group kill lets the readers finish in time.
  const ProbeResult probed =
      run_bundle_probe(test_bundle("KvlSpawnGrandchild"), nullptr, log.options());
  ASSERT_TRUE(probed) << probed.error().to_string();
  EXPECT_FALSE(probed->empty());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(process_group_ends(log.last_pid));
}

TEST(ProbeLauncher, GrandchildOutsideTheGroupCannotHoldTheReaders) {
  ScratchDir folder("probe-escape");
  const fs::path pid_file = folder / "grandchild.pid";
  StartLog log;
  const Clock::time_point start = Clock::now();
  const ProbeResult probed =
      run_bundle_probe("fake:escaped-grandchild:" + pid_file.string(), nullptr, fake_child(log));
  const auto taken = Clock::now() - start;
  int grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);
  ::kill(grandchild, SIGKILL);
  ASSERT_TRUE(probed) << probed.error().to_string();
  EXPECT_TRUE(probed->empty());
  // The group kill cannot reach this grandchild, so returning within 20 s shows the readers did
  // not wait for its copies of the pipes to close.
  EXPECT_LT(taken, std::chrono::seconds(20));
}

struct FakeCase {
  std::string behaviour;
  std::string text;
  int children;
};

// Exits are retried once, hence two children; a missing marker or a wrong protocol version is
// answered after one. White space alone on standard error adds no stderr tail to the text.
TEST(ProbeLauncher, ChildrenThatBreakTheProtocol) {
  const std::vector<FakeCase> cases = {
      {"blank-exit3", "[plugin-scan-probe:process-exit] probe exited with exit code 3", 2},
      {"exit:255", "[plugin-scan-probe:process-exit] probe exited with exit code 255", 2},
      {"no-marker", "[plugin-scan-probe:protocol-missing] envelope not found", 1},
      {"version2", "[plugin-scan-probe:protocol-version] expected 1, got 2", 1},
  };
  for (const FakeCase& c : cases) {
    StartLog log;
    const ProbeResult probed =
        probe_bundle_with_retry("fake:" + c.behaviour, nullptr, fake_child(log));
    ASSERT_FALSE(probed) << c.behaviour;
    EXPECT_EQ(probed.error().to_string(), c.text);
    EXPECT_EQ(log.count, c.children) << c.behaviour;
  }
}

// The first child finds no file, creates it and exits 5; the retry finds it and replies with an
// empty success, which becomes the answer.
TEST(ProbeLauncher, SecondAttemptAfterAnExitIsTheAnswer) {
  ScratchDir folder("probe-flaky");
  StartLog log;
  const ProbeResult probed = probe_bundle_with_retry("fake:flaky:" + (folder / "started").string(),
                                                     nullptr, fake_child(log));
  ASSERT_TRUE(probed) << probed.error().to_string();
  EXPECT_TRUE(probed->empty());
  EXPECT_EQ(log.count, 2);
}

TEST(ProbeLauncher, OnlyTheNewestStandardErrorIsKept) {
  StartLog log;
  const ProbeResult probed = run_bundle_probe("fake:big-stderr", nullptr, fake_child(log));
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().kind(), Kind::ProcessExit);
  // The exit code stays in the detail; what the child wrote is kept apart in stderr_text.
  EXPECT_EQ(probed.error().detail(), "exit code 7");
  // 262,144 bytes (256 KiB) of the 300,000 are kept, the newest ones, so the kept text still ends
  // with "END".
  EXPECT_EQ(probed.error().stderr_text().size(), 262'144u);
  EXPECT_TRUE(probed.error().stderr_text().ends_with("xxxEND"));
}

TEST(ProbeLauncher, StartFailuresAreSpawnErrors) {
  ProbeLaunchOptions options;
  options.executable = "/nonexistent/korvanel";
  const ProbeResult probed = run_bundle_probe(test_bundle("KvlGainEffect"), nullptr, options);
  ASSERT_FALSE(probed);
  // The spawn error's text is the system message for starting an executable that does not exist.
  EXPECT_EQ(probed.error().to_string(), "[plugin-scan-probe:spawn] No such file or directory");
}

TEST(ProbeLauncher, RelocationProbeGivesAnIoError) {
  // probe_relocate_candidate wraps the probe's error in an I/O AudioEngineError, so the text nests
  // "audio io error: " around the probe's scan-error prefix, which holds a second "audio io error:
  // ".
  const auto missing = probe_relocate_candidate("/nowhere/Moved.vst3");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), daw::AudioEngineError::Kind::Io);
  EXPECT_TRUE(missing.error().to_string().starts_with(
      "audio io error: [plugin-scan-probe:scan-error] audio io error: "))
      << missing.error().to_string();
  const auto moved = probe_relocate_candidate(test_bundle("KvlSynth"));
  ASSERT_TRUE(moved);
  // A bundle that scans gives the same records as the in-process scan.
  EXPECT_EQ(*moved, daw::vst3::scan_vst3_bundle(test_bundle("KvlSynth")).value());
}

// The probe program the scan starts gives the same answers as the in-process scan, for
// bundles that scan and bundles that do not.
TEST(ProbeLauncher, TheProbeProgramAnswersAsThisProcessDoes) {
  ProbeLaunchOptions options;
  // Runs the separate probe program over bundles that scan, one that does not, a path that does
  // not exist and, when installed, ZamComp.
  options.executable = KORVANEL_PLUGIN_PROBE_PROGRAM;
  std::vector<fs::path> bundles{test_bundle("KvlGainEffect"), test_bundle("KvlSynth"),
                                test_bundle("KvlManyClasses"), test_bundle("KvlGarbage"),
                                "/nowhere/Missing.vst3"};
  if (fs::exists("/usr/lib/vst3/ZamComp.vst3")) bundles.emplace_back("/usr/lib/vst3/ZamComp.vst3");
  for (const fs::path& bundle : bundles) {
    SCOPED_TRACE(bundle.string());
    const auto in_process = daw::vst3::scan_vst3_bundle(bundle);
    const ProbeResult probed = run_bundle_probe(bundle, nullptr, options);
    if (in_process) {
      ASSERT_TRUE(probed) << probed.error().to_string();
      EXPECT_EQ(*probed, *in_process);
    } else {
      ASSERT_FALSE(probed);
      EXPECT_EQ(probed.error().to_string(),
                "[plugin-scan-probe:scan-error] " + in_process.error().to_string());
    }
  }
}

// Which executable a launcher without one runs, for the files that may stand beside it.
TEST(ProbeExecutable, TheProbeProgramBesideTheRunningOneWhenItCanRun) {
  struct Case {
    const char* name;
    const char* beside;  // what stands at the probe program's name; null: nothing
    bool executable;
    bool takes_probe_program;
  };
  // Only an executable regular file at kProbeProgramName beside the running program is taken;
  // nothing there, a file without execute permission, or a folder even with all permissions leaves
  // the running program itself.
  const Case cases[] = {
      {"nothing beside", nullptr, false, false},
      {"an executable file", "file", true, true},
      {"a file that cannot run", "file", false, false},
      {"a folder", "folder", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir folder("probe-exe");
    const fs::path running = folder / "korvanel";
    const fs::path program = folder / kProbeProgramName;
    if (c.beside != nullptr && std::string(c.beside) == "file") {
      std::ofstream(program) << "#!/bin/sh\n";
    } else if (c.beside != nullptr) {
      fs::create_directory(program);
    }
    if (c.beside != nullptr) {
      // Executable cases get all owner permissions, the others only read and write; `|` binds
      // tighter than `?:`, so both bits belong to the second branch.
      fs::permissions(program,
                      c.executable ? fs::perms::owner_all : fs::perms::owner_read |
                                                                 fs::perms::owner_write);
    }
    // The running path itself is never created; only what stands at the probe program's name
    // decides the result.
    EXPECT_EQ(probe_executable_beside(running), c.takes_probe_program ? program : running);
  }
}

}  // namespace
}  // namespace korvanel::infra::plugin
