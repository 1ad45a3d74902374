// Which bundles a creation loads: only ".vst3" bundles; one outside the plug-in list and the
// scan roots is probed in a child first, so a crashing or hanging bundle is refused without
// touching this process. A bundle that moved is found by its class id in the list.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "creation_rig.h"
#include "daw/core/log.h"
#include "daw/core/runtime_id.h"
#include "korvanel/infra/plugin/plugin_bundle_admission.h"
#include "korvanel/infra/plugin/plugin_cache_state.h"
#include "korvanel/panic_monitor/panic_monitor_registry.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "scratch_dir.h"
#include "test_time_scale.h"

namespace korvanel::interface::plugin_creation {
namespace {

using korvanel::testing::CreationRig;
using korvanel::testing::test_bundle_path;

// Admission with no scan roots, recording every probe child started.
struct ProbeLog {
  std::mutex mutex;
  std::vector<int> pids;
};

// The returned log is shared with the on_started callback, which records each probe child's pid
// under the mutex; empty roots mean no bundle counts as rooted unless a test adds roots.
std::shared_ptr<ProbeLog> manage_admission(CreationRig& rig, std::chrono::milliseconds limit,
                                           std::vector<std::filesystem::path> roots = {}) {
  auto log = std::make_shared<ProbeLog>();
  rig.admission->scan_roots = std::move(roots);
  rig.admission->probe.time_limit = limit;
  rig.admission->probe.on_started = [log](int pid) {
    std::lock_guard lock(log->mutex);
    log->pids.push_back(pid);
  };
  return log;
}

// Members of an instrument creation on track "t"; the default id "x" is the one the refusal tests
// check stays unregistered.
std::string synth_members(const std::string& plugin_id, const std::string& id = "x") {
  return R"("trackId":"t","pluginId":")" + plugin_id + R"(","slot":"instrument","instanceId":")" +
         id + "\"";
}

TEST(BundleAdmission, UnknownBundlesAreProbedAndListedOrRootedOnesAreNot) {
  CreationRig rig;
  rig.start_engine();
  auto probes = manage_admission(rig, std::chrono::seconds(30));
  ASSERT_TRUE(
      rig.create(synth_members(korvanel::testing::kvl_synth_plugin_id(), "probed")).resolved());
  // The first creation from an unknown bundle starts exactly one probe child.
  EXPECT_EQ(probes->pids.size(), 1u);

  daw::plugin::PluginInfo listed;
  listed.identifier = daw::plugin::Vst3PluginIdentifier{
      test_bundle_path("KvlSynth"), std::string(korvanel::testing::kKvlSynthClassId)};
  **rig.cache->plugins.lock() = {listed};
  ASSERT_TRUE(
      rig.create(synth_members(korvanel::testing::kvl_synth_plugin_id(), "listed")).resolved());
  EXPECT_EQ(probes->pids.size(), 1u);

  **rig.cache->plugins.lock() = {};
  // With the cache emptied, a bundle under a scan root is also admitted without a probe.
  rig.admission->scan_roots = {KORVANEL_TEST_VST3_DIR};
  ASSERT_TRUE(
      rig.create(synth_members(korvanel::testing::kvl_synth_plugin_id(), "rooted")).resolved());
  EXPECT_EQ(probes->pids.size(), 1u);
}

TEST(BundleAdmission, ACrashingOrHangingUnknownBundleIsRefusedWithItsProbeText) {
  CreationRig rig;
  rig.start_engine();
  // The crash ends its child as soon as the child gets to it, however slowly a loaded machine
  // or a sanitizer starts it: its limit only stands guard. The hang ends only at the limit.
  auto probes = manage_admission(rig, korvanel::testing::scaled(std::chrono::seconds(60)));
  const auto crashed = rig.create(synth_members(test_bundle_path("KvlCrashEntry") + "|00"));
  ASSERT_TRUE(crashed.rejected());
  // rfind with position 0 checks only the prefix, because the signal number ending the text can
  // vary.
  EXPECT_EQ(crashed.error().rfind("audio io error: unknown plugin bundle failed its probe: "
                                  "[plugin-scan-probe:process-exit] probe exited with signal ",
                                  0),
            0u)
      << crashed.error();

  // Lowered so the hanging bundle is cut off after 1.5 s, which the refusal text renders as "1.5
  // s".
  rig.admission->probe.time_limit = std::chrono::milliseconds(1500);
  const auto hung = rig.create(synth_members(test_bundle_path("KvlHangInitialize") + "|00"));
  EXPECT_EQ(hung.error(),
            "audio io error: unknown plugin bundle failed its probe: "
            "[plugin-scan-probe:timeout] probe did not finish within 1.5 s");
  // Every child (and its group) is gone.
  ASSERT_EQ(probes->pids.size(), 2u);
  for (const int pid : probes->pids)
    EXPECT_NE(::kill(-pid, 0), 0) << pid;
  EXPECT_FALSE(rig.registered_anywhere("x"));
  // Neither refusal leaves a crash monitor entry behind.
  EXPECT_EQ(rig.panic->size(), 0u);
}

TEST(BundleAdmission, OnlyVst3BundlesAreLoaded) {
  CreationRig rig;
  rig.start_engine();
  auto probes = manage_admission(rig, std::chrono::seconds(5));
  const std::string module = test_bundle_path("KvlSynth") + "/Contents/x86_64-linux/KvlSynth.so";
  // A module inside the bundle, a system library and a path ending in "/.." are each refused by
  // their path before any probe starts.
  for (const std::string& path : {module, std::string("/usr/lib/x86_64-linux-gnu/libc.so.6"),
                                 test_bundle_path("KvlSynth") + "/.."}) {
    const auto answer =
        rig.create(synth_members(path + "|" + std::string(korvanel::testing::kKvlSynthClassId)));
    EXPECT_EQ(answer.error(), "audio io error: plugin bundle is not a .vst3 bundle: " + path);
  }
  EXPECT_TRUE(probes->pids.empty());
  EXPECT_FALSE(rig.registered_anywhere("x"));
}

TEST(BundleAdmission, AMovedBundleIsCreatedFromWhereTheListFoundItsClass) {
  CreationRig rig;
  rig.start_engine();
  manage_admission(rig, std::chrono::seconds(30));
  korvanel::testing::ScratchDir dir("moved-synth");
  const std::filesystem::path moved = dir.path() / "elsewhere" / "KvlSynth.vst3";
  std::filesystem::create_directories(moved.parent_path());
  std::filesystem::copy(test_bundle_path("KvlSynth"), moved,
                        std::filesystem::copy_options::recursive);
  daw::plugin::PluginInfo listed;
  listed.identifier = daw::plugin::Vst3PluginIdentifier{
      moved.string(), std::string(korvanel::testing::kKvlSynthClassId)};
  **rig.cache->plugins.lock() = {listed};

  const std::string gone = (dir.path() / "gone" / "KvlSynth.vst3").string();
  // The class id is lowercased so the lookup in the list has to match it regardless of case.
  std::string lower(korvanel::testing::kKvlSynthClassId);
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  daw::LogCapture log;
  // The requested path does not exist; only the listed class id leads to the copy under
  // "elsewhere".
  const auto answer = rig.create(synth_members(gone + "|" + lower, "moved"));
  ASSERT_TRUE(answer.resolved()) << answer.error();
  EXPECT_TRUE(log.contains("[plugin-load] resolved missing bundle path via classId: " + gone +
                           " -> " + moved.string()));
  const auto entry = rig.instances->entry(daw::runtime_id_from_str("moved"));
  ASSERT_TRUE(entry.has_value());
  // The registered instrument keeps the listed identifier (moved path and original class id
  // spelling), not the one in the request.
  EXPECT_EQ(std::get<plugin_instances::plugin_entry::Instrument>(*entry).plugin, listed.identifier);
  EXPECT_EQ(answer.json(), R"("moved")");
}

}  // namespace
}  // namespace korvanel::interface::plugin_creation
