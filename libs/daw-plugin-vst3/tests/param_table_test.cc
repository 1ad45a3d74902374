// Parameter tables and audio bus lists: the Debian zam-plugins effects, our test effect and
// small controllers for the edges.

#include "daw/plugin_vst3/param_table.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "daw/plugin_vst3/host_application.h"
#include "daw/plugin_vst3/host_object.h"
#include "daw/plugin_vst3/module_cache.h"
#include "daw/plugin_vst3/vst3_text.h"
#include "vst3_test_support.h"

namespace daw::vst3 {
namespace {

namespace fs = std::filesystem;

// A live component and its edit controller (the component itself when it is both).
struct LiveClass {
  // The host object is the context passed to every initialize call.
  Vst3Ptr<HostApplication> host = make_host_object<HostApplication>();
  Vst3Ptr<IComponent> component;
  Vst3Ptr<IEditController> controller;
  bool separate_controller = false;

  // The controller is terminated before the component. It is terminated only when it is a separate
  // object; otherwise the component's terminate covers it.
  ~LiveClass() {
    if (separate_controller && controller) controller->terminate();
    if (component) component->terminate();
  }
};

void open_first_audio_module(const fs::path& bundle, LiveClass& live) {
  auto module = ModuleCache::process().get_or_load(bundle);
  ASSERT_TRUE(module) << module.error().to_string();
  IPluginFactory* factory = (*module)->factory();
  // The cast picks the IHostApplication base, so the context pointer is that interface's FUnknown.
  FUnknown* context = static_cast<IHostApplication*>(live.host.get());
  for (int32 i = 0; i < factory->countClasses(); ++i) {
    PClassInfo info{};
    if (factory->getClassInfo(i, &info) != kResultOk ||
        fixed_text_to_string(info.category) != kVstAudioEffectClass) {
      continue;
    }
    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(info.cid, IComponent::iid.tuid(), &obj), kResultOk);
    // adopt takes over the reference createInstance returned, without adding another.
    live.component = Vst3Ptr<IComponent>::adopt(static_cast<IComponent*>(obj));
    ASSERT_EQ(live.component->initialize(context), kResultOk);
    // A component that also implements IEditController serves as its own controller.
    live.controller = query_interface<IEditController>(live.component.get());
    if (live.controller) return;
    TUID controller_cid;
    ASSERT_EQ(live.component->getControllerClassId(controller_cid), kResultOk);
    ASSERT_EQ(factory->createInstance(controller_cid, IEditController::iid.tuid(), &obj),
              kResultOk);
    live.controller = Vst3Ptr<IEditController>::adopt(static_cast<IEditController*>(obj));
    ASSERT_EQ(live.controller->initialize(context), kResultOk);
    // Marked separate so that the destructor terminates it.
    live.separate_controller = true;
    return;
  }
  // Reached only when no class has the audio-effect category.
  FAIL() << "no audio-module class";
}

std::vector<fs::path> zam_bundles() {
  std::vector<fs::path> bundles;
  std::error_code error;
  // The error_code overload yields an empty list when the folder is missing, so the test skips
  // instead of throwing.
  for (const auto& entry : fs::directory_iterator("/usr/lib/vst3", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("Za", 0) == 0 && entry.path().extension() == ".vst3")
      bundles.push_back(entry.path());
  }
  return bundles;
}

TEST(ParamTable, ZamPluginsEffects) {
  const std::vector<fs::path> bundles = zam_bundles();
  if (bundles.empty())
    GTEST_SKIP() << "/usr/lib/vst3 has no zam-plugins: scripts/setup.sh installs them";
  for (const fs::path& bundle : bundles) {
    SCOPED_TRACE(bundle.string());
    LiveClass live;
    open_first_audio_module(bundle, live);
    ASSERT_TRUE(live.controller);
    const Vst3ParamTable table = build_vst3_param_table(live.controller.get());

    const int32 count = live.controller->getParameterCount();
    ASSERT_GT(count, 0);
    // The table holds one descriptor, one value slot and one index entry for each parameter the
    // controller reports.
    ASSERT_EQ(table.descriptors.size(), static_cast<std::size_t>(count));
    ASSERT_EQ(table.values->size(), table.descriptors.size());
    EXPECT_EQ(table.index_by_id.size(), table.descriptors.size());
    const std::vector<ParamID> ids = vst3_param_ids(table.descriptors);
    for (std::size_t i = 0; i < table.descriptors.size(); ++i) {
      const plugin::PluginParamInfo& d = table.descriptors[i];
      SCOPED_TRACE(d.name);
      ParameterInfo raw{};
      ASSERT_EQ(live.controller->getParameterInfo(static_cast<int32>(i), raw), kResultOk);
      EXPECT_EQ(d.param_id, raw.id);
      EXPECT_EQ(ids[i], raw.id);
      EXPECT_EQ(table.index_by_id.at(raw.id), i);
      // The title as the units, read here independently of the decoder.
      std::string ascii;
      // The title is read up to its terminator or the 128-unit end of String128.
      for (std::size_t u = 0; u < 128 && raw.title[u] != 0; ++u) {
        // The comparison is valid only for ASCII titles.
        ASSERT_LT(raw.title[u], 128) << "a title outside ASCII: compare differently";
        ascii.push_back(static_cast<char>(raw.title[u]));
      }
      EXPECT_EQ(d.name, ascii);
      EXPECT_FALSE(d.name.empty());
      EXPECT_GE(d.default_normalized, 0.0f);
      EXPECT_LE(d.default_normalized, 1.0f);
      EXPECT_GE(table.values->get(i), 0.0f);
      EXPECT_LE(table.values->get(i), 1.0f);
      // Every value starts marked as changed.
      EXPECT_TRUE(table.values->is_changed(i));
    }
    // Parameter IDs must be unique.
    const std::set<ParamID> unique(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), ids.size());

    // The buses there are. (These plug-ins answer getBusInfo past their count too, so the
    // fallback is shown with the broken component below.)
    const int32 buses = live.component->getBusCount(kAudio, kOutput);
    ASSERT_GE(buses, 1);
    const std::vector<Vst3AudioBus> outputs =
        query_audio_bus_list(live.component.get(), kOutput, 0, buses);
    ASSERT_EQ(outputs.size(), static_cast<std::size_t>(buses));
    EXPECT_EQ(outputs[0].index, 0);
    // Bus 0 is the main bus.
    EXPECT_EQ(outputs[0].bus_type, uint32(kMain));
    for (int32 i = 0; i < buses; ++i)
      EXPECT_GE(outputs[std::size_t(i)].channels, 1);
  }
}

TEST(ParamTable, OurEffectWithTheSecondParameterUnreadable) {
  // The test plug-in's behaviour is chosen through this variable. It is set before the bundle is
  // opened and cleared once the table is built.
  setenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR", "param-info-fails", 1);
  LiveClass live;
  open_first_audio_module(testing::test_bundle("KvlGainEffect"), live);
  ASSERT_TRUE(live.controller);
  const Vst3ParamTable table = build_vst3_param_table(live.controller.get());
  unsetenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR");

  // The unreadable parameter is skipped, which leaves Gain and Drive.
  ASSERT_EQ(table.descriptors.size(), 2u);
  const plugin::PluginParamInfo gain{0, "Gain", "x", 1.0f, 0, true};
  // A title that fills all 128 units is kept whole.
  const plugin::PluginParamInfo drive{9, std::string(128, 'D'), "dB", 0.0f, 0, false};
  EXPECT_EQ(table.descriptors[0], gain);
  EXPECT_EQ(table.descriptors[1], drive);
  EXPECT_EQ(vst3_param_ids(table.descriptors), (std::vector<ParamID>{0, 9}));
  // Positions, not controller indexes: Drive is at 1, right after Gain.
  EXPECT_EQ(table.index_by_id, (std::unordered_map<ParamID, std::size_t>{{0, 0}, {9, 1}}));
  ASSERT_EQ(table.values->size(), 2u);
  EXPECT_EQ(table.values->get(0), 1.0f);
  EXPECT_EQ(table.values->get(1), 1.0f);  // 1.7 clamped
  EXPECT_TRUE(table.values->is_changed(0));
  EXPECT_TRUE(table.values->is_changed(1));
}

// A controller that reports a negative count; a component whose bus information fails.
class Broken final : public HostObject<IEditController, IComponent> {
 public:
  tresult initialize(FUnknown*) noexcept override { return kResultOk; }
  tresult terminate() noexcept override { return kResultOk; }
  tresult setComponentState(IBStream*) noexcept override { return kNotImplemented; }
  tresult setState(IBStream*) noexcept override { return kNotImplemented; }
  tresult getState(IBStream*) noexcept override { return kNotImplemented; }
  // A negative count must give an empty table, not a loop.
  int32 getParameterCount() noexcept override { return -3; }
  tresult getParameterInfo(int32, ParameterInfo&) noexcept override { return kResultOk; }
  tresult getParamStringByValue(ParamID, ParamValue, String128) noexcept override {
    return kNotImplemented;
  }
  tresult getParamValueByString(ParamID, TChar*, ParamValue&) noexcept override {
    return kNotImplemented;
  }
  ParamValue normalizedParamToPlain(ParamID, ParamValue v) noexcept override { return v; }
  ParamValue plainParamToNormalized(ParamID, ParamValue v) noexcept override { return v; }
  ParamValue getParamNormalized(ParamID) noexcept override { return 0; }
  tresult setParamNormalized(ParamID, ParamValue) noexcept override { return kNotImplemented; }
  tresult setComponentHandler(IComponentHandler*) noexcept override { return kResultOk; }
  IPlugView* createView(FIDString) noexcept override { return nullptr; }

  tresult getControllerClassId(TUID) noexcept override { return kNotImplemented; }
  tresult setIoMode(IoMode) noexcept override { return kNotImplemented; }
  // A zero count, so every bus read in the tests below is past the count.
  int32 getBusCount(MediaType, BusDirection) noexcept override { return 0; }
  // Only index 5 answers, with an aux bus and a negative channel count.
  tresult getBusInfo(MediaType, BusDirection, int32 index, BusInfo& bus) noexcept override {
    if (index != 5) return kResultFalse;
    bus.busType = kAux;
    bus.channelCount = -4;
    return kResultOk;
  }
  tresult getRoutingInfo(RoutingInfo&, RoutingInfo&) noexcept override { return kNotImplemented; }
  tresult activateBus(MediaType, BusDirection, int32, TBool) noexcept override {
    return kNotImplemented;
  }
  tresult setActive(TBool) noexcept override { return kNotImplemented; }
};

TEST(ParamTable, NoControllerOrNegativeCountGivesAnEmptyTable) {
  // A null controller and a negative count both give an empty table.
  for (const bool with_controller : {false, true}) {
    Vst3Ptr<Broken> broken = make_host_object<Broken>();
    const Vst3ParamTable table = build_vst3_param_table(
        with_controller ? static_cast<IEditController*>(broken.get()) : nullptr);
    EXPECT_TRUE(table.descriptors.empty());
    // The value store is allocated even when the table is empty.
    ASSERT_TRUE(table.values);
    EXPECT_EQ(table.values->size(), 0u);
    EXPECT_TRUE(table.index_by_id.empty());
  }
}

TEST(AudioBusList, FailedReadsFallBackToStereo) {
  Vst3Ptr<Broken> broken = make_host_object<Broken>();
  IComponent* component = broken.get();
  // Each failed read falls back to stereo, with bus type main at index 0 and aux at every other
  // index.
  EXPECT_EQ(query_audio_bus_list(component, kInput, 0, 2),
            (std::vector<Vst3AudioBus>{{0, uint32(kMain), 2}, {1, uint32(kAux), 2}}));
  // Index 5 reads successfully; its channel count of -4 becomes 0, and its aux type is kept.
  EXPECT_EQ(query_audio_bus_list(component, kOutput, 5, 6),
            (std::vector<Vst3AudioBus>{{5, uint32(kAux), 0}}));
  // An empty range, where first equals last, gives no buses.
  EXPECT_TRUE(query_audio_bus_list(component, kOutput, 3, 3).empty());
}

}  // namespace
}  // namespace daw::vst3
