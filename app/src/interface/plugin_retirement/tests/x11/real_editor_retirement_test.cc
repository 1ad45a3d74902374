// Real editors through the registered commands: a ZamCompX2 instance made by the VST3 host,
// its editor opened in its own window by plugin_window_open, our gain effect's editor attached
// inline by plugin_inline_attach; then a runner retires both and the view factories go on the
// main thread. Screenshots of the screen before and after go to KORVANEL_SCREENSHOT_DIR.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "command_harness.h"
#include "daw/core/runtime_id.h"
#include "daw/plugin_vst3/bundle_scan.h"
#include "daw/plugin_vst3/vst3_host.h"
#include "korvanel/interface/plugin_retirement/view_retirement_runner.h"
#include "korvanel/platform/main_thread_dispatcher.h"
#include "registry_fixture.h"

namespace korvanel::interface::plugin_retirement {
namespace {

using namespace korvanel::testing;
using infra::plugin::own_window_label;
using infra::plugin::RetirementPlanDestroyOwner;

// A system-installed bundle; the test skips itself when the scan finds no class in it.
const char* kZamBundle = "/usr/lib/vst3/ZamCompX2.vst3";
// The test gain effect's bundle, under the VST3 directory given to the test build.
const std::string kGainBundle = std::string(KORVANEL_TEST_VST3_DIR) + "/KvlGainEffect.vst3";
// The gain effect's class id, passed with the bundle path to identify it inside the bundle.
constexpr const char* kGainCid = "4B564C4741494E50524F434553534F52";

// "<tid> <call>" lines of the test plug-ins' journal.
std::vector<std::pair<long, std::string>> journal_lines(const std::filesystem::path& file) {
  std::vector<std::pair<long, std::string>> lines;
  // A missing file yields an empty list, because the stream fails on the first getline.
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto blank = line.find(' ');
    lines.emplace_back(std::stol(line.substr(0, blank)), line.substr(blank + 1));
  }
  return lines;
}

class RealEditorRetirement : public RegistryTest {
 protected:
  // The journal path is set before any plug-in is made, so the test plug-ins write into this
  // fixture's folder. The host gets a main-thread executor over the dispatcher, and the harness
  // manages the window registry, the audio state and the window app, which the commands below take
  // as shared state.
  void SetUp() override {
    RegistryTest::SetUp();
    setenv("KORVANEL_TEST_PLUGIN_JOURNAL", (folder / "journal.txt").c_str(), 1);
    ASSERT_TRUE(host.install_main_thread_executor(platform::vst3_executor_over(dispatcher)));
    harness.manage(windows);
    harness.manage(audio);
    harness.manage(std::make_shared<infra::plugin::PluginWindowApp>(app));
  }
  void TearDown() override {
    // Unset here so later tests don't write into this folder's journal.
    unsetenv("KORVANEL_TEST_PLUGIN_JOURNAL");
    RegistryTest::TearDown();
  }

  // Made on the main thread by the host, from a worker.
  std::unique_ptr<daw::plugin::PluginInstance> instantiate(const daw::plugin::PluginIdentifier& id) {
    // A failure is reported with its message and returns null, which the caller's ASSERT catches.
    auto made = from_worker([&] { return host.instantiate(id); });
    EXPECT_TRUE(made) << made.error().message;
    return made ? std::move(*made) : nullptr;
  }
  std::uint64_t register_editor(const std::string& instance_id,
                                daw::plugin::PluginInstance& instance) {
    // The window registry is keyed by the runtime id derived from the text id. The view factory is
    // taken out of the instance and handed to the registry under track-1, and the instance itself
    // stays with the test.
    const std::uint64_t id = daw::runtime_id_from_str(instance_id);
    windows->register_instance(id, instance_id, "track-1", instance.detach_view_factory());
    return id;
  }
  CallAnswer call(std::string_view name, std::string_view args) {
    // The command is started through the harness, and this thread is pumped for up to 60 s until
    // it answers. The editors open on the main thread, so an unpumped wait would not finish.
    auto pending = harness.start(name, args);
    EXPECT_TRUE(pump_until([&] { return pending.answered(); }, 60s)) << name;
    return pending.wait();
  }
  void screenshot(const std::string& name) {
    // Without the variable no screenshot is taken and the test runs the same.
    const char* dir = std::getenv("KORVANEL_SCREENSHOT_DIR");
    if (dir == nullptr) return;
    std::filesystem::create_directories(dir);
    // Captures the whole root window with an external command, into the named file in the
    // directory.
    run_tool("import -window root '" + (std::filesystem::path(dir) / name).string() + "'");
  }

  daw::vst3::Vst3Host host;
  CommandHarness harness;
  std::shared_ptr<infra::plugin::PluginWindowRegistry> windows =
      std::make_shared<infra::plugin::PluginWindowRegistry>();
  std::shared_ptr<runtime::AudioEngineState> audio =
      std::make_shared<runtime::AudioEngineState>(runtime::create_engine_registries());
  plugin_instances::PluginInstanceMap instances;
};

TEST_F(RealEditorRetirement, ZamAndGainEditorsRetiredAndTheirFactoriesReleasedOnTheMainThread) {
  auto zam_classes = daw::vst3::scan_vst3_bundle(kZamBundle);
  // Skips when the bundle is absent or exposes no class; the first class found is the one
  // instantiated.
  if (!zam_classes || zam_classes->empty()) GTEST_SKIP() << "ZamCompX2 is not installed";
  auto zam = instantiate(zam_classes->front().identifier);
  auto gain = instantiate(daw::plugin::Vst3PluginIdentifier{kGainBundle, kGainCid});
  ASSERT_TRUE(zam && gain);
  const std::uint64_t zam_id = register_editor("zam-comp", *zam);
  const std::uint64_t gain_id = register_editor("kvl-gain", *gain);

  // Opens the first editor in its own window; the command answers with JSON null.
  auto opened = call("plugin_window_open", R"({"instanceId":"zam-comp"})");
  ASSERT_TRUE(opened.resolved()) << opened.error();
  EXPECT_EQ(opened.json(), "null");
  // Attaches the gain editor inline at x 40, y 60, 320 by 200.
  auto attached = call("plugin_inline_attach",
                       R"({"instanceId":"kvl-gain","x":40,"y":60,"width":320,"height":200})");
  ASSERT_TRUE(attached.resolved()) << attached.error();
  ASSERT_TRUE(pump_until([&] {
    return window(own_window_label(zam_id)) != nullptr &&
           window(infra::plugin::inline_window_label(gain_id)) != nullptr;
  }));
  // Gives the editors time to paint, so the before screenshot shows them.
  pump_for(500ms);  // let both editors paint
  screenshot("retire-before.png");

  // A teardown of the track's owner retires both and hands the entries to the main thread.
  const PluginOperationContext context{*audio, instances, *windows};
  // On a worker, the plan names both instances with owner 1. The commit receives the retired set
  // and moves it into release_plugin_factory_on_main_thread, and a release error becomes the run's
  // failure text.
  auto retired = from_worker([&] {
    return with_view_retirement_destroy_owner(
        context, app,
        [&]() -> daw::Result<RetirementPlanDestroyOwner> {
          return RetirementPlanDestroyOwner{std::vector<std::uint64_t>{zam_id, gain_id}, {1}};
        },
        [&](RetirementPlanDestroyOwner, RetiredWindowEntries set) -> daw::Status {
          auto released =
              infra::plugin::release_plugin_factory_on_main_thread(std::move(set), app, *windows);
          if (!released) return daw::fail(released.error().to_string());
          return {};
        });
  });
  ASSERT_TRUE(retired) << retired.error();
  // Both windows close on the main thread, so the test pumps until neither label resolves, then
  // checks that both entries left the registry.
  ASSERT_TRUE(pump_until([&] {
    return window(own_window_label(zam_id)) == nullptr &&
           window(infra::plugin::inline_window_label(gain_id)) == nullptr;
  }));
  EXPECT_EQ(windows->get_entry(zam_id), nullptr);
  EXPECT_EQ(windows->get_entry(gain_id), nullptr);
  pump_for(300ms);
  screenshot("retire-after.png");
  // Only the editor in its own window sends a window-closed event; the inline editor sends none.
  EXPECT_EQ(events_named(infra::plugin::kPluginWindowClosedEvent),
            (std::vector<PageEvent>{{"plugin:window-closed", R"({"instanceId":"zam-comp"})"}}));

  // The gain editor was removed on the main thread (this one); its instance goes last.
  const auto lines = journal_lines(folder / "journal.txt");
  // Finds the gain view's removed call in the journal the plug-ins wrote during the run.
  const auto removed = std::find_if(lines.begin(), lines.end(), [](const auto& line) {
    return line.second == "GainView:IPlugView::removed";
  });
  ASSERT_NE(removed, lines.end());
  // The journal's thread id must equal this test thread's, which proves the view was removed on
  // the main thread.
  EXPECT_EQ(removed->first, static_cast<long>(gettid()));
  // The instances are destroyed on a worker only after their editors are gone, then the pointers
  // are released.
  for (auto* instance : {zam.get(), gain.get()}) {
    (void)from_worker([&] { return instance->destroy(); });
  }
  zam.reset();
  gain.reset();
}

}  // namespace
}  // namespace korvanel::interface::plugin_retirement
