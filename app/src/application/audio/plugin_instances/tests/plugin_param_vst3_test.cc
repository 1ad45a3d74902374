// The throttle and the queries over real plug-ins: ZamCompX2 from the system's zam-plugins,
// and our test gain effect, whose controller reports an edit of its own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "daw/core/json/io.h"
#include "daw/core/runtime_id.h"
#include "daw/plugin_vst3/bundle_scan.h"
#include "daw/plugin_vst3/vst3_host.h"
#include "korvanel/plugin_instances/plugin_param_throttle.h"
#include "korvanel/runtime/engine/backend_event_sink.h"
#include "korvanel/runtime/engine/plugin_param_events.h"
#include "recording_emitter.h"

namespace korvanel::plugin_instances {
namespace {

namespace c = protocol;

// Makes a plug-in instance from a bundle. Without a class id, it scans the bundle and uses the
// first class found. A failure is logged as a non-fatal test failure and returns null, so every
// caller follows up with ASSERT_TRUE.
std::unique_ptr<daw::plugin::PluginInstance> instantiate(daw::vst3::Vst3Host& host,
                                                         const std::filesystem::path& bundle,
                                                         std::string class_id = "") {
  if (class_id.empty()) {
    auto classes = daw::vst3::scan_vst3_bundle(bundle);
    if (!classes || classes->empty()) {
      ADD_FAILURE() << "no class in " << bundle;
      return nullptr;
    }
    // std::get throws if the first scanned class does not have a VST3 identifier.
    class_id = std::get<daw::plugin::Vst3PluginIdentifier>((*classes)[0].identifier).class_id;
  }
  auto made = host.instantiate(daw::plugin::Vst3PluginIdentifier{bundle.string(), class_id});
  if (!made) {
    ADD_FAILURE() << made.error().message;
    return nullptr;
  }
  return std::move(*made);
}

void register_instance(PluginParamRegistry& registry, const std::string& id,
                       daw::plugin::PluginInstance& instance) {
  // The string id also seeds the runtime id, so later queries by the same text, such as "comp-1",
  // find this registration.
  registry.register_instance(daw::runtime_id_from_str(id), id, instance.param_store(),
                             instance.descriptor().params, instance.param_change_queue());
}

// The throttle reporting through the engine's own back-end event sink to a page.
struct PageFixture {
  // Members are built in order: the page, then the sink that forwards into it, then the registry.
  std::shared_ptr<testing::RecordingEmitter> page = std::make_shared<testing::RecordingEmitter>();
  std::shared_ptr<PluginParamEventSink> sink =
      runtime::plugin_param_event_sink(runtime::forward_backend_event_sink(page));
  PluginParamRegistry registry;
};

// Returns the parameter's position in descriptor order. An unknown name fails the test and falls
// back to 0.
std::size_t index_of(const daw::plugin::PluginInstance& instance, const std::string& name) {
  const auto& params = instance.descriptor().params;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].name == name) return i;
  }
  ADD_FAILURE() << "no parameter " << name;
  return 0;
}

TEST(PluginParamVst3, ZamCompressorSetThroughTheInstanceIsOneHostReport) {
  daw::vst3::Vst3Host host;
  auto instance = instantiate(host, "/usr/lib/vst3/ZamCompX2.vst3");
  ASSERT_TRUE(instance);
  PageFixture f;
  register_instance(f.registry, "comp-1", *instance);
  // The test expects registration alone to produce no report, so the later drain shows only the
  // edits.
  PluginParamThrottle::drain(f.registry, *f.sink);
  EXPECT_TRUE(f.page->take().empty());

  const std::size_t threshold = index_of(*instance, "Threshold");
  const std::uint32_t threshold_id = instance->descriptor().params[threshold].param_id;
  // Two sets before one drain are expected to merge into a single event that carries the latest
  // value, 0.5.
  ASSERT_TRUE(instance->set_param(threshold_id, 0.25f));
  ASSERT_TRUE(instance->set_param(threshold_id, 0.5f));
  PluginParamThrottle::drain(f.registry, *f.sink);
  const auto events = f.page->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "plugin:param-changed");
  auto payload = daw::json::read_text<c::PluginParamChangedEvent>(events[0].payload);
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(payload->instance_id, "comp-1");
  // The event lists every parameter, not just the edited one, in descriptor order, which the loop
  // below checks id by id.
  ASSERT_EQ(payload->params.size(), instance->descriptor().params.size());
  EXPECT_EQ(payload->params[threshold], (c::PluginParamValue{threshold_id, 0.5f, true}));
  for (std::size_t i = 0; i < payload->params.size(); ++i) {
    EXPECT_EQ(payload->params[i].param_id, instance->descriptor().params[i].param_id);
  }
  // The page's read: the same values, each marked as the host's.
  auto marked = payload->params;
  for (auto& value : marked) value.from_host = true;
  EXPECT_EQ(get_plugin_param_values(f.registry, "comp-1"), marked);
  ASSERT_TRUE(instance->destroy());
}

TEST(PluginParamVst3, ZamCompressorParameterListInDescriptorOrder) {
  daw::vst3::Vst3Host host;
  auto instance = instantiate(host, "/usr/lib/vst3/ZamCompX2.vst3");
  ASSERT_TRUE(instance);
  PluginParamRegistry registry;
  register_instance(registry, "comp-2", *instance);

  // Compact text makes it possible to check the key order of each listed record as a string.
  const std::string reply = daw::json::to_compact(list_plugin_params(registry, "comp-2"));
  auto parsed = daw::json::Document::parse(reply);
  ASSERT_TRUE(parsed) << parsed.error();
  const auto& params = instance->descriptor().params;
  ASSERT_GT(params.size(), 3u);
  auto listed = daw::json::read_text<std::vector<daw::plugin::PluginParamInfo>>(reply);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, params);
  // Each element keeps the record's key order.
  EXPECT_EQ(reply.rfind("[{\"paramId\":", 0), 0u) << reply;
  // An id that was never registered lists as empty rather than failing.
  EXPECT_TRUE(list_plugin_params(registry, "comp-3").empty());
  ASSERT_TRUE(instance->destroy());
}

TEST(PluginParamVst3, AnEditReportedByTheControllerIsNotFromTheHost) {
  // The test effect reads this variable when it behaves. The test clears it after the drain so
  // later tests in the process see the default behaviour.
  setenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR", "controller-edits-in-get-state", 1);
  daw::vst3::Vst3Host host;
  // An explicit class id skips the bundle scan.
  auto instance =
      instantiate(host, std::filesystem::path(KORVANEL_TEST_VST3_DIR) / "KvlGainEffect.vst3",
                  "4B564C4741494E50524F434553534F52");
  ASSERT_TRUE(instance);
  PageFixture f;
  register_instance(f.registry, "gain-1", *instance);
  // The controller reports its gain as an edit while it writes its state.
  ASSERT_TRUE(instance->get_controller_state());
  PluginParamThrottle::drain(f.registry, *f.sink);
  unsetenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR");
  const auto events = f.page->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "plugin:param-changed");
  auto payload = daw::json::read_text<c::PluginParamChangedEvent>(events[0].payload);
  ASSERT_TRUE(payload) << payload.error();
  // Only the edit the controller reported appears, unlike the full list sent for sets made through
  // the instance.
  ASSERT_EQ(payload->params.size(), 1u);
  EXPECT_FALSE(payload->params[0].from_host);
  // The page's read marks it as the host's all the same.
  EXPECT_TRUE(get_plugin_param_values(f.registry, "gain-1")[0].from_host);
  // Each test destroys its instance and asserts that this succeeds.
  ASSERT_TRUE(instance->destroy());
}

}  // namespace
}  // namespace korvanel::plugin_instances
