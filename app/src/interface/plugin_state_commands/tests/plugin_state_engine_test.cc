// The state commands on a running engine: the in-memory device stepped period by period,
// real plug-ins (ZamCompX2 from the system, our test synth and gain effect) in the audio
// thread's slots, the callback under the real-time guard throughout.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command_harness.h"
#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/base64.h"
#include "daw/core/runtime_id.h"
#include "daw/engine/plugin_instrument_node.h"
#include "daw/plugin_vst3/bundle_scan.h"
#include "daw/plugin_vst3/module_cache.h"
#include "daw/plugin_vst3/vst3_plugin_instance.h"
#include "fake_backend_factory.h"
#include "korvanel/interface/plugin_state_commands/plugin_state_commands.h"
#include "korvanel/runtime/audio_runtime.h"
#include "realtime_guard.h"

namespace korvanel::interface::plugin_state_commands {
namespace {

using namespace std::chrono_literals;
using daw::audio_device::FakeDeviceSteps;
using daw::plugin::PluginIdentifier;
using daw::plugin::PluginStateBundle;
using daw::vst3::Vst3PluginInstance;
using dispatch::declared;
using runtime::cmd::InsertInstrumentNode;
using runtime::cmd::InsertPlugin;
using runtime::cmd::InsertSource;

// Every instance, twin and stream in these tests runs at this sample rate.
constexpr std::uint32_t kRate = 48000;
// Frames per device period. Each callback renders 128 stereo frames, and period_rms measures
// windows of this size.
constexpr std::uint32_t kPeriod = 128;
constexpr double kPi = 3.14159265358979323846;

// One row for each of the four state commands, all declared under plugin_instances. The harness
// built from this table runs the names passed to run.
const auto kRows = korvanel::testing::test_table<4>({
    declared<kPluginInstanceGetState>("plugin_instances"),
    declared<kPluginInstanceGetControllerState>("plugin_instances"),
    declared<kPluginInstanceGetStateBundle>("plugin_instances"),
    declared<kPluginInstanceSetState>("plugin_instances"),
});

// A 750 Hz sine on both channels, its phase running on across callbacks: two whole cycles a
// period, so every period has the same RMS.
class SineSource final : public daw::MixerSource {
 public:
  explicit SineSource(float amplitude) : amplitude_(amplitude) {}
  // The source adds into out, mixing into whatever is already there, and writes interleaved left
  // and right. The pair loop stops before an odd trailing sample.
  void render_at(std::uint64_t, std::uint32_t, std::span<float> out) override {
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
      const auto value = static_cast<float>(amplitude_ * std::sin(phase_));
      out[i] += value;
      out[i + 1] += value;
      // The phase advances by 2π·750/48000 per frame. Over 128 frames that is 128·750/48000 = 2
      // cycles exactly, which is why every period has the same RMS.
      phase_ += 2 * kPi * 750.0 / kRate;
      // Wrapping keeps the phase within one cycle so the double stays precise across long runs.
      if (phase_ > 2 * kPi) phase_ -= 2 * kPi;
    }
  }
  std::string_view name() const override { return "sine"; }

 private:
  float amplitude_;
  double phase_ = 0;
};

// Scans the installed bundle and takes its first class. It throws when the compressor is missing,
// so the test fails rather than passing without it.
PluginIdentifier zam_comp() {
  auto classes = daw::vst3::scan_vst3_bundle("/usr/lib/vst3/ZamCompX2.vst3");
  if (!classes || classes->empty()) throw std::runtime_error("ZamCompX2 is not installed");
  return (*classes)[0].identifier;
}
// Test plug-ins are found under KORVANEL_TEST_VST3_DIR, by bundle name and class id.
PluginIdentifier test_plugin(const std::string& bundle, const char* class_id) {
  return daw::plugin::Vst3PluginIdentifier{
      (std::filesystem::path(KORVANEL_TEST_VST3_DIR) / (bundle + ".vst3")).string(), class_id};
}
PluginIdentifier gain_effect() {
  return test_plugin("KvlGainEffect", "4B564C4741494E50524F434553534F52");
}
PluginIdentifier test_synth() {
  return test_plugin("KvlSynth", "4B564C53594E5448494E5354524D4E54");
}

// Looks a parameter up by its display name with a linear search, and throws when there is no such
// name.
std::uint32_t param_id(const Vst3PluginInstance& instance, const std::string& name) {
  for (const auto& param : instance.descriptor().params)
    if (param.name == name) return param.param_id;
  throw std::runtime_error("no parameter " + name);
}

// Activates with a maximum block of 4096 frames, well above kPeriod. Any failure throws, so
// callers use the instance directly.
std::unique_ptr<Vst3PluginInstance> create(const PluginIdentifier& identifier) {
  auto made =
      daw::vst3::create_vst3_instance(daw::vst3::ModuleCache::process(), nullptr, identifier);
  if (!made) throw std::runtime_error(made.error().to_string());
  if (!(*made)->activate(kRate, 4096)) throw std::runtime_error("activation failed");
  return std::move(*made);
}

// The compressor squeezing hard: threshold -40 dB, ratio 20, fastest attack.
void squeeze(Vst3PluginInstance& zam, float threshold = 0.5f) {
  // The values are normalised parameter values. Callers pass a different threshold, e.g. 0.3f, to
  // move a twin away from the live instance's settings.
  zam.set_param(param_id(zam, "Threshold"), threshold);
  zam.set_param(param_id(zam, "Ratio"), 1.0f);
  zam.set_param(param_id(zam, "Attack"), 0.0f);
}

// Hands pending parameter changes over with one silent block, as the engine's blocks do,
// then marks the flush fence.
void settle(Vst3PluginInstance& instance) {
  // Two interleaved channels of kPeriod silent frames each, for input and for output.
  std::vector<float> in(2 * kPeriod, 0.0f), out(2 * kPeriod);
  daw::midi::MidiEventList midi_out;
  daw::ProcessContext context;
  context.frame_count = kPeriod;
  context.sample_rate = kRate;
  auto in_view = daw::AudioBufferView::create(in.data(), 2ull * kPeriod, kPeriod, 2);
  auto out_view = daw::AudioBufferView::create(out.data(), 2ull * kPeriod, kPeriod, 2);
  auto request =
      daw::plugin::PluginProcessRequest::create(context, *in_view, *out_view, {}, midi_out);
  // Failures are recorded with EXPECT rather than thrown, so the test still goes on to compare
  // states.
  EXPECT_TRUE(request && instance.process(*request));
  EXPECT_TRUE(instance.flush_parameters());
}

std::string json_text(const std::string& text) {
  // Quotes the text without escaping; Base64 output needs none.
  return "\"" + text + "\"";
}

// The JSON the bundle command should return, following serialize_plugin_state_bundle: an absent or
// empty controller state becomes null.
std::string bundle_json(const PluginStateBundle& bundle) {
  return R"({"stateBase64":")" + daw::base64_encode(bundle.component) +
         R"(","controllerStateBase64":)" +
         (bundle.controller && !bundle.controller->empty()
              ? json_text(daw::base64_encode(*bundle.controller))
              : std::string("null")) +
         "}";
}

std::string identifier_json(const PluginIdentifier& identifier) {
  // std::get throws for a non-VST3 identifier; every identifier used here is VST3.
  const auto& vst3 = std::get<daw::plugin::Vst3PluginIdentifier>(identifier);
  return R"({"format":"vst3","path":")" + vst3.path + R"(","classId":")" + vst3.class_id + "\"}";
}

class PluginStateEngine : public ::testing::Test {
 protected:
  // The fixture sets up one stereo output device at kRate with a single period size, so every
  // callback renders exactly kPeriod frames.
  PluginStateEngine() {
    daw::audio_device::FakeDeviceOptions options;
    options.devices = {daw::audio_device::FakeDevice{
        "Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {kRate}, true}};
    options.periods = {kPeriod};
    // Room for 128·2·24000 = 6,144,000 samples, which is 24000 periods or 64 seconds at 48 kHz.
    options.record_samples = std::size_t{kPeriod} * 2 * 24000;
    // The hook makes the device wait on steps_, so periods run only when play releases them.
    options.before_period = FakeDeviceSteps::hook(steps_);
    // The guard is created on the audio thread when that thread starts and read when it ends, so
    // it counts only that thread's allocations, deallocations and locks.
    options.on_thread_start = [this] {
      guard_ = std::make_unique<korvanel::testing::RealtimeGuard>();
    };
    options.on_thread_end = [this] {
      // Any nonzero sum fails expect_realtime_safe, and the guard's report is shown alongside the
      // count.
      violations_ = guard_->allocations() + guard_->deallocations() + guard_->locks();
      report_ = guard_->report();
      guard_.reset();
    };
    backend_ = std::make_shared<daw::audio_device::FakeAudioBackend>(options);
    audio_ = harness_.manage(std::make_shared<runtime::AudioEngineState>(
        korvanel::testing::fake_backend_factory(*backend_)));
    instances_ = harness_.manage(std::make_shared<PluginInstanceMap>());
  }
  // The engine is stopped before the environment variables read by the test plug-ins are cleared.
  ~PluginStateEngine() override {
    stop_engine();
    unsetenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR");
    unsetenv("KORVANEL_TEST_PLUGIN_RELEASE");
    unsetenv("KORVANEL_TEST_PLUGIN_JOURNAL");
  }

  void start_engine() {
    ASSERT_TRUE(audio_->start());
    // Two released periods get the stream running before any nodes are inserted.
    play(2);
  }
  // Lets the device go and drops the runtime; answers whether the callback stayed real-time
  // safe the whole time.
  void stop_engine() {
    // Opening the steps first means the device no longer waits for a release while the runtime in
    // the slot is reset.
    steps_->open();
    if (auto slot = audio_->runtime_slot().lock()) (*slot)->reset();
  }
  void expect_realtime_safe() {
    stop_engine();
    // Because this stops the engine, it must come after the test's last play or run.
    EXPECT_EQ(violations_, 0u) << report_;
  }

  // Runs `periods` more device periods and waits until they have run.
  void play(std::uint32_t periods) {
    // Without a stream, play is a no-op, so commands can run before start_engine, as
    // RefusalsBeforeAnyRequest does.
    if (!backend_->last_stream()) return;  // no engine started
    // release returns the total number of periods released so far, and wait_for_callbacks blocks
    // until that many callbacks have run.
    const std::uint32_t total = steps_->release(periods);
    ASSERT_TRUE(backend_->last_stream()->wait_for_callbacks(total));
  }
  std::size_t periods_played() { return backend_->last_stream()->callbacks(); }

  // A command answered while the device runs period by period.
  korvanel::testing::CallAnswer run(std::string_view name, const std::string& arguments) {
    // The request is served through the audio callback, so the loop steps one period at a time
    // until the command answers or 15 seconds pass.
    auto pending = harness_.start(name, arguments);
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (!pending.answered() && std::chrono::steady_clock::now() < until) {
      play(1);
      std::this_thread::sleep_for(300us);
    }
    return pending.wait();
  }
  korvanel::testing::CallAnswer run_for(std::string_view name, const std::string& id,
                                        const std::string& more = "") {
    // Builds the arguments object; any extra fields in more must begin with a comma.
    return run(name, R"({"instanceId":")" + id + "\"" + more + "}");
  }

  void send(runtime::AudioCommand command) {
    // One period after each command lets the callback apply it before the test goes on.
    ASSERT_TRUE(audio_->send_audio_command(std::move(command)));
    play(1);
  }
  // A track's mixer node with `source`, and `effect` in its chain, registered as `id`.
  std::uint64_t add_track_effect(const std::string& track, std::unique_ptr<daw::MixerSource> source,
                                 std::unique_ptr<Vst3PluginInstance> effect, const std::string& id,
                                 const PluginIdentifier& identifier) {
    const std::uint64_t node = daw::audio_graph::track_input_node_id(track);
    // A null source is replaced by a silent sine, so the track still has a source in its node.
    if (!source) source = std::make_unique<SineSource>(0.0f);
    send(InsertSource{node, std::move(source), daw::mixer::NodeParts::complete()});
    add_effect(node, std::move(effect), id, identifier);
    return node;
  }
  void add_effect(std::uint64_t owner, std::unique_ptr<Vst3PluginInstance> effect,
                  const std::string& id, const PluginIdentifier& identifier) {
    send(InsertPlugin{0, 1, owner, daw::engine::EffectSlotParts::make(std::move(effect))});
    // Registers the effect under the runtime id derived from id, the same key the commands derive
    // with runtime_id_from_str.
    instances_->register_effect(daw::runtime_id_from_str(id), identifier, owner);
  }

  // Per period, the RMS of the left channel of what the device played.
  std::vector<double> period_rms() {
    // Reads only the left samples, which are the even indices of each interleaved period. Index i
    // of the result is callback i. A sine of amplitude 0.8 gives about 0.8/√2 ≈ 0.566.
    const std::vector<float> recorded = backend_->last_stream()->recorded();
    std::vector<double> rms;
    for (std::size_t start = 0; start + 2 * kPeriod <= recorded.size(); start += 2 * kPeriod) {
      double sum = 0;
      for (std::size_t i = 0; i < kPeriod; ++i)
        sum += double(recorded[start + 2 * i]) * recorded[start + 2 * i];
      rms.push_back(std::sqrt(sum / kPeriod));
    }
    return rms;
  }

  korvanel::testing::CommandHarness harness_{kRows};
  std::shared_ptr<FakeDeviceSteps> steps_ = std::make_shared<FakeDeviceSteps>();
  std::shared_ptr<daw::audio_device::FakeAudioBackend> backend_;
  std::shared_ptr<runtime::AudioEngineState> audio_;
  std::shared_ptr<PluginInstanceMap> instances_;
  // Passed to register_instrument for the synth.
  plugin_instances::PluginLatencyRegistry latencies_;
  std::unique_ptr<korvanel::testing::RealtimeGuard> guard_;
  std::size_t violations_ = 0;
  std::string report_;
};

TEST_F(PluginStateEngine, LiveStatesEqualThoseOfIdenticallySetTwinsWhileBlocksRender) {
  start_engine();
  const PluginIdentifier zam = zam_comp();
  // Each call makes a fresh compressor with the same squeezed settings, for the live slot and for
  // its twin alike.
  const auto squeezed = [&] {
    auto instance = create(zam);
    squeeze(*instance);
    return instance;
  };
  // The buses get no audio here, so their compressors never take a parameter change: they
  // stay at their defaults, like their twin.
  add_track_effect("t-audio", std::make_unique<SineSource>(0.8f), squeezed(), "zam-track", zam);
  add_effect(daw::audio_graph::return_bus_node_id(0), create(zam), "zam-return", zam);
  add_effect(daw::audio_graph::folder_bus_node_id(0), create(zam), "zam-folder", zam);
  {
    auto synth = create(test_synth());
    const std::uint64_t node = daw::runtime_id_from_str("synth");
    send(InsertInstrumentNode{
        node,
        std::make_unique<daw::engine::PluginInstrumentNode>(std::move(synth), 4096, "synth"),
        daw::mixer::make_shared_text("synth-track"),
        daw::mixer::NodeParts::complete(),
        {}});
    instances_->register_instrument(node, "synth-track", test_synth(), latencies_);
  }
  // A few periods let the inserted nodes render before any state is read.
  play(4);

  // Twins are built and settled the same way outside the engine, and their captured bundles are
  // the expected answers.
  auto zam_twin = squeezed();
  settle(*zam_twin);
  const PluginStateBundle zam_state = zam_twin->capture_state_bundle().value();
  auto default_twin = create(zam);
  settle(*default_twin);
  const PluginStateBundle zam_default = default_twin->capture_state_bundle().value();
  auto synth_twin = create(test_synth());
  settle(*synth_twin);
  const PluginStateBundle synth_state = synth_twin->capture_state_bundle().value();

  struct Case {
    std::string id;
    const PluginIdentifier* identifier;
    const PluginStateBundle* twin;
  };
  const PluginIdentifier synth = test_synth();
  // The track compressor is compared with the squeezed twin and the bus compressors with the
  // default twin; the synth covers an instrument target.
  for (const Case& c :
       {Case{"zam-track", &zam, &zam_state}, Case{"zam-return", &zam, &zam_default},
        Case{"zam-folder", &zam, &zam_default}, Case{"synth", &synth, &synth_state}}) {
    SCOPED_TRACE(c.id);
    const std::size_t before = periods_played();
    auto component = run_for("plugin_instance_get_state", c.id);
    EXPECT_EQ(component.json(), json_text(daw::base64_encode(c.twin->component)));
    auto controller = run_for("plugin_instance_get_controller_state", c.id);
    // An absent controller state is compared as empty bytes, matching read_state.
    EXPECT_EQ(controller.json(),
              json_text(daw::base64_encode(c.twin->controller.value_or(runtime::StateBytes{}))));
    auto bundle = run_for("plugin_instance_get_state_bundle", c.id,
                          R"(,"expectedIdentifier":)" + identifier_json(*c.identifier));
    EXPECT_EQ(bundle.json(), bundle_json(*c.twin)) << bundle.error();
    // More than 3 periods rendered across the three reads, so the device kept running while each
    // command waited.
    EXPECT_GT(periods_played(), before + 3);  // blocks rendered while the commands ran

    // A state written and read straight back: the restore's edits do not stop the capture.
    auto written = run_for("plugin_instance_set_state", c.id,
                           R"(,"chunkBase64":")" + daw::base64_encode(c.twin->component) + "\"");
    // A successful set-state answers JSON null.
    EXPECT_EQ(written.json(), "null") << written.error();
    auto again = run_for("plugin_instance_get_state_bundle", c.id,
                         R"(,"expectedIdentifier":)" + identifier_json(*c.identifier));
    EXPECT_EQ(again.json(), bundle_json(*c.twin)) << again.error();
  }
  expect_realtime_safe();
}

TEST_F(PluginStateEngine, AWrittenStateReadsBackAsTheTwinThatHoldsIt) {
  start_engine();
  const PluginIdentifier zam = zam_comp();
  add_track_effect("t-zam", nullptr, create(zam), "zam", zam);
  add_track_effect("t-gain", nullptr, create(gain_effect()), "gain", gain_effect());

  // Twins moved away from their defaults, then their states written into the live ones.
  auto zam_twin = create(zam);
  squeeze(*zam_twin, 0.3f);
  settle(*zam_twin);
  const PluginStateBundle zam_state = zam_twin->capture_state_bundle().value();
  // The gain effect's state is its gain as a little-endian double.
  auto gain_twin = create(gain_effect());
  // The 0.25 is copied as the host's in-memory double bytes into an 8-byte state.
  const double quarter = 0.25;
  runtime::StateBytes quarter_bytes(sizeof(quarter));
  std::memcpy(quarter_bytes.data(), &quarter, sizeof(quarter));
  ASSERT_TRUE(gain_twin->set_state(quarter_bytes));
  settle(*gain_twin);
  const PluginStateBundle gain_state = gain_twin->capture_state_bundle().value();

  const PluginIdentifier gain = gain_effect();
  for (const auto& [id, twin, identifier] :
       {std::tuple{"zam", &zam_state, &zam}, std::tuple{"gain", &gain_state, &gain}}) {
    SCOPED_TRACE(id);
    // The restore's flush reaches the plug-in as a process call: nothing of it complains.
    ::testing::internal::CaptureStderr();
    auto written = run_for("plugin_instance_set_state", id,
                           R"(,"chunkBase64":")" + daw::base64_encode(twin->component) + "\"");
    // Anything the plug-in wrote to stderr during the restore fails this check.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(written.json(), "null") << written.error();
    auto bundle = run_for("plugin_instance_get_state_bundle", id,
                          R"(,"expectedIdentifier":)" + identifier_json(*identifier));
    EXPECT_EQ(bundle.json(), bundle_json(*twin)) << bundle.error();
  }
  expect_realtime_safe();
}

TEST_F(PluginStateEngine, TheCompressorSqueezesBeforeAndAfterAReadAndOnlyTheLentBlocksPassDry) {
  start_engine();
  const PluginIdentifier zam = zam_comp();
  auto compressor = create(zam);
  squeeze(*compressor);
  add_track_effect("t-loud", std::make_unique<SineSource>(0.8f), std::move(compressor), "zam", zam);
  // 200 periods is 200·128/48000 ≈ 0.53 seconds, enough for the compressor's gain reduction to
  // settle.
  play(200);  // the compressor settles
  const std::size_t request_from = periods_played();
  auto state = run_for("plugin_instance_get_state", "zam");
  ASSERT_TRUE(state.resolved()) << state.error();
  const std::size_t answered_at = periods_played();
  play(50);

  const std::vector<double> rms = period_rms();
  ASSERT_GE(rms.size(), answered_at + 50);
  // Four times the last squeezed level before the request. Lent periods must exceed it to count as
  // unprocessed.
  const double dry = rms[request_from - 1] * 4;  // anything above: not squeezed
  const double squeezed = rms[request_from - 1];
  std::vector<std::size_t> loud;
  // Starting at period 100 skips the compressor's settling at the start of the stream.
  for (std::size_t i = 100; i < answered_at + 50; ++i) {
    if (rms[i] > 2 * squeezed) loud.push_back(i);
  }
  // Quieter before and after; the lent blocks, one run of them inside the request, pass dry.
  ASSERT_FALSE(loud.empty());
  // The loud periods begin no earlier than the request and end before the answer.
  EXPECT_GE(loud.front(), request_from);
  EXPECT_LT(loud.back(), answered_at);
  // When last − first + 1 equals the count, the loud periods form one run with no gap.
  EXPECT_EQ(loud.back() - loud.front() + 1, loud.size());
  for (std::size_t i : loud)
    EXPECT_GT(rms[i], dry) << i;
  // Forty periods after the answer, the level is back within 20% of the squeezed level.
  EXPECT_NEAR(rms[answered_at + 40], squeezed, squeezed * 0.2);
  expect_realtime_safe();
}

// The gain effect's getState held by the test; the journal tells when it was entered.
class HeldGetState : public PluginStateEngine {
 protected:
  HeldGetState() {
    // The folder name includes the process id and the test name, so concurrent runs keep separate
    // release and journal files.
    folder_ = std::filesystem::temp_directory_path() /
              ("kvl-state-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    // Set now, before any thread reads them; later only their values change.
    setenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR", "none", 1);
    setenv("KORVANEL_TEST_PLUGIN_RELEASE", (folder_ / "release").c_str(), 1);
    setenv("KORVANEL_TEST_PLUGIN_JOURNAL", (folder_ / "journal").c_str(), 1);
  }
  ~HeldGetState() override {
    // Releasing first lets any held getState return, so the worker can finish before the engine
    // stops.
    release();
    stop_engine();
    std::filesystem::remove_all(folder_);
  }

  // The gain effect (gain 0.5) in the first slot of a track playing a sine, a second one at
  // unity gain behind it.
  void start_with_gain() {
    start_engine();
    auto gain = create(gain_effect());
    gain->set_param(0, 0.5f);
    // owner_ is kept so a test can reorder this track's effect chain.
    owner_ = add_track_effect("t-gain", std::make_unique<SineSource>(0.25f), std::move(gain),
                              "gain", gain_effect());
    add_effect(owner_, create(gain_effect()), "unity", gain_effect());
    play(8);
  }
  bool entered() {
    // Each line of the journal ends with the call's name, so a getState entry shows the read was
    // entered.
    std::ifstream journal(folder_ / "journal");
    std::string line;
    while (std::getline(journal, line))
      if (line.ends_with("GainProcessor:IComponent::getState")) return true;
    return false;
  }
  // Starts `name` on the gain effect and steps until its getState is held.
  korvanel::testing::CommandHarness::Pending start_held(std::string_view name) {
    // The old journal and release files are removed, so entered sees only this call and the read
    // stays held until release writes the file again.
    std::filesystem::remove(folder_ / "journal");
    std::filesystem::remove(folder_ / "release");
    setenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR", "get-state-blocks", 1);
    auto pending = harness_.start(name, R"({"instanceId":"gain"})");
    // Tries at most 20000 times with at least 200 µs each, stepping periods so the callback can
    // lend the instance.
    for (int i = 0; i < 20000 && !entered(); ++i) {
      play(1);
      std::this_thread::sleep_for(200us);
    }
    EXPECT_TRUE(entered());
    return pending;
  }
  korvanel::testing::CallAnswer finish(korvanel::testing::CommandHarness::Pending& pending) {
    release();
    for (int i = 0; i < 20000 && !pending.answered(); ++i) {
      play(1);
      std::this_thread::sleep_for(200us);
    }
    return pending.wait();
  }
  void release() {
    // Writing the release file frees the held read. Resetting the behaviour to none keeps later
    // reads from blocking.
    std::ofstream(folder_ / "release") << "go";
    setenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR", "none", 1);
  }
  double level_now() {
    // Plays four periods and returns the last one's RMS.
    play(4);
    return period_rms().back();
  }

  std::filesystem::path folder_;
  std::uint64_t owner_ = 0;
};

TEST_F(HeldGetState, AnEditDuringAReadKeepsThePlugInPlayingAndAnswersTheRevisionText) {
  start_with_gain();
  const double level = level_now();
  auto pending = start_held("plugin_instance_get_state");
  // With gain 0.5 skipped while lent, the ideal level is twice as high; 1.5 leaves a margin.
  EXPECT_GT(level_now(), 1.5 * level);  // lent: the gain is skipped
  // Changing the MIDI epoch while the read is held moves the revision the request was sent with,
  // and the answer comes back with the revision text.
  send(runtime::cmd::SetMidiBlockEpoch{5});
  auto answer = finish(pending);
  EXPECT_EQ(answer.error(),
            "audio io error: plugin target project revision changed during state transaction");
  // Within 1% of the earlier level, so the instance is back in its slot and applying its gain.
  EXPECT_NEAR(level_now(), level, level * 0.01);  // back in its slot, processing
  auto again = run_for("plugin_instance_get_state", "gain");
  EXPECT_TRUE(again.resolved()) << again.error();
  expect_realtime_safe();
}

TEST_F(HeldGetState, AGenerationOrTargetChangeDuringTheWaitRefusesTheAnswer) {
  start_with_gain();
  {
    auto pending = start_held("plugin_instance_get_state");
    // Bumping the generation while the read is held makes the command answer with the generation
    // text.
    audio_->project_generation()->fetch_add(1);
    EXPECT_EQ(finish(pending).error(), "plugin runtime generation changed during state capture");
  }
  {
    auto pending = start_held("plugin_instance_get_state");
    // A reorder by hand: the gain effect now sits behind the compressor.
    ASSERT_TRUE(instances_->replace_chain(
        plugin_instances::PluginChain::effects, owner_,
        {daw::runtime_id_from_str("unity"), daw::runtime_id_from_str("gain")}));
    EXPECT_EQ(finish(pending).error(), "plugin runtime target changed during state capture");
  }
  expect_realtime_safe();
}

TEST_F(HeldGetState, AHangingReadTimesOutAndTheInstanceComesBackOnceReleased) {
  start_with_gain();
  const double level = level_now();
  auto pending = start_held("plugin_instance_get_state");
  const auto started = std::chrono::steady_clock::now();
  // Steps periods until the command gives up on its own, or 10 seconds pass.
  while (!pending.answered() && std::chrono::steady_clock::now() < started + 10s) {
    play(1);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(pending.wait().error(),
            "audio io error: plugin control timed out: timed out waiting on channel");
  // The getState is still held after the time-out, so the instance has not come back yet.
  EXPECT_GT(level_now(), 1.5 * level);  // still lent
  release();
  // Gives the worker 200 periods to finish the released read and restore the instance.
  for (int i = 0; i < 200; ++i) {
    play(1);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_NEAR(level_now(), level, level * 0.01);
  expect_realtime_safe();
}

TEST_F(PluginStateEngine, RefusalsBeforeAnyRequest) {
  // No engine yet: a set-state still advances the operation sequence.
  const std::uint64_t sequence = instances_->operation_sequence();
  // With no engine, the set-state still reaches request_plugin_set_state, which advances the
  // sequence before refusing.
  EXPECT_EQ(run_for("plugin_instance_set_state", "gain", R"(,"chunkBase64":"")").error(),
            "audio engine not started");
  EXPECT_EQ(instances_->operation_sequence(), sequence + 1);
  EXPECT_EQ(run_for("plugin_instance_get_state", "gain").error(), "audio engine not started");

  start_engine();
  add_track_effect("t-gain", nullptr, create(gain_effect()), "gain", gain_effect());
  struct Case {
    std::string chunk;
    std::string error;
  };
  // Each malformed chunk is refused before any request is made, with the decoder's explanation
  // after the prefix.
  const std::vector<Case> chunks = {
      {"AAAAAAAA4D8", "invalid base64 chunk: invalid padding"},
      {"AAAAAAAA4D9=", "invalid base64 chunk: invalid last symbol 57, offset 10"},
      {"AAAAAAAA4D8=A", "invalid base64 chunk: invalid symbol 61, offset 11"},
      {"AAAAA", "invalid base64 chunk: invalid input length"},
      {"AAAA-AAA", "invalid base64 chunk: invalid symbol 45, offset 4"},
  };
  for (const Case& c : chunks) {
    EXPECT_EQ(run_for("plugin_instance_set_state", "gain", R"(,"chunkBase64":")" + c.chunk + "\"")
                  .error(),
              c.error)
        << c.chunk;
  }
  // An empty chunk goes to the plug-in, which refuses to read a gain from nothing.
  EXPECT_EQ(run_for("plugin_instance_set_state", "gain", R"(,"chunkBase64":"")").error(),
            "audio io error: StateFailed: VST3 IComponent::setState failed (tresult=1)");

  // A different expected identifier is refused by verify_plugin_definition under the gate, before
  // any request is sent.
  const PluginIdentifier other = test_synth();
  EXPECT_EQ(run_for("plugin_instance_get_state_bundle", "gain",
                    R"(,"expectedIdentifier":)" + identifier_json(other))
                .error(),
            "plugin runtime definition changed before state capture: gain");
  // For an unknown id, the registration lookup fails before any identifier comparison.
  EXPECT_EQ(run_for("plugin_instance_get_state_bundle", "nobody",
                    R"(,"expectedIdentifier":)" + identifier_json(other))
                .error(),
            "plugin not registered: nobody");
  EXPECT_EQ(run_for("plugin_instance_get_state", "nobody").error(),
            "plugin not registered: nobody");
  expect_realtime_safe();
}

TEST_F(PluginStateEngine, AControllerWithoutAStateOfItsOwnGivesNull) {
  // Set before the engine starts, so the instance created below is made with it in effect.
  setenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR", "controller-state-not-implemented", 1);
  start_engine();
  add_track_effect("t-gain", nullptr, create(gain_effect()), "gain", gain_effect());
  auto bundle = run_for("plugin_instance_get_state_bundle", "gain",
                        R"(,"expectedIdentifier":)" + identifier_json(gain_effect()));
  // A fresh gain effect's component state is its unity gain, held as double bytes.
  const double unity = 1.0;
  std::vector<std::uint8_t> bytes(sizeof(unity));
  std::memcpy(bytes.data(), &unity, sizeof(unity));
  EXPECT_EQ(bundle.json(), R"({"stateBase64":")" + daw::base64_encode(bytes) +
                               R"(","controllerStateBase64":null})");
  // Without a controller state, the controller command gives the empty Base64 text "", while the
  // bundle reports null.
  EXPECT_EQ(run_for("plugin_instance_get_controller_state", "gain").json(), R"("")");
  expect_realtime_safe();
}

TEST(PluginStateBundleReply, EmptyStatesAreTheEmptyTextAndNull) {
  const struct {
    PluginStateBundle bundle;
    protocol::PluginStateBundleReply reply;
  } cases[] = {
      {{{}, std::nullopt}, {"", std::nullopt}},
      {{{}, runtime::StateBytes{}}, {"", std::nullopt}},
      {{{1, 2, 3}, runtime::StateBytes{4}}, {"AQID", "BA=="}},
  };
  // Both an absent and an empty controller state give nullopt, while an empty component state
  // gives "".
  for (const auto& c : cases)
    EXPECT_EQ(serialize_plugin_state_bundle(c.bundle), c.reply);
}

TEST(PluginStateTargets, AnInstrumentIsComparedByOwnerAndKindAlone) {
  // Instruments in different slots compare equal. Effects in different slots, different owners, or
  // different kinds do not.
  EXPECT_TRUE(same_target({7, ControlTarget::kInstrument, 0}, {7, ControlTarget::kInstrument, 3}));
  EXPECT_FALSE(same_target({7, ControlTarget::kEffect, 0}, {7, ControlTarget::kEffect, 1}));
  EXPECT_FALSE(same_target({7, ControlTarget::kEffect, 0}, {8, ControlTarget::kEffect, 0}));
  EXPECT_FALSE(same_target({7, ControlTarget::kMidiProcessor, 0}, {7, ControlTarget::kEffect, 0}));
}

}  // namespace
}  // namespace korvanel::interface::plugin_state_commands
