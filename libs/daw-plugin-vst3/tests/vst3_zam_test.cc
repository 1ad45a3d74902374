// Real third-party effects (the zam-plugins bundles of the system) processing known signals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "daw/engine/plugin_effect_chain.h"
#include "daw/plugin_vst3/bundle_scan.h"
#include "daw/plugin_vst3/vst3_plugin_instance.h"
#include "realtime_guard.h"

namespace daw::vst3 {
namespace {

constexpr const char* kZamFolder = "/usr/lib/vst3";
constexpr double kPi = 3.14159265358979323846;

std::filesystem::path zam_bundle(const std::string& name) {
  return std::filesystem::path(kZamFolder) / (name + ".vst3");
}

std::unique_ptr<Vst3PluginInstance> create_zam(const std::string& name) {
  auto classes = scan_vst3_bundle(zam_bundle(name));
  if (!classes || classes->empty()) {
    ADD_FAILURE() << "no class in " << name;
    return nullptr;
  }
  auto made = create_vst3_instance(ModuleCache::process(), nullptr, (*classes)[0].identifier);
  if (!made) {
    ADD_FAILURE() << made.error().detail();
    return nullptr;
  }
  return std::move(*made);
}

std::uint32_t param_id(const Vst3PluginInstance& instance, const std::string& name) {
  for (const auto& param : instance.descriptor().params) {
    if (param.name == name) return param.param_id;
  }
  ADD_FAILURE() << "no parameter " << name;
  return 0xFFFFFFFF;
}

// Renders `frames` of interleaved stereo through the instance in blocks of `block`.
std::vector<float> render(Vst3PluginInstance& instance, const std::vector<float>& input,
                          std::uint32_t rate, std::uint32_t block) {
  std::vector<float> output(input.size());
  std::vector<float> in(2 * block), out(2 * block);
  midi::MidiEventList midi_out;
  const auto frames = static_cast<std::uint32_t>(input.size() / 2);
  for (std::uint32_t start = 0; start < frames; start += block) {
    const std::uint32_t n = std::min(block, frames - start);
    std::copy_n(input.begin() + 2 * start, 2 * n, in.begin());
    daw::ProcessContext context;
    context.frame_count = n;
    context.sample_rate = rate;
    context.sample_position = start;
    auto in_view = AudioBufferView::create(in.data(), 2ull * n, n, 2);
    auto out_view = AudioBufferView::create(out.data(), 2ull * n, n, 2);
    auto request = plugin::PluginProcessRequest::create(context, *in_view, *out_view, {}, midi_out);
    EXPECT_TRUE(request);
    EXPECT_TRUE(instance.process(*request));
    std::copy_n(out.begin(), 2 * n, output.begin() + 2 * start);
  }
  return output;
}

std::vector<float> sine(double amplitude, std::uint32_t rate, double seconds) {
  const auto frames = static_cast<std::size_t>(rate * seconds);
  std::vector<float> samples(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value = static_cast<float>(amplitude * std::sin(2 * kPi * 1000.0 * i / rate));
    samples[2 * i] = value;
    samples[2 * i + 1] = value;
  }
  return samples;
}

// RMS of the second half, once the compressor has settled.
double settled_rms(const std::vector<float>& samples) {
  double sum = 0;
  const std::size_t from = samples.size() / 2;
  for (std::size_t i = from; i < samples.size(); ++i)
    sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / double(samples.size() - from));
}

struct Setting {
  std::uint32_t rate;
  std::uint32_t block;
  bool offline;
};

class ZamCompressor : public ::testing::TestWithParam<Setting> {};

TEST_P(ZamCompressor, LoudSineGetsQuieterQuietSinePasses) {
  const Setting setting = GetParam();
  auto instance = create_zam("ZamCompX2");
  ASSERT_TRUE(instance);
  const auto activated = setting.offline ? instance->activate_offline(setting.rate, setting.block)
                                         : instance->activate(setting.rate, setting.block);
  ASSERT_TRUE(activated);
  // Threshold -40 dB (of -80..0), ratio 20.
  ASSERT_TRUE(instance->set_param(param_id(*instance, "Threshold"), 0.5f));
  ASSERT_TRUE(instance->set_param(param_id(*instance, "Ratio"), 1.0f));
  ASSERT_TRUE(instance->set_param(param_id(*instance, "Attack"), 0.0f));

  const std::vector<float> loud = sine(0.9, setting.rate, 0.5);
  const double loud_in = settled_rms(loud);
  const double loud_out = settled_rms(render(*instance, loud, setting.rate, setting.block));
  const std::vector<float> quiet = sine(0.001, setting.rate, 0.5);
  const double quiet_in = settled_rms(quiet);
  const double quiet_out = settled_rms(render(*instance, quiet, setting.rate, setting.block));
  // At least 12 dB down, and the quiet one within 1 dB.
  EXPECT_LT(loud_out, loud_in / 4);
  EXPECT_NEAR(20 * std::log10(quiet_out / quiet_in), 0.0, 1.0);
  ASSERT_TRUE(instance->destroy());
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, ZamCompressor,
                         ::testing::Values(Setting{48000, 512, false}, Setting{44100, 333, false},
                                           Setting{96000, 64, true}, Setting{48000, 3, false},
                                           Setting{22050, 1023, true}));

class ZamDelayTest : public ::testing::TestWithParam<Setting> {};

TEST_P(ZamDelayTest, EchoAtTheSetDelay) {
  const Setting setting = GetParam();
  auto instance = create_zam("ZamDelay");
  ASSERT_TRUE(instance);
  ASSERT_TRUE(setting.offline ? instance->activate_offline(setting.rate, setting.block)
                              : instance->activate(setting.rate, setting.block));
  // 250 ms on the plug-in's 1..8000 ms scale.
  ASSERT_TRUE(instance->set_param(param_id(*instance, "Time"), 249.0f / 7999.0f));
  std::vector<float> impulse(2 * setting.rate / 2, 0.0f);
  impulse[0] = impulse[1] = 1.0f;
  const std::vector<float> out = render(*instance, impulse, setting.rate, setting.block);
  std::size_t echo = 0;
  for (std::size_t i = 16; i < out.size() / 2 && echo == 0; ++i) {
    if (std::fabs(out[2 * i]) > 0.05f) echo = i;
  }
  const std::size_t expected = setting.rate / 4;
  EXPECT_GE(echo, expected);
  EXPECT_LE(echo, expected + 4);
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, ZamDelayTest,
                         ::testing::Values(Setting{48000, 256, false}, Setting{44100, 97, true}));

TEST(ZamBundles, EveryClassCreatesWithConnectedControllerAndParameters) {
  std::vector<std::filesystem::path> bundles;
  find_vst3_bundles(kZamFolder, bundles);
  std::size_t zam = 0;
  for (const auto& bundle : bundles) {
    if (bundle.filename().string().rfind("Za", 0) != 0) continue;
    ++zam;
    auto classes = scan_vst3_bundle(bundle);
    ASSERT_TRUE(classes) << bundle;
    for (const auto& info : *classes) {
      auto made = create_vst3_instance(ModuleCache::process(), nullptr, info.identifier);
      ASSERT_TRUE(made) << bundle << ": " << made.error().detail();
      Vst3PluginInstance& instance = **made;
      EXPECT_TRUE(instance.controller_is_separate()) << bundle;
      EXPECT_TRUE(instance.component_connected()) << bundle;
      EXPECT_TRUE(instance.controller_connected()) << bundle;
      EXPECT_FALSE(instance.descriptor().params.empty()) << bundle;
      EXPECT_TRUE(instance.descriptor().class_info.capabilities.probed) << bundle;
      EXPECT_GE(instance.descriptor().class_info.capabilities.audio_output_buses, 1) << bundle;
      EXPECT_EQ(instance.descriptor().class_info.name, info.name);
      ASSERT_TRUE(instance.activate(48000, 128)) << bundle;
      ASSERT_TRUE(instance.destroy()) << bundle;
    }
  }
  EXPECT_GE(zam, 10u);
}

// Every zam bundle's first class.
std::vector<plugin::PluginIdentifier> zam_classes() {
  std::vector<std::filesystem::path> bundles;
  find_vst3_bundles(kZamFolder, bundles);
  std::vector<plugin::PluginIdentifier> found;
  for (const auto& bundle : bundles) {
    if (bundle.filename().string().rfind("Za", 0) != 0) continue;
    auto classes = scan_vst3_bundle(bundle);
    if (classes && !classes->empty()) found.push_back((*classes)[0].identifier);
  }
  EXPECT_GE(found.size(), 10u);
  return found;
}

std::unique_ptr<Vst3PluginInstance> create_class(const plugin::PluginIdentifier& identifier) {
  auto made = create_vst3_instance(ModuleCache::process(), nullptr, identifier);
  if (!made) ADD_FAILURE() << made.error().detail();
  return made ? std::move(*made) : nullptr;
}

std::string bundle_of(const plugin::PluginIdentifier& identifier) {
  return std::get<plugin::Vst3PluginIdentifier>(identifier).path;
}

// A plug-in that keeps no parameters writes a lone NUL as its state and cannot read it back
// (its reader wants an end mark): the restore reports the plug-in's refusal.
bool writes_unreadable_empty_state(const plugin::PluginIdentifier& identifier) {
  return bundle_of(identifier).ends_with("ZamAutoSat.vst3");
}

TEST(ZamState, EveryBundleRoundTripsByteForByte) {
  for (const auto& identifier : zam_classes()) {
    auto original = create_class(identifier);
    ASSERT_TRUE(original);
    const auto captured = original->capture_state_bundle();
    ASSERT_TRUE(captured) << bundle_of(identifier) << ": " << captured.error().message;
    ASSERT_FALSE(captured->component.empty()) << bundle_of(identifier);

    auto fresh = create_class(identifier);
    const auto restored = fresh->restore_state_bundle(*captured);
    if (writes_unreadable_empty_state(identifier)) {
      EXPECT_EQ(captured->component, std::vector<std::uint8_t>{0});
      ASSERT_FALSE(restored);
      EXPECT_EQ(restored.error().message, "VST3 IComponent::setState failed (tresult=4)");
      continue;
    }
    ASSERT_TRUE(restored) << bundle_of(identifier) << ": " << restored.error().message;
    // The controller reports the restored values as edits: the processor has to be told
    // (flushed) before the next capture.
    EXPECT_FALSE(fresh->capture_state_bundle()) << bundle_of(identifier);
    ASSERT_TRUE(fresh->flush_parameters()) << bundle_of(identifier);
    const auto again = fresh->capture_state_bundle();
    ASSERT_TRUE(again) << bundle_of(identifier) << ": " << again.error().message;
    EXPECT_EQ(*again, *captured) << bundle_of(identifier);
  }
}

// A parameter moved away from its default reaches the processor with a flush; the state
// taken then, restored into a fresh instance, renders exactly what the original renders.
TEST(ZamState, RestoredInstanceRendersLikeTheOriginal) {
  const std::vector<float> input = sine(0.8, 48000, 0.25);
  for (const auto& identifier : zam_classes()) {
    if (writes_unreadable_empty_state(identifier)) continue;
    auto original = create_class(identifier);
    ASSERT_TRUE(original);
    ASSERT_TRUE(original->activate(48000, 256));
    const auto& params = original->descriptor().params;
    ASSERT_FALSE(params.empty());
    // The first automatable one of the plug-in's own, continuous when there is one (the
    // leading ones are the wrapper's: buffer size, sample rate, program).
    const auto own = [](const plugin::PluginParamInfo& p) {
      return p.can_automate && p.name != "Current Program";
    };
    auto found = std::find_if(params.begin(), params.end(),
                              [&](const auto& p) { return own(p) && p.step_count == 0; });
    if (found == params.end()) found = std::find_if(params.begin(), params.end(), own);
    ASSERT_NE(found, params.end()) << bundle_of(identifier);
    const auto& param = *found;
    const auto index = static_cast<std::size_t>(found - params.begin());
    const float moved = param.default_normalized > 0.5f ? 0.2f : 0.8f;
    const plugin::PluginStateBundle pristine = original->capture_state_bundle().value();
    ASSERT_TRUE(original->set_param(param.param_id, moved));
    // These plug-ins take parameter changes only with audio, not from a flush's empty call:
    // one block delivers the change, the flush then marks the fence.
    const std::vector<float> priming(2 * 256, 0.0f);
    render(*original, priming, 48000, 256);
    ASSERT_TRUE(original->flush_parameters());
    const auto captured = original->capture_state_bundle();
    ASSERT_TRUE(captured) << bundle_of(identifier) << ": " << captured.error().message;
    EXPECT_NE(*captured, pristine) << bundle_of(identifier);

    auto restored = create_class(identifier);
    ASSERT_TRUE(restored->restore_state_bundle(*captured)) << bundle_of(identifier);
    if (param.step_count == 0) {
      EXPECT_NEAR(restored->param_store()->get(index), moved, 1e-6) << bundle_of(identifier);
    }
    ASSERT_TRUE(restored->activate(48000, 256));
    // The head model reloads its impulse response after a parameter change and passes the
    // input through dry until the new one is in place: its output depends on that timing.
    if (bundle_of(identifier).ends_with("ZamHeadX2.vst3")) continue;
    // The same history on both sides before the comparison.
    render(*restored, priming, 48000, 256);
    EXPECT_EQ(render(*restored, input, 48000, 256), render(*original, input, 48000, 256))
        << bundle_of(identifier);
  }
}

// The flush's call without audio is a process call like any other to the plug-in: its
// framework checks for both parameter lists and complains on stderr when one is missing.
// Each bundle's flush runs after a parameter edit and after a state restore (the one that
// keeps no parameters has nothing to flush).
TEST(ZamFlush, EveryBundleTakesAFlushWithoutComplaint) {
  for (const auto& identifier : zam_classes()) {
    if (writes_unreadable_empty_state(identifier)) continue;
    SCOPED_TRACE(bundle_of(identifier));
    auto instance = create_class(identifier);
    ASSERT_TRUE(instance);
    ASSERT_TRUE(instance->activate(48000, 256));
    const auto captured = instance->capture_state_bundle();
    ASSERT_TRUE(captured) << captured.error().message;
    const auto& params = instance->descriptor().params;
    const auto own = std::find_if(params.begin(), params.end(), [](const auto& p) {
      return p.can_automate && p.name != "Current Program";
    });
    ASSERT_NE(own, params.end());

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(instance->set_param(own->param_id, own->default_normalized > 0.5f ? 0.2f : 0.8f));
    const bool edited_flush = static_cast<bool>(instance->flush_parameters());
    const bool restored = static_cast<bool>(instance->restore_state_bundle(*captured));
    const bool restored_flush = static_cast<bool>(instance->flush_parameters());
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(edited_flush);
    EXPECT_TRUE(restored);
    EXPECT_TRUE(restored_flush);
    // The head model's own note about its impulse response's rate may come; a complaint not.
    EXPECT_THAT(printed, ::testing::Not(::testing::HasSubstr("assertion failure"))) << printed;
    ASSERT_TRUE(instance->destroy());
  }
}

TEST(ZamRealtime, ProcessAndFlushNeitherAllocateNorLock) {
  auto instance = create_zam("ZamCompX2");
  ASSERT_TRUE(instance);
  ASSERT_TRUE(instance->activate(48000, 512));
  const std::uint32_t threshold = param_id(*instance, "Threshold");
  std::vector<float> in(1024, 0.25f), out(1024);
  midi::MidiEventList midi_out;
  std::vector<midi::MidiEvent> events;
  for (std::uint32_t i = 0; i < 16; ++i) {
    events.push_back(
        {midi::MidiMessage::control_change(0, 1, static_cast<std::uint8_t>(i)), i * 32});
  }
  daw::ProcessContext context;
  context.frame_count = 512;
  auto in_view = AudioBufferView::create(in.data(), in.size(), 512, 2);
  auto out_view = AudioBufferView::create(out.data(), out.size(), 512, 2);
  auto request =
      plugin::PluginProcessRequest::create(context, *in_view, *out_view, events, midi_out);
  ASSERT_TRUE(request);
  std::size_t failures = 0;
  std::size_t violations = 0;
  {
    const korvanel::testing::RealtimeGuard guard;
    for (int block = 0; block < 500; ++block) {
      instance->set_param_at(threshold, float(block % 10) / 10.0f, 700);
      if (!instance->process(*request)) ++failures;
      if (!instance->flush_parameters()) ++failures;
    }
    violations = guard.violations();
  }
  EXPECT_EQ(failures, 0u);
  EXPECT_EQ(violations, 0u);
  // Controller 1 is not mapped by the plug-in: every one was dropped and is reported once.
  EXPECT_EQ(instance->dropped_unmapped(), 500u * 16u);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(instance->deactivate());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[vst3] ZamCompX2: dropped 8000 unmapped MIDI CC events (IMidiMapping)\n");
}

TEST(ZamThroughEffectChain, CompressorInAChainSlot) {
  auto instance = create_zam("ZamCompX2");
  ASSERT_TRUE(instance);
  ASSERT_TRUE(instance->activate(48000, 256));
  ASSERT_TRUE(instance->set_param(param_id(*instance, "Threshold"), 0.5f));
  ASSERT_TRUE(instance->set_param(param_id(*instance, "Ratio"), 1.0f));
  engine::PluginEffectChain chain(256);
  chain.append(std::move(instance));
  std::vector<float> signal = sine(0.9, 48000, 0.5);
  const double before = settled_rms(signal);
  for (std::size_t start = 0; start + 512 <= signal.size(); start += 512) {
    chain.process_default(start / 2, 48000, {}, std::span<float>(signal).subspan(start, 512));
  }
  EXPECT_LT(settled_rms(signal), before / 4);
  EXPECT_EQ(chain.failure_count(0), 0u);
  chain.teardown();
}

}  // namespace
}  // namespace daw::vst3
