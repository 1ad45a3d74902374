// The commands that take plug-ins away, on a running engine: the in-memory device stepped
// period by period under the real-time guard, our test synth and gain effect (whose journal
// names the thread of every lifecycle call) in the audio thread's slots, the engine thread's
// hand-back played by the test between periods, and the test's own thread as the main thread
// the retire queue releases on.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command_harness.h"
#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/log.h"
#include "daw/plugin_api/param_value_buffer.h"
#include "daw/core/runtime_id.h"
#include "daw/engine/plugin_instrument_node.h"
#include "daw/plugin_vst3/module_cache.h"
#include "daw/plugin_vst3/vst3_plugin_instance.h"
#include "fake_backend_factory.h"
#include "korvanel/interface/device_commands/track_input_commands.h"
#include "korvanel/interface/plugin_runtime_commands/plugin_instance_removal.h"
#include "korvanel/interface/plugin_runtime_commands/project_runtime_reset.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/plugin_chain_kinds.h"
#include "plugin_journal.h"
#include "pumped_main_thread.h"
#include "queued_engine_commands.h"
#include "realtime_guard.h"
#include "scratch_dir.h"

namespace korvanel::interface::plugin_runtime_commands {
namespace {

using namespace std::chrono_literals;
using daw::audio_device::FakeDeviceSteps;
using daw::plugin::PluginIdentifier;
using dispatch::declared;
using plugin_instances::PluginInstanceMap;

// At 48000 Hz, one 128-frame period lasts about 2.67 ms.
constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kPeriod = 128;

// The three commands under test, reachable through the harness by name.
const auto kRows = korvanel::testing::test_table<3>({
    declared<kPluginInstanceRemove>("plugin_instances"),
    declared<kPluginRuntimeResetForProjectLoad>("plugin_instances"),
    declared<device_commands::kDestroyTrackRuntimeOwner>("plugin_instances"),
});

// Builds the bundle path as KORVANEL_TEST_VST3_DIR/<bundle>.vst3; for example, KvlGainEffect gives
// .../KvlGainEffect.vst3.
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

// Throws on a failed creation or activation, so the test fails with the reason instead of going on
// with no plug-in.
std::unique_ptr<daw::vst3::Vst3PluginInstance> create(const PluginIdentifier& identifier) {
  auto made =
      daw::vst3::create_vst3_instance(daw::vst3::ModuleCache::process(), nullptr, identifier);
  if (!made) throw std::runtime_error(made.error().to_string());
  if (!(*made)->activate(kRate, 4096)) throw std::runtime_error("activation failed");
  return std::move(*made);
}

// A track's audio that plays nothing: the node its effect chain hangs on.
class SilentSource final : public daw::MixerSource {
 public:
  // Leaves the buffer untouched and produces no sound.
  void render_at(std::uint64_t, std::uint32_t, std::span<float>) override {}
  std::string_view name() const override { return "silent"; }
};

// Runs the real runtime on the in-memory backend, which only advances when the test releases
// periods. The test thread serves as the main thread that the retire queue posts to.
class PluginRuntimeEngine : public ::testing::Test {
 protected:
  PluginRuntimeEngine() {
    daw::audio_device::FakeDeviceOptions options;
    // A single 2-channel output device at kRate, with one allowed period size.
    options.devices = {daw::audio_device::FakeDevice{
        "Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {kRate}, true}};
    options.periods = {kPeriod};
    // The device waits before each period until steps_ releases it; this is how play() and turn()
    // drive the audio thread.
    options.before_period = FakeDeviceSteps::hook(steps_);
    // The guard is created on the device thread when that thread starts.
    options.on_thread_start = [this] {
      guard_ = std::make_unique<korvanel::testing::RealtimeGuard>();
    };
    // Sums allocations, deallocations and locks seen on the device thread before the guard goes
    // away. expect_realtime_safe() reads the total.
    options.on_thread_end = [this] {
      violations_ = guard_->allocations() + guard_->deallocations() + guard_->locks();
      report_ = guard_->report();
      guard_.reset();
    };
    backend_ = std::make_shared<daw::audio_device::FakeAudioBackend>(options);
    audio_ = harness_.manage(std::make_shared<runtime::AudioEngineState>(
        korvanel::testing::fake_backend_factory(*backend_)));
    instances_ = harness_.manage(std::make_shared<PluginInstanceMap>());
    inputs_ = harness_.manage(std::make_shared<runtime::RealMixerInputSourceFactory>(
        runtime::make_input_hub(backend_, kRate)));
    params_ = harness_.manage(std::make_shared<plugin_instances::PluginParamRegistry>());
    panic_ = harness_.manage(std::make_shared<panic_monitor::PanicMonitorRegistry>());
    latencies_ = harness_.manage(std::make_shared<plugin_instances::PluginLatencyRegistry>());
    meters_ = harness_.manage(std::make_shared<daw::mixer::MeterRegistry>());
    ara_ = harness_.manage(std::make_shared<ara::AraBridgeRuntimeRegistry>());
    // The queue posts releases to main_, which runs them only when the test pumps it.
    retire_ = harness_.manage(runtime::PluginRetireQueue::create(main_));
    engine_ = harness_.manage(std::make_shared<runtime::Engine>());
    // Captures engine commands so published_compensation() can read them back.
    queued_ = std::make_unique<korvanel::testing::QueuedEngineCommands>(*engine_);
    audio_->set_plugin_retire_queue(retire_);
    // Overwrites any existing value, so the test plug-ins write to this test's scratch journal.
    setenv("KORVANEL_TEST_PLUGIN_JOURNAL", journal_path().c_str(), 1);
  }
  // Stops the engine before the members go, so the device thread has ended and the retire queue
  // has been pumped.
  ~PluginRuntimeEngine() override {
    stop_engine();
    unsetenv("KORVANEL_TEST_PLUGIN_JOURNAL");
  }

  std::filesystem::path journal_path() const { return folder_.path() / "journal"; }
  std::vector<std::string> journal() const { return journal_.lines(); }
  // The journal's lines from `from` on that contain `call`, and how many ran on this thread.
  std::pair<std::size_t, std::size_t> calls(std::size_t from, std::string_view call) const {
    return journal_.calls(from, call);
  }

  // Two periods after the start, so the runtime is playing before any command is sent.
  void start_engine() {
    ASSERT_TRUE(audio_->start());
    play(2);
  }
  // Lets the device go and drops the runtime (its mixer goes to the retire queue), then
  // lets the main thread release what is left.
  void stop_engine() {
    // Lets the device run without waiting for releases, so it can finish.
    steps_->open();
    // Drops the runtime held in the slot, if the slot locks.
    if (auto slot = audio_->runtime_slot().lock()) (*slot)->reset();
    // Releases on this thread whatever the drop sent to the retire queue.
    main_->pump();
  }
  void expect_realtime_safe() {
    // Stops first so the thread-end hook has stored the counts before they are checked.
    stop_engine();
    EXPECT_EQ(violations_, 0u) << report_;
  }

  void play(std::uint32_t periods) {
    // Returns without stepping if the engine was never started or has stopped.
    if (!backend_->last_stream() || !audio_->running()) return;
    // release() returns the callback total to wait for.
    const std::uint32_t total = steps_->release(periods);
    ASSERT_TRUE(backend_->last_stream()->wait_for_callbacks(total));
  }
  // One period, then the engine thread's part (what the callback handed back goes to the
  // retire queue), then the main thread's.
  void turn() {
    play(1);
    std::vector<runtime::ReclaimItem> items;
    // Drains only if the slot locks and holds a runtime.
    if (auto slot = audio_->runtime_slot().lock(); slot && **slot) {
      items = (**slot)->drain_reclaim_ring();
    }
    // The engine thread's own thread, as in the program (the test's is the main thread).
    std::thread([&] { runtime::route_reclaimed(std::move(items), retire_.get()); }).join();
    main_->pump();
  }
  // Turns every 300 µs, for up to 15 s, until the command answers. Four more turns then route and
  // release what was handed back after the answer, before the test asserts.
  korvanel::testing::CallAnswer run(std::string_view name, const std::string& arguments) {
    auto pending = harness_.start(name, arguments);
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (!pending.answered() && std::chrono::steady_clock::now() < until) {
      turn();
      std::this_thread::sleep_for(300us);
    }
    auto answer = pending.wait();
    for (int i = 0; i < 4; ++i) turn();
    return answer;
  }
  void send(runtime::AudioCommand command) {
    // A refused submission fails the test here instead of leaving the node out silently.
    ASSERT_TRUE(audio_->send_audio_command(std::move(command)));
    turn();
  }

  // The bookkeeping a creation leaves for `id`: parameter, panic monitor and latency entries.
  void book(std::uint64_t key, const std::string& id, const std::string& track) {
    // A parameter buffer, a panic monitor entry and a latency of 0, so expect_forgotten() has
    // entries in each registry to see removed.
    params_->register_instance(key, id, std::make_shared<daw::plugin::ParamValueBuffer>(0), {},
                               nullptr);
    panic_->register_instance(id, track, id, daw::engine::make_failure_counter());
    latencies_->insert(key, 0);
  }
  std::uint64_t add_instrument(const std::string& track, const std::string& id) {
    // The node key comes from the text id, which is how the tests later look it up.
    const std::uint64_t node = daw::runtime_id_from_str(id);
    send(runtime::cmd::InsertInstrumentNode{
        node,
        std::make_unique<daw::engine::PluginInstrumentNode>(create(test_synth()), 4096, id),
        daw::mixer::make_shared_text(track), daw::mixer::NodeParts::complete(), {}});
    instances_->register_instrument(node, track, test_synth(), *latencies_);
    book(node, id, track);
    return node;
  }
  std::uint64_t add_audio_track(const std::string& track) {
    // The audio track's node id is derived from the track name. The track is also registered in
    // the source registry, which the reset later trims.
    const std::uint64_t node = daw::audio_graph::track_input_node_id(track);
    audio_->source_registry().register_track(track);
    send(runtime::cmd::InsertSource{node, std::make_unique<SilentSource>(),
                                    daw::mixer::NodeParts::complete()});
    return node;
  }
  void add_effect(std::uint64_t owner, const std::string& id, const std::string& track) {
    // The effect goes in at chain position 0 of the owner's effect chain.
    send(runtime::insert_plugin(runtime::InsertChainKind::kEffect, 0, owner,
                                daw::engine::EffectSlotParts::make(create(gain_effect()))));
    instances_->register_effect(daw::runtime_id_from_str(id), gain_effect(), owner);
    book(daw::runtime_id_from_str(id), id, track);
  }
  void add_midi_processor(std::uint64_t owner, std::uint8_t before, const std::string& id,
                          const std::string& track) {
    // `before` gives the position in the owner's MIDI processor chain.
    send(runtime::insert_plugin(runtime::InsertChainKind::kMidiProcessor, before, owner,
                                daw::engine::EffectSlotParts::make(create(gain_effect()))));
    instances_->register_midi_processor(daw::runtime_id_from_str(id), gain_effect(), owner);
    book(daw::runtime_id_from_str(id), id, track);
  }

  // An instrument track "t-synth" (synth, a MIDI processor, two effects) and an audio track
  // "t-audio" with two effects.
  void add_two_tracks() {
    // Builds four instances on t-synth (three of them gain effects) and two effects on t-audio.
    const std::uint64_t synth = add_instrument("t-synth", "synth");
    add_midi_processor(synth, 0, "synth-mp", "t-synth");
    add_effect(synth, "synth-fx-1", "t-synth");
    add_effect(synth, "synth-fx-2", "t-synth");
    const std::uint64_t audio_track = add_audio_track("t-audio");
    add_effect(audio_track, "audio-fx-1", "t-audio");
    add_effect(audio_track, "audio-fx-2", "t-audio");
  }
  // The table of the last delay compensation queued for the engine thread since the last look.
  std::optional<daw::scheduler::DelayCompensationTable> published_compensation() {
    // take_all() consumes the queue, so each call sees only what was published since the last
    // call. It returns empty if no SetDelayCompensation was queued.
    std::optional<daw::scheduler::DelayCompensationTable> last;
    for (auto& command : queued_->take_all()) {
      if (auto* set = std::get_if<runtime::engine_command::SetDelayCompensation>(&command)) {
        last = set->latencies;
      }
    }
    return last;
  }

  // Every trace of `id` gone from the registries.
  void expect_forgotten(const std::string& id) {
    const std::uint64_t key = daw::runtime_id_from_str(id);
    // Checks the instance map, parameter, latency and panic registries; the panic snapshot is
    // keyed by text id.
    EXPECT_EQ(instances_->lookup_slot(key, id).error(), "plugin not registered: " + id);
    EXPECT_EQ(params_->entry(key), nullptr) << id;
    EXPECT_FALSE(latencies_->record(key)) << id;
    const auto snapshot = panic_->snapshot();
    ASSERT_TRUE(snapshot);
    for (const auto& [text_id, entry] : *snapshot) EXPECT_NE(text_id, id);
  }
  void expect_registered(const std::string& id) {
    // The registered counterpart of expect_forgotten, without the panic registry.
    const std::uint64_t key = daw::runtime_id_from_str(id);
    EXPECT_TRUE(instances_->entry(key)) << id;
    EXPECT_NE(params_->entry(key), nullptr) << id;
    EXPECT_TRUE(latencies_->record(key)) << id;
  }

  // Fills the command ring while the device is held, so that the next submission is refused.
  void fill_command_ring() {
    // Dereferences without checking the lock result, so it relies on an unpoisoned state.
    runtime::AudioRuntime* running = audio_->runtime_slot().lock()->operator*().get();
    ASSERT_NE(running, nullptr);
    // Submits SetMasterGain until a submission is refused, for at most 4096 tries. The device is
    // held, so nothing drains the ring meanwhile.
    for (int i = 0; i < 4096 && !running->submit_audio_command(runtime::cmd::SetMasterGain{1.0f});
         ++i) {
    }
  }
  // Lets the held device take everything queued.
  void drain_command_ring() {
    // Eight periods let the audio thread take the commands the fill queued.
    for (int i = 0; i < 8; ++i) turn();
  }

  // Declared before journal_ because journal_'s path is built from folder_.
  korvanel::testing::ScratchDir folder_{"plugin-runtime-engine"};
  korvanel::testing::PluginJournal journal_{folder_.path() / "journal"};
  korvanel::testing::CommandHarness harness_{kRows};
  std::shared_ptr<korvanel::testing::PumpedMainThread> main_ =
      std::make_shared<korvanel::testing::PumpedMainThread>();
  // Initialized before the constructor body, which passes it to the backend's before-period hook.
  std::shared_ptr<FakeDeviceSteps> steps_ = std::make_shared<FakeDeviceSteps>();
  std::shared_ptr<daw::audio_device::FakeAudioBackend> backend_;
  std::shared_ptr<runtime::AudioEngineState> audio_;
  std::shared_ptr<PluginInstanceMap> instances_;
  std::shared_ptr<runtime::RealMixerInputSourceFactory> inputs_;
  std::shared_ptr<plugin_instances::PluginParamRegistry> params_;
  std::shared_ptr<panic_monitor::PanicMonitorRegistry> panic_;
  std::shared_ptr<plugin_instances::PluginLatencyRegistry> latencies_;
  std::shared_ptr<daw::mixer::MeterRegistry> meters_;
  std::shared_ptr<ara::AraBridgeRuntimeRegistry> ara_;
  std::shared_ptr<runtime::PluginRetireQueue> retire_;
  std::shared_ptr<runtime::Engine> engine_;
  std::unique_ptr<korvanel::testing::QueuedEngineCommands> queued_;
  // Set only between the device thread's start and end.
  std::unique_ptr<korvanel::testing::RealtimeGuard> guard_;
  std::size_t violations_ = 0;
  std::string report_;
};

TEST_F(PluginRuntimeEngine, RemovalsTearEachInstanceDownOnTheMainThreadAndForgetIt) {
  // The quarantine count is read from the class itself. The test compares against this baseline,
  // not against zero.
  const std::uint64_t quarantined = runtime::PluginRetireQueue::quarantined_items();
  start_engine();
  add_two_tracks();
  const std::uint64_t other = add_instrument("t-other", "other");
  add_midi_processor(other, 0, "other-mp", "t-other");
  // Latencies that make the published compensation checkable: other 100, other-mp 20, synth-fx-1
  // 50.
  latencies_->insert(other, 100);
  latencies_->insert(daw::runtime_id_from_str("other-mp"), 20);
  latencies_->insert(daw::runtime_id_from_str("synth-fx-1"), 50);
  (void)queued_->take_all();

  struct Case {
    std::string id;
    std::vector<std::string> gone;  // with it
    std::size_t gain_terminations;  // of the gain effect's processor
    std::vector<std::string> kept;
    std::uint32_t other_compensation;
    std::uint32_t synth_compensation;
  };
  // Removing audio-fx-1 leaves other at 100 + 20 = 120 and synth at 50. Removing other-mp then
  // leaves other at 100. Removing synth with its chain leaves 0 for it, and three gain processors
  // terminate (synth-mp and both effects).
  const Case cases[] = {
      {"audio-fx-1", {}, 1, {"audio-fx-2"}, 120, 50},
      {"other-mp", {}, 1, {"other"}, 100, 50},
      {"synth", {"synth-mp", "synth-fx-1", "synth-fx-2"}, 3, {"audio-fx-2", "other"}, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::size_t from = journal().size();
    const auto answer = run("plugin_instance_remove", R"({"instanceId":")" + c.id + "\"}");
    ASSERT_EQ(answer.json(), "null") << answer.error();
    expect_forgotten(c.id);
    for (const std::string& id : c.gone) expect_forgotten(id);
    for (const std::string& id : c.kept) expect_registered(id);
    // Counts only journal lines written after this case started. Every gain processor must
    // terminate on this thread.
    const auto [terminated, on_main] = calls(from, "GainProcessor:IPluginBase::terminate");
    EXPECT_EQ(terminated, c.gain_terminations);
    EXPECT_EQ(on_main, terminated);
    const auto [controllers, controllers_on_main] =
        calls(from, "GainController:IPluginBase::terminate");
    // Controllers must also terminate here, whatever their count.
    EXPECT_EQ(controllers, controllers_on_main);
    EXPECT_EQ(retire_->pending(), 0u);
    // Published again without the removed instances.
    const auto compensation = published_compensation();
    ASSERT_TRUE(compensation);
    EXPECT_EQ(compensation->latency_of(other), c.other_compensation);
    EXPECT_EQ(compensation->latency_of(daw::runtime_id_from_str("synth")), c.synth_compensation);
  }
  // Nothing removed here may end up quarantined.
  EXPECT_EQ(runtime::PluginRetireQueue::quarantined_items(), quarantined);
  expect_realtime_safe();
}

TEST_F(PluginRuntimeEngine, AFullRingLeavesTheInstanceRegisteredAndPlaying) {
  start_engine();
  const std::uint64_t track = add_audio_track("t-audio");
  add_effect(track, "fx", "t-audio");
  const std::uint64_t synth = add_instrument("t-synth", "synth");

  // Each of the three commands is tried against a full ring. It must be refused with no hold left
  // taken and the generation unchanged, and the instances must still be registered after the ring
  // drains.
  for (const auto& [name, arguments] :
       std::vector<std::pair<std::string, std::string>>{
           {"plugin_instance_remove", R"({"instanceId":"fx"})"},
           {"destroy_track_runtime_owner", R"({"args":{"trackId":"t-synth","trackKind":"instrument"}})"},
           {"plugin_runtime_reset_for_project_load",
            R"({"args":{"trackIds":[],"audioTrackIds":[],"audioTrackStrips":[]}})"}}) {
    SCOPED_TRACE(name);
    const std::uint64_t generation = audio_->project_generation()->load();
    fill_command_ring();
    auto answer = harness_.call(name, arguments);
    ASSERT_TRUE(answer.rejected());
    EXPECT_EQ(answer.error(), "audio command queue is full");
    EXPECT_EQ(retire_->hold(runtime::PluginRetireQueue::kMixerReplacement), 0u);
    EXPECT_EQ(retire_->hold(runtime::PluginRetireQueue::kOwnerRemoval), 0u);
    EXPECT_EQ(audio_->project_generation()->load(), generation);
    drain_command_ring();
    expect_registered("fx");
    expect_registered("synth");
  }
  EXPECT_TRUE(instances_->find_owner_key_by_track_id("t-synth"));
  (void)synth;
  expect_realtime_safe();
}

TEST_F(PluginRuntimeEngine, RemovalWithTheEngineStoppedIsRefusedAndChangesNothing) {
  // The effect is booked on return bus 0 without a started engine, so there is no runtime to send
  // to.
  const std::uint64_t owner = daw::audio_graph::return_bus_node_id(0);
  instances_->register_effect(daw::runtime_id_from_str("fx"), gain_effect(), owner);
  book(daw::runtime_id_from_str("fx"), "fx", "__return_0__");
  const auto answer = harness_.call("plugin_instance_remove", R"({"instanceId":"fx"})");
  ASSERT_TRUE(answer.rejected());
  EXPECT_EQ(answer.error(), "audio engine not started");
  expect_registered("fx");
}

TEST_F(PluginRuntimeEngine, APoisonedEngineStateFailsEachCommandAndChangesNothing) {
  const std::uint64_t owner = daw::audio_graph::return_bus_node_id(0);
  instances_->register_effect(daw::runtime_id_from_str("fx"), gain_effect(), owner);
  book(daw::runtime_id_from_str("fx"), "fx", "__return_0__");
  instances_->register_instrument(daw::runtime_id_from_str("synth"), "t-synth", test_synth(),
                                  *latencies_);
  book(daw::runtime_id_from_str("synth"), "synth", "t-synth");
  // Throwing while the slot lock is held poisons the engine state. Every later lock of the slot
  // fails, and each command is rejected before it changes anything.
  try {
    auto held = audio_->runtime_slot().lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  const std::uint64_t generation = audio_->project_generation()->load();
  for (const auto& [name, arguments] :
       std::vector<std::pair<std::string, std::string>>{
           {"plugin_instance_remove", R"({"instanceId":"fx"})"},
           {"destroy_track_runtime_owner",
            R"({"args":{"trackId":"t-synth","trackKind":"instrument"}})"},
           {"plugin_runtime_reset_for_project_load",
            R"({"args":{"trackIds":[],"audioTrackIds":[],"audioTrackStrips":[]}})"}}) {
    SCOPED_TRACE(name);
    const auto answer = harness_.call(name, arguments);
    ASSERT_TRUE(answer.rejected());
    EXPECT_EQ(answer.error(), "engine state poisoned");
    expect_registered("fx");
    expect_registered("synth");
    EXPECT_EQ(audio_->project_generation()->load(), generation);
    EXPECT_EQ(retire_->hold(runtime::PluginRetireQueue::kOwnerRemoval), 0u);
  }
}

// The main loop gone: what the engine hands back is quarantined with its line, never torn
// down on the engine's thread, and the removal still answers null.
TEST_F(PluginRuntimeEngine, AMainThreadThatRefusesPostsQuarantinesTheRemovedInstance) {
  // The effect lives on return bus 0.
  start_engine();
  add_effect(daw::audio_graph::return_bus_node_id(0), "fx", "__return_0__");
  const std::uint64_t quarantined = runtime::PluginRetireQueue::quarantined_items();
  const std::size_t from = journal().size();
  // From here on, posts to the main thread fail, so the retire queue cannot release on it.
  main_->stop_accepting();
  daw::LogCapture log;
  const auto answer = run("plugin_instance_remove", R"({"instanceId":"fx"})");
  ASSERT_EQ(answer.json(), "null") << answer.error();
  expect_forgotten("fx");
  EXPECT_TRUE(log.contains("[plugin-retire] main-thread dispatch failed (" +
                           std::string(platform::kMainLoopGone) + "); quarantining 1 item(s)"))
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(runtime::PluginRetireQueue::quarantined_items(), quarantined + 1);
  // The processor is never terminated: it stays quarantined, not torn down on another thread.
  EXPECT_EQ(calls(from, "GainProcessor:IPluginBase::terminate").first, 0u);
  expect_realtime_safe();
}

TEST_F(PluginRuntimeEngine, TrackTeardownsTakeTheOwnerAndItsChainsAndTheTrackMeter) {
  start_engine();
  add_two_tracks();
  for (const char* track : {"t-synth", "t-audio", "t-kept"}) {
    (void)meters_->meter_for(daw::mixer::StripMeterKey::track(track));
  }

  struct Case {
    std::string args;
    std::vector<std::string> gone;
    std::size_t gain_terminations;
  };
  // t-synth loses its synth, MIDI processor and two effects, three of them gain processors.
  // t-audio loses its two gain effects.
  const Case cases[] = {
      {R"({"args":{"trackId":"t-synth","trackKind":"instrument"}})",
       {"synth", "synth-mp", "synth-fx-1", "synth-fx-2"}, 3},
      {R"({"args":{"trackId":"t-audio","trackKind":"audio"}})", {"audio-fx-1", "audio-fx-2"}, 2},
      // No instrument: nothing sent, nothing removed, the input and meter still go.
      {R"({"args":{"trackId":"t-empty","trackKind":"instrument"}})", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::size_t from = journal().size();
    const auto answer = run("destroy_track_runtime_owner", c.args);
    ASSERT_EQ(answer.json(), "null") << answer.error();
    for (const std::string& id : c.gone) expect_forgotten(id);
    const auto [terminated, on_main] = calls(from, "GainProcessor:IPluginBase::terminate");
    EXPECT_EQ(terminated, c.gain_terminations);
    EXPECT_EQ(on_main, terminated);
    EXPECT_EQ(retire_->hold(runtime::PluginRetireQueue::kOwnerRemoval), 0u);
    EXPECT_EQ(retire_->pending(), 0u);
  }
  // Only meters still registered give readings, so absent keys mean the teardown removed them.
  std::vector<std::string> metered;
  for (const auto& reading : meters_->take_readings()) metered.push_back(reading.key);
  EXPECT_EQ(std::count(metered.begin(), metered.end(), "track:t-synth"), 0);
  EXPECT_EQ(std::count(metered.begin(), metered.end(), "track:t-audio"), 0);
  EXPECT_TRUE(instances_->owner_chain_snapshot().empty());
  expect_realtime_safe();
}

TEST_F(PluginRuntimeEngine, TheResetForgetsEveryPlugInAndPlaysTheNewStripsFromTheFirstBlock) {
  start_engine();
  std::vector<std::string> ids;
  // Four instrument tracks, each with a synth and one gain effect, so eight ids.
  for (const std::string track : {"i1", "i2", "i3", "i4"}) {
    const std::uint64_t node = add_instrument(track, track + "-synth");
    add_effect(node, track + "-fx", track);
    ids.insert(ids.end(), {track + "-synth", track + "-fx"});
  }
  const std::uint64_t audio_track = add_audio_track("a1");
  add_effect(audio_track, "a1-fx", "a1");
  add_effect(daw::audio_graph::return_bus_node_id(0), "return-fx", "__return_0__");
  add_effect(daw::audio_graph::folder_bus_node_id(0), "folder-fx", "__folder_0__");
  add_effect(daw::audio_graph::kMasterNodeId, "master-fx", "__master__");
  ids.insert(ids.end(), {"a1-fx", "return-fx", "folder-fx", "master-fx"});
  // 8 from the instrument tracks plus a1-fx, return-fx, folder-fx and master-fx gives 12. Of
  // these, 4 + 4 = 8 are gain processors, as checked below.
  ASSERT_EQ(ids.size(), 12u);
  for (const char* track : {"i1", "a1", "a2"}) {
    (void)meters_->meter_for(daw::mixer::StripMeterKey::track(track));
  }
  (void)meters_->meter_for(daw::mixer::StripMeterKey::master());
  (void)meters_->meter_for(daw::mixer::StripMeterKey::return_bus(0));

  // The new mixer as it goes to the audio thread: the strips already set.
  struct Seen {
    // The defaults differ from what the reset sets (smoothed -1, soloed true), so a strip left
    // unset cannot pass.
    float volume = 0, pan = 0, gain_left = 0, smoothed_left = -1;
    bool muted = false, soloed = true;
  };
  std::vector<Seen> seen;
  // Records a1 and a2 from the SwapMixer's state as it is submitted, before the audio thread plays
  // it.
  audio_->observe_submissions([&](const runtime::AudioCommand& command) {
    const auto* swap = std::get_if<runtime::cmd::SwapMixer>(&command.payload);
    if (swap == nullptr || !swap->state) return;
    const daw::mixer::Mixer& mixer = swap->state->mixer;
    for (const char* track : {"a1", "a2"}) {
      const daw::mixer::StripState* strip =
          mixer.strip(daw::audio_graph::track_input_node_id(track));
      if (strip == nullptr) continue;
      seen.push_back({strip->volume, strip->pan, strip->gain_left, strip->smoothed_gain_left,
                      strip->muted, strip->soloed});
    }
  });
  const std::uint64_t generation = audio_->project_generation()->load();
  const std::size_t from = journal().size();
  // i9 is a track but not an audio track: it stays in the source registry and gets no kept meter.
  const auto answer = run("plugin_runtime_reset_for_project_load", R"({"args":{
      "trackIds":["a1","a2","i9"],"audioTrackIds":["a1","a2"],
      "audioTrackStrips":[{"trackId":"a1","gainDb":-6,"pan":-0.5,"mute":true,"solo":false},
                          {"trackId":"a2","gainDb":-6,"pan":-0.5,"mute":true,"solo":false}]}})");
  // Removes the observer before seen is read, since it captures locals by reference.
  audio_->observe_submissions(nullptr);
  ASSERT_EQ(answer.json(), "null") << answer.error();

  EXPECT_EQ(audio_->project_generation()->load(), generation + 1);
  for (const std::string& id : ids) expect_forgotten(id);
  EXPECT_TRUE(instances_->owner_chain_snapshot().empty());
  EXPECT_EQ(params_->entries().size(), 0u);
  EXPECT_EQ(panic_->size(), 0u);
  EXPECT_TRUE(ara_->statuses_in_order().empty());
  const auto [terminated, on_main] = calls(from, "GainProcessor:IPluginBase::terminate");
  EXPECT_EQ(terminated, 8u);
  EXPECT_EQ(on_main, 8u);
  EXPECT_EQ(retire_->hold(runtime::PluginRetireQueue::kMixerReplacement), 0u);
  EXPECT_EQ(retire_->pending(), 0u);

  ASSERT_EQ(seen.size(), 2u);
  for (const Seen& strip : seen) {
    // -6 dB → 10^(-6/20) ≈ 0.501.
    EXPECT_FLOAT_EQ(strip.volume, std::pow(10.0f, -6.0f / 20.0f));
    EXPECT_FLOAT_EQ(strip.pan, -0.5f);
    EXPECT_TRUE(strip.muted);
    EXPECT_FALSE(strip.soloed);
  }
  std::vector<std::string> metered;
  for (const auto& reading : meters_->take_readings()) metered.push_back(reading.key);
  // i1 is not an audio track of the new project, so its meter goes. a1 and master stay.
  EXPECT_EQ(std::count(metered.begin(), metered.end(), "track:i1"), 0);
  EXPECT_EQ(std::count(metered.begin(), metered.end(), "track:a1"), 1);
  EXPECT_EQ(std::count(metered.begin(), metered.end(), "master"), 1);
  auto known = audio_->source_registry().known_track_ids();
  ASSERT_TRUE(known);
  // Exactly the request's track ids, in this order.
  EXPECT_EQ(*known, (std::vector<std::string>{"a1", "a2", "i9"}));
  expect_realtime_safe();
}

TEST_F(PluginRuntimeEngine, AResetWithTheEngineStoppedClearsAllTheSame) {
  // With the engine never started, the slot is empty, so the reset skips the swap and still
  // clears.
  instances_->register_instrument(daw::runtime_id_from_str("synth"), "t", test_synth(),
                                  *latencies_);
  book(daw::runtime_id_from_str("synth"), "synth", "t");
  (void)meters_->meter_for(daw::mixer::StripMeterKey::track("t"));
  const std::uint64_t generation = audio_->project_generation()->load();
  const auto answer = harness_.call(
      "plugin_runtime_reset_for_project_load",
      R"({"args":{"trackIds":["t2"],"audioTrackIds":[],"audioTrackStrips":[]}})");
  ASSERT_EQ(answer.json(), "null") << answer.error();
  EXPECT_EQ(audio_->project_generation()->load(), generation + 1);
  expect_forgotten("synth");
  // audioTrackIds is empty, so the meter of t is not kept.
  for (const auto& reading : meters_->take_readings()) EXPECT_NE(reading.key, "track:t");
}

// Strips an engine restart took from the runtime it stopped wait for the next runtime when
// its start failed; the next start takes them, unless a project load's reset came between:
// they belong to the project before it.
TEST_F(PluginRuntimeEngine, TheNextStartTakesTheWaitingStripsUnlessAResetCameBetween) {
  struct Case {
    const char* name;
    bool reset_between;
    float volume;  // what t plays after the start
  };
  const std::uint64_t t = daw::audio_graph::track_input_node_id("t");
  // Without a reset the start plays the waiting -12 dB strip (≈ 0.251). With a reset between, t
  // plays at 1.0.
  for (const Case& c : {Case{"no reset", false, daw::mixer::gain_from_db(-12.0f)},
                        Case{"a reset between", true, 1.0f}}) {
    SCOPED_TRACE(c.name);
    daw::mixer::CarriedStrips waiting;
    daw::mixer::StripRecord record{t, {}, std::nullopt, std::nullopt};
    record.strip.volume = daw::mixer::gain_from_db(-12.0f);
    waiting.records.push_back(record);
    // Stands in for the strips a failed restart left waiting.
    audio_->keep_carried_strips(waiting);
    if (c.reset_between) {
      const auto answer = harness_.call(
          "plugin_runtime_reset_for_project_load",
          R"({"args":{"trackIds":["t"],"audioTrackIds":["t"],"audioTrackStrips":[]}})");
      ASSERT_EQ(answer.json(), "null") << answer.error();
    }
    ASSERT_NO_FATAL_FAILURE(start_engine());
    // The start either took the waiting strips or found them already dropped by the reset.
    EXPECT_FALSE(audio_->carried_strips_waiting());
    // The mixer the start's reseed installed, read as a restart reads it.
    steps_->open();
    // Stays 1.0 if the stopped runtime has no record for t.
    float volume = 1.0f;
    {
      auto slot = audio_->runtime_slot().lock();
      ASSERT_TRUE(slot && **slot);
      (**slot)->stop();
      const daw::mixer::CarriedStrips carried = (**slot)->stopped_strips();
      if (const daw::mixer::StripRecord* played = carried.record_of(t)) {
        volume = played->strip.volume;
      }
    }
    EXPECT_NEAR(volume, c.volume, 1e-5f);
    // Stops the engine between cases, so the next case starts from no runtime.
    stop_engine();
  }
}

}  // namespace
}  // namespace korvanel::interface::plugin_runtime_commands
