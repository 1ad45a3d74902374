// Offline plug-in instances from the in-process test host: saved states given after
// activation and before the first block, the texts of every failure with the instance
// destroyed, MIDI processors with empty slots for uninstalled ones, the sixteen-slot limit,
// bypass flags and a quiesced instrument.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/base64.h"
#include "daw/engine/plugin_instrument_node.h"
#include "korvanel/playback/playback_view.h"
#include "korvanel/runtime/mixdown/offline_plugins.h"
#include "mixdown_fixture.h"

namespace korvanel::runtime::mixdown::testing {
namespace {

using korvanel::playback::testing::make_instrument_track;
using korvanel::playback::testing::make_midi_clip;
using korvanel::playback::testing::make_note;
using Calls = std::vector<std::string>;

// A gain effect that journals its lifecycle and state calls and its first process call, and
// takes its gain from the component state (one byte: the gain in hundredths).
class JournaledEffect : public korvanel::testing::GainEffect {
 public:
  // The effect starts at unity gain, so without a component state it passes audio unchanged. The
  // journal is shared with the fixture, so the test can still read it after the host has destroyed
  // the instance.
  explicit JournaledEffect(std::shared_ptr<Calls> calls)
      : GainEffect(1.0f), calls_(std::move(calls)) {}
  // When set, restore_state_bundle records its call and then returns this error without changing
  // the gain. The fixture copies its own refuse_state_ into this field when the host creates the
  // instance.
  std::optional<daw::plugin::PluginError> refuse_state;

  // Records the rate and block size it was activated with and always succeeds. The expected
  // journals, such as "activate_offline 48000 1024", show that both the render and
  // create_offline_effect_instance activate with blocks of 1024 frames.
  daw::Expected<void, daw::plugin::PluginError> activate_offline(std::uint32_t rate,
                                                                 std::uint32_t block) override {
    calls_->push_back("activate_offline " + std::to_string(rate) + " " + std::to_string(block));
    return {};
  }
  // Records the component size and either the controller size or "none". Only the first component
  // byte is applied; the controller part of the bundle is logged but never used.
  daw::Expected<void, daw::plugin::PluginError> restore_state_bundle(
      const daw::plugin::PluginStateBundle& bundle) override {
    calls_->push_back("restore_state_bundle " + std::to_string(bundle.component.size()) + " " +
                      (bundle.controller ? std::to_string(bundle.controller->size()) : "none"));
    // The refusal comes after the journal entry, so even a refused restore leaves its call in the
    // journal.
    if (refuse_state) return daw::Unexpected(*refuse_state);
    // An empty component keeps the gain already set. For example, the byte 25 gives 25 / 100 =
    // 0.25.
    if (!bundle.component.empty()) gain_ = static_cast<float>(bundle.component[0]) / 100.0f;
    return {};
  }
  // Only the size is recorded. WhichStateCallEachSlotMakes shows that this call is made when a
  // slot has controller state but no component state.
  daw::Expected<void, daw::plugin::PluginError> set_controller_state(
      std::span<const std::uint8_t> state) override {
    calls_->push_back("set_controller_state " + std::to_string(state.size()));
    return {};
  }

 protected:
  // Only the first block is journaled, so the journal has the same length however many blocks are
  // rendered. A trailing "process" entry proves that the state arrived before any audio.
  daw::plugin::PluginStatus render(daw::plugin::PluginProcessRequest& request) override {
    if (!processed_) calls_->push_back("process");
    processed_ = true;
    pass_audio(request, gain_);
    return {};
  }

 private:
  std::shared_ptr<Calls> calls_;
  float gain_ = 1.0f;
  bool processed_ = false;
};

// The vector is taken by value, so callers can pass a brace list such as {25} directly.
std::string base64_of(std::vector<std::uint8_t> bytes) {
  return daw::base64_encode(bytes);
}

// Registers three plug-ins with the in-process host by name. Each factory runs at instantiation
// and records what the tests later check.
class OfflinePluginStateTest : public MixdownTest {
 protected:
  OfflinePluginStateTest() {
    // refuse_state_ is read when the instance is created, not when the effect is declared, so a
    // case must set it before creating the instance. The probe is kept so a test can check destroy
    // and release after the instance itself is gone.
    host_->offer("journaled", [this] {
      auto effect = std::make_unique<JournaledEffect>(calls_);
      effect->refuse_state = refuse_state_;
      probes_.push_back(effect->probe());
      return effect;
    });
    // Shifts each note by 12, so one transposer turns pitch 60 into 72 and two turn it into 84.
    host_->offer("transpose",
                 [] { return std::make_unique<korvanel::testing::MidiTransposer>(12); });
    // notes_ is replaced on every instantiation, so it always points at the log of the most
    // recently created synth. The 300 shows up as the node's latency_samples when the instrument
    // is not bypassed.
    host_->offer("synth-logged", [this] {
      auto synth = std::make_unique<korvanel::testing::NoteRecordingInstrument>(0.25f, 300);
      notes_ = synth->log();
      return synth;
    });
  }

  // A zero tail makes the frame count equal to the range alone. For example, 0 to 1 beat gives
  // 24000 frames at 48000 Hz.
  static MixdownRenderOptions range(double start, double end) {
    MixdownRenderOptions options;
    options.range = MixdownBeatRange{start, end};
    options.tail_seconds = 0.0;
    return options;
  }

  // An instrument track "i1" with the logging synth and one note at beat 0.5.
  project::InstrumentTrack& add_synth(ProjectBuilder& builder) {
    // The local track is moved into the builder, so the function returns a reference to the copy
    // in the model. Callers can then change that track after it has been added.
    project::InstrumentTrack track = make_instrument_track("i1", std::nullopt);
    track.instrument = plugin_slot("i1-synth", "synth-logged");
    builder.add_track(std::move(track));
    builder.add_midi_clip("i1", make_midi_clip("m1", 0.0, 1.0, {make_note(60, 0.5, 0.25)}));
    return track_of<project::InstrumentTrack>(builder.model(), "i1");
  }

  // A note delivers both its note-on and its note-off, so one note gives two pitches. If no synth
  // was created, the result is empty.
  std::vector<std::uint8_t> delivered_pitches() const {
    std::vector<std::uint8_t> pitches;
    if (!notes_) return pitches;
    for (const auto& delivered : notes_->delivered)
      pitches.push_back(delivered.event.message.data1);
    return pitches;
  }

  // Shared with every JournaledEffect the host creates, so the calls from all instances land in
  // one journal.
  std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
  std::optional<daw::plugin::PluginError> refuse_state_;
  std::vector<std::shared_ptr<korvanel::testing::FakePluginProbe>> probes_;
  std::shared_ptr<korvanel::testing::NoteRecordingInstrument::Log> notes_;
};

// Render at 48000 Hz: the component byte 25 and the two controller bytes reach the effect in a
// single restore_state_bundle call, placed after activation and before the first process. The
// first sample is then 0.4 × 0.25 × the centre pan factor.
TEST_F(OfflinePluginStateTest, StateComesAfterActivationAndBeforeTheFirstBlock) {
  ProjectBuilder builder;
  const auto file = source("c.wav", constant_signal(24000, 0.4f));
  project::TrackPlugin slot = plugin_slot("e1", "journaled");
  slot.state_base64 = base64_of({25});
  slot.controller_state_base64 = base64_of({7, 7});
  add_audio_clip(builder, "a1", audio_clip("c1", file, 0.0, 1.0)).effects.push_back(slot);
  const WavSamples wav = render_samples(builder.model(), range(0.0, 1.0));
  EXPECT_EQ(*calls_, (Calls{"activate_offline 48000 1024", "restore_state_bundle 1 2", "process"}));
  ASSERT_EQ(wav.frames(), 24000u);
  EXPECT_NEAR(wav.samples[0], 0.4f * 0.25f * centre_pan_factor(), 1e-6);
}

// The slot is instantiated directly at 44100 Hz. Missing or empty texts make no state call at all.
// A component alone uses restore_state_bundle with "none" for the controller. A controller alone
// uses set_controller_state.
TEST_F(OfflinePluginStateTest, WhichStateCallEachSlotMakes) {
  struct Case {
    std::optional<std::string> state;
    std::optional<std::string> controller;
    Calls calls;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {"activate_offline 44100 1024"}},
      {"", "", {"activate_offline 44100 1024"}},  // empty texts are no state
      {base64_of({1, 2}),
       std::nullopt,
       {"activate_offline 44100 1024", "restore_state_bundle 2 none"}},
      {"", base64_of({1, 2, 3}), {"activate_offline 44100 1024", "set_controller_state 3"}},
  };
  for (const Case& c : cases) {
    calls_->clear();
    project::TrackPlugin slot = plugin_slot("e1", "journaled");
    slot.state_base64 = c.state;
    slot.controller_state_base64 = c.controller;
    // The instance is destroyed at the end of each case, and the journal is cleared at the start
    // of the next one, so no entries carry over.
    auto made = create_offline_effect_instance(host_.get(), slot, 44100);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*calls_, c.calls);
    (void)(*made)->destroy();
  }
}

// Every failure message starts with the step and the slot id. The instance that had already been
// made must be destroyed exactly once and released.
TEST_F(OfflinePluginStateTest, FailuresNameTheSlotAndDestroyTheInstance) {
  struct Case {
    std::string what;
    std::optional<std::string> state;
    std::optional<std::string> controller;
    std::optional<daw::plugin::PluginError> refuse;
    std::string error;
  };
  const Case cases[] = {
      {"state not canonical", "QQ", std::nullopt, std::nullopt,
       "decode plugin state e1: invalid base64"},
      {"state with a stray bit", "QR==", std::nullopt, std::nullopt,
       "decode plugin state e1: invalid base64"},
      {"controller outside the alphabet", base64_of({1}), "AA-_", std::nullopt,
       "decode controller state e1: invalid base64"},
      {"restore refused", base64_of({1}), std::nullopt,
       daw::plugin::PluginError{"bad \"chunk\"", daw::plugin::PluginErrorKind::StateFailed},
       "restore plugin state bundle e1: PluginError { kind: StateFailed, message: \"bad "
       "\\\"chunk\\\"\" }"},
  };
  // probes_ is cleared so each case sees only its own instance. refuse_state_ is set before
  // creation because the factory copies it at that moment.
  for (const Case& c : cases) {
    probes_.clear();
    refuse_state_ = c.refuse;
    project::TrackPlugin slot = plugin_slot("e1", "journaled");
    slot.state_base64 = c.state;
    slot.controller_state_base64 = c.controller;
    const auto made = create_offline_effect_instance(host_.get(), slot, kRate);
    ASSERT_FALSE(made) << c.what;
    EXPECT_EQ(made.error(), c.error) << c.what;
    // Exactly one instance was made, which means decoding happens only after instantiation. The
    // error text escapes the quotes inside the plug-in's message.
    ASSERT_EQ(probes_.size(), 1u) << c.what;
    EXPECT_EQ(probes_[0]->destroy_calls.load(), 1u) << c.what;
    EXPECT_TRUE(probes_[0]->released.load()) << c.what;
  }
}

// An instrument's bad state fails the whole render, and the check that the output folder does not
// exist shows it was never created.
TEST_F(OfflinePluginStateTest, ABadStateEndsTheRenderWithoutAFile) {
  ProjectBuilder builder;
  add_synth(builder).instrument->state_base64 = "not base64!";
  const auto outcome = render(builder.model(), range(0.0, 1.0));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "decode plugin state i1-synth: invalid base64");
  EXPECT_FALSE(std::filesystem::exists(output().parent_path()));
}

TEST_F(OfflinePluginStateTest, MidiProcessorsShapeTheNotesAndBypassedOnesPassThem) {
  struct Case {
    std::string what;
    std::vector<project::TrackPlugin> processors;
    std::vector<std::uint8_t> pitches;  // note-on, note-off
  };
  // A slot whose plug-in the host does not offer ("gone") is skipped without failing the render,
  // whether or not it is bypassed. A bypassed transposer passes the notes unchanged.
  const Case cases[] = {
      {"none", {}, {60, 60}},
      {"one", {plugin_slot("p1", "transpose")}, {72, 72}},
      {"two", {plugin_slot("p1", "transpose"), plugin_slot("p2", "transpose")}, {84, 84}},
      {"second bypassed",
       {plugin_slot("p1", "transpose"), plugin_slot("p2", "transpose", true)},
       {72, 72}},
      {"uninstalled first keeps the second's place",
       {plugin_slot("p0", "gone"), plugin_slot("p1", "transpose")},
       {72, 72}},
      {"an uninstalled processor can be bypassed",
       {plugin_slot("p0", "gone", true), plugin_slot("p1", "transpose")},
       {72, 72}},
  };
  for (const Case& c : cases) {
    // Resetting the log means a stale log from the previous case cannot satisfy this case's
    // expectation.
    notes_.reset();
    ProjectBuilder builder;
    add_synth(builder).midi_processors = c.processors;
    ASSERT_TRUE(render(builder.model(), range(0.0, 1.0))) << c.what;
    EXPECT_EQ(delivered_pitches(), c.pitches) << c.what;
  }
}

// The missing middle processor keeps its position as a null slot, so the count stays at 3 and the
// two transposers keep indices 0 and 2. The latency of 300 matches the synth's own.
TEST_F(OfflinePluginStateTest, AnUninstalledProcessorLeavesAnEmptySlotAtItsPosition) {
  project::InstrumentTrack track = make_instrument_track("i1", std::nullopt);
  track.instrument = plugin_slot("i1-synth", "synth-logged");
  track.midi_processors = {plugin_slot("p0", "transpose"), plugin_slot("p1", "gone", true),
                           plugin_slot("p2", "transpose")};
  const std::vector<project::Track> tracks{track};
  const playback::InstrumentTable instruments = playback::instrument_table_of(tracks);
  daw::mixer::Mixer mixer(daw::audio_graph::track_input_node_id);
  // The outer result reports success or failure. The inner value must also be set, meaning an
  // instrument node was added to the mixer.
  auto node =
      build_offline_instrument(mixer, track, host_.get(), kRate, instruments, {}, {}, false);
  ASSERT_TRUE(node) << node.error();
  ASSERT_TRUE(*node);
  auto* instrument =
      mixer.source_by_node_id(**node)->as_any().as<daw::engine::PluginInstrumentNode>();
  ASSERT_NE(instrument, nullptr);
  EXPECT_EQ(instrument->midi_processor_count(), 3u);
  EXPECT_NE(instrument->midi_processor_slot(0), nullptr);
  EXPECT_EQ(instrument->midi_processor_slot(1), nullptr);
  EXPECT_NE(instrument->midi_processor_slot(2), nullptr);
  EXPECT_EQ(instrument->latency_samples(), 300u);
  mixer.teardown_effects();
  instrument->teardown();
}

// A bypassed instrument reports no latency instead of the synth's 300. Through a full render, it
// leaves 24000 frames of exact silence.
TEST_F(OfflinePluginStateTest, ABypassedInstrumentIsQuiescedWithoutLatency) {
  project::InstrumentTrack track = make_instrument_track("i1", std::nullopt);
  track.instrument = plugin_slot("i1-synth", "synth-logged", /*bypassed=*/true);
  const std::vector<project::Track> tracks{track};
  daw::mixer::Mixer mixer(daw::audio_graph::track_input_node_id);
  auto node = build_offline_instrument(mixer, track, host_.get(), kRate,
                                       playback::instrument_table_of(tracks), {}, {}, false);
  ASSERT_TRUE(node && *node);
  auto* instrument =
      mixer.source_by_node_id(**node)->as_any().as<daw::engine::PluginInstrumentNode>();
  ASSERT_NE(instrument, nullptr);
  EXPECT_TRUE(instrument->instrument_bypassed());
  EXPECT_EQ(instrument->latency_samples(), 0u);
  instrument->teardown();

  ProjectBuilder builder;
  add_synth(builder).instrument->bypassed = true;
  const WavSamples wav = render_samples(builder.model(), range(0.0, 1.0));
  ASSERT_EQ(wav.frames(), 24000u);
  for (const float s : wav.samples)
    ASSERT_EQ(s, 0.0f);
}

// The MIDI processor chain holds 16 slots, numbered 0 to 15. A seventeenth processor is refused,
// with different texts for an installed and an uninstalled one. A factory failure other than not
// installed is not skipped the way a missing plug-in is.
TEST_F(OfflinePluginStateTest, ProcessorFailuresEndTheRender) {
  struct Case {
    std::string what;
    std::function<void(project::InstrumentTrack&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"seventeen processors",
       [](project::InstrumentTrack& t) {
         for (int i = 0; i < 17; ++i)
           t.midi_processors.push_back(plugin_slot("p" + std::to_string(i), "transpose"));
       },
       "append MIDI processor p16 at slot 16: chain is full"},
      {"an uninstalled seventeenth",
       [](project::InstrumentTrack& t) {
         for (int i = 0; i < 16; ++i)
           t.midi_processors.push_back(plugin_slot("p" + std::to_string(i), "transpose"));
         t.midi_processors.push_back(plugin_slot("p16", "gone"));
       },
       "append missing MIDI processor p16: expected exact slot 16"},
      {"instantiation failure other than not installed",
       [this](project::InstrumentTrack& t) {
         // The failure applies to the next instantiation of "transpose"; p0 is the only transposer
         // on this track.
         host_->fail_next("transpose",
                          {"factory said no", daw::plugin::PluginErrorKind::FactoryFailed});
         t.midi_processors.push_back(plugin_slot("p0", "transpose"));
       },
       "instantiate MIDI processor p0: PluginError { kind: FactoryFailed, message: \"factory "
       "said no\" }"},
      {"a processor's bad state",
       [](project::InstrumentTrack& t) {
         project::TrackPlugin slot = plugin_slot("p0", "journaled");
         slot.controller_state_base64 = "====";
         t.midi_processors.push_back(slot);
       },
       "decode controller state p0: invalid base64"},
  };
  for (const Case& c : cases) {
    ProjectBuilder builder;
    c.change(add_synth(builder));
    const auto outcome = render(builder.model(), range(0.0, 1.0));
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_EQ(outcome.error(), c.error) << c.what;
    EXPECT_FALSE(std::filesystem::exists(output().parent_path())) << c.what;
  }
}

// All 17 instances are created, so the full chain is only detected at the append, after
// instantiation. The refused seventeenth is destroyed exactly once, and every instance is
// released.
TEST_F(OfflinePluginStateTest, AProcessorRefusedByAFullChainIsDestroyed) {
  std::vector<std::shared_ptr<korvanel::testing::FakePluginProbe>> made;
  host_->offer("counted", [&made] {
    // A shift of 0 leaves pitches unchanged; only the count of instances matters here.
    auto processor = std::make_unique<korvanel::testing::MidiTransposer>(0);
    made.push_back(processor->probe());
    return processor;
  });
  ProjectBuilder builder;
  project::InstrumentTrack& track = add_synth(builder);
  for (int i = 0; i < 17; ++i) {
    track.midi_processors.push_back(plugin_slot("p" + std::to_string(i), "counted"));
  }
  ASSERT_FALSE(render(builder.model(), range(0.0, 1.0)));
  ASSERT_EQ(made.size(), 17u);
  EXPECT_EQ(made.back()->destroy_calls.load(), 1u);
  for (const auto& probe : made)
    EXPECT_TRUE(probe->released.load());
}

}  // namespace
}  // namespace korvanel::runtime::mixdown::testing
