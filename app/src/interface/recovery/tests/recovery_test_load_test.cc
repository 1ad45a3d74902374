/*
 * Tests for the recovery test load. They check how plugin load errors map to broken-plugin failure
 * kinds and how a slot's display name is chosen. They also check that testing an effect chain
 * activates, destroys and releases every instance, and that beginning a recovery session with no
 * running engine tests plugins at 48000 Hz and 512 frames. FakeHost stands in for the plugin host
 * and records each activation's rate and frame count, plus each instance's probe, so the tests can
 * inspect instances after the code under test has dropped them.
 */
#include "korvanel/interface/recovery/recovery_test_load.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "command_harness.h"
#include "daw/audio_device/fake_audio_backend.h"
#include "fake_backend_factory.h"
#include "korvanel/interface/recovery/recovery_session_state.h"
#include "korvanel/persistence/autosave_store.h"
#include "korvanel/project/default_project.h"
#include "test_plugins.h"

namespace korvanel::interface::recovery {
namespace {

using daw::plugin::PluginErrorKind;

// One row per PluginErrorKind. Only NotFound, FactoryFailed and ActivateFailed keep a kind of
// their own, InvalidIdentifier shares class_id_mismatch with ClassIdMismatch, and every other kind
// falls to other.
TEST(RecoveryTestLoad, FailureKindOfEachPluginErrorKind) {
  const std::pair<PluginErrorKind, BrokenPluginFailureKind> rows[] = {
      {PluginErrorKind::NotFound, BrokenPluginFailureKind::not_found},
      {PluginErrorKind::Unsupported, BrokenPluginFailureKind::other},
      {PluginErrorKind::InvalidIdentifier, BrokenPluginFailureKind::class_id_mismatch},
      {PluginErrorKind::ScanFailed, BrokenPluginFailureKind::other},
      {PluginErrorKind::FactoryFailed, BrokenPluginFailureKind::factory_failed},
      {PluginErrorKind::ClassIdMismatch, BrokenPluginFailureKind::class_id_mismatch},
      {PluginErrorKind::InstantiateFailed, BrokenPluginFailureKind::other},
      {PluginErrorKind::ActivateFailed, BrokenPluginFailureKind::activate_failed},
      {PluginErrorKind::DeactivateFailed, BrokenPluginFailureKind::other},
      {PluginErrorKind::StateFailed, BrokenPluginFailureKind::other},
      {PluginErrorKind::ViewFailed, BrokenPluginFailureKind::other},
      {PluginErrorKind::DestroyFailed, BrokenPluginFailureKind::other},
      {PluginErrorKind::Io, BrokenPluginFailureKind::other},
      {PluginErrorKind::Other, BrokenPluginFailureKind::other},
  };
  for (const auto& [error, kind] : rows) {
    // The error's name is streamed so that a failing row shows which kind it was.
    EXPECT_EQ(broken_plugin_failure_kind(error), kind)
        << daw::plugin::plugin_error_kind_name(error);
  }
}

// Every slot gets the id "p" and an identifier whose second field is "00", so the BrokenPlugin
// expected below can repeat them.
project::TrackPlugin slot_at(std::string path, std::optional<std::string> display_name) {
  project::TrackPlugin slot;
  slot.id = "p";
  slot.identifier = daw::plugin::Vst3PluginIdentifier{std::move(path), "00"};
  slot.display_name = std::move(display_name);
  return slot;
}

// The rows fix the naming rule. A display name with any non-whitespace character is used as given,
// untrimmed. A blank or absent one falls back to the path's last component, ignoring a trailing
// slash. When there is no usable file name (a "..", "/", an empty path, or the last row's raw
// bytes), the whole path comes back.
TEST(RecoveryTestLoad, DisplayNames) {
  struct Row {
    std::string path;
    std::optional<std::string> display_name;
    std::string name;
  };
  const Row rows[] = {
      {"/usr/lib/vst3/ZamComp.vst3", "Comp", "Comp"},
      {"/usr/lib/vst3/ZamComp.vst3", "  Comp ", "  Comp "},  // used untrimmed
      {"/usr/lib/vst3/ZamComp.vst3", "   ", "ZamComp.vst3"},
      {"/usr/lib/vst3/ZamComp.vst3", "\t\n", "ZamComp.vst3"},
      {"/usr/lib/vst3/ZamComp.vst3", "", "ZamComp.vst3"},
      {"/usr/lib/vst3/ZamComp.vst3", std::nullopt, "ZamComp.vst3"},
      {"/usr/lib/vst3/ZamComp.vst3/", std::nullopt, "ZamComp.vst3"},
      {"ZamComp.vst3", std::nullopt, "ZamComp.vst3"},
      {"/usr/lib/vst3/..", std::nullopt, "/usr/lib/vst3/.."},
      {"/", std::nullopt, "/"},
      {"", std::nullopt, ""},
      {"/usr/lib/vst3/\xff\xfe.vst3", std::nullopt, "/usr/lib/vst3/\xff\xfe.vst3"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(slot_display_name(slot_at(row.path, row.display_name)), row.name) << row.path;
  }
  // The label joins the position label and the slot's name with ": ", so "master-fx-1" and
  // "/x/A.vst3" give "master-fx-1: A.vst3".
  const BrokenPlugin broken =
      make_broken_plugin(slot_at("/x/A.vst3", std::nullopt), "__master__", "master-fx-1",
                         BrokenPluginFailureKind::not_found, "gone");
  EXPECT_EQ(broken, (BrokenPlugin{"p", "__master__", daw::plugin::Vst3PluginIdentifier{"/x/A.vst3", "00"},
                                  "master-fx-1: A.vst3", BrokenPluginFailureKind::not_found,
                                  "gone"}));
}

// A host that hands out fake instances and remembers how each was activated, and the
// instances' probes.
class FakeHost final : public daw::plugin::PluginHost {
 public:
  // Scanning finds nothing; the tests only instantiate.
  daw::Expected<std::vector<daw::plugin::PluginInfo>, daw::plugin::PluginError> scan(
      const std::vector<std::filesystem::path>&,
      const std::function<void(daw::plugin::HostScanProgress)>&) override {
    return std::vector<daw::plugin::PluginInfo>{};
  }
  // Each instance's probe is kept here, so destroy and release can still be checked after the
  // instance itself is gone.
  daw::Expected<std::unique_ptr<daw::plugin::PluginInstance>, daw::plugin::PluginError>
  instantiate(const daw::plugin::PluginIdentifier&) override {
    auto instance = std::make_unique<Recording>(*this);
    probes.push_back(instance->probe());
    return std::unique_ptr<daw::plugin::PluginInstance>(std::move(instance));
  }

  // One (rate, frames) pair per activate call, in call order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> activations;
  std::vector<std::shared_ptr<korvanel::testing::FakePluginProbe>> probes;

 private:
  // Only activate is overridden; it records its arguments and always succeeds, leaving the rest to
  // FakePlugin.
  class Recording final : public korvanel::testing::FakePlugin {
   public:
    explicit Recording(FakeHost& host) : host_(host) {}
    daw::Expected<void, daw::plugin::PluginError> activate(std::uint32_t rate,
                                                           std::uint32_t frames) override {
      host_.activations.emplace_back(rate, frames);
      return {};
    }

   private:
    // The host must outlive every instance it hands out.
    FakeHost& host_;
  };
};

// The second slot's state cannot be decoded, so only it is reported broken, labelled by its
// zero-based position ("fx-1"). Both instances are still activated with the load's 44100 Hz and 1
// frame, each is destroyed exactly once and released, and the slot's bypass flag is left unset.
TEST(RecoveryTestLoad, EveryTestedInstanceIsDestroyedAndReleased) {
  FakeHost host;
  const RecoveryTestLoad load{host, 44100, 1, nullptr};
  std::vector<project::TrackPlugin> chain = {slot_at("/a.vst3", std::nullopt),
                                             slot_at("/b.vst3", std::nullopt)};
  chain[1].state_base64 = "not base64";
  std::vector<BrokenPlugin> broken;
  EXPECT_FALSE(test_effect_chain_for_recovery(load, "t", "fx", chain, broken));
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(broken[0].display_label, "fx-1: b.vst3");
  EXPECT_FALSE(chain[1].bypassed);
  EXPECT_EQ(host.activations,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{44100, 1}, {44100, 1}}));
  ASSERT_EQ(host.probes.size(), 2u);
  for (const auto& probe : host.probes) {
    EXPECT_EQ(probe->destroy_calls.load(), 1u);
    EXPECT_TRUE(probe->released.load());
  }
}

// With the engine stopped, begin_recovery_session still test-loads the master effect at 48000 Hz
// and 512 frames. It does not start the engine, and it emits a single "loading" status event.
TEST(RecoveryTestLoad, WithoutAnEngineTheTestsRunAt48000HzAnd512Frames) {
  auto host = std::make_shared<FakeHost>();
  daw::audio_device::FakeAudioBackend backend(daw::audio_device::FakeDeviceOptions{});
  auto audio = std::make_shared<runtime::AudioEngineState>(
      korvanel::testing::fake_backend_factory(backend));
  korvanel::testing::CommandHarness harness;
  harness.manage<project_files::RecoverySessions>(std::make_shared<RecoverySessionState>(
      audio, std::make_shared<infra::plugin::PluginHostState>(host)));
  project::Project project = project::new_default_project();
  project.extras.id = "song";
  project.model.master_bus.effects = {slot_at("/a.vst3", std::nullopt)};
  // An autosave generation (5) for "song" under data/autosave is what the session finds and loads.
  ASSERT_TRUE(persistence::write_autosave_generation_file(harness.app().root() / "data" / "autosave",
                                                          "song", project, 5));
  const auto answer = harness.call("begin_recovery_session", R"({"projectId":"song"})");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  EXPECT_EQ(host->activations,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{48000, 512}}));
  EXPECT_FALSE(audio->running());
  ASSERT_EQ(harness.app().events().size(), 1u);
  EXPECT_EQ(harness.app().events()[0].payload, R"({"status":"loading"})");
}

}  // namespace
}  // namespace korvanel::interface::recovery
