/*
 * Builds the state each track-input test needs and hands it to the command harness, and gives
 * tests a few readers for the outcome. The constructor creates the fake backend first and shares
 * it with the engine state, through the backend factory, and with the input hub at 48000. Each
 * shared object is registered with the harness by manage() so that command bodies can reach it.
 * The readers take the factory's key map, the source registry snapshot and the engine's last-input
 * map under their own locks. Member order matters: harness_ is declared first because the
 * initializers call harness_.manage(), and submitted_ is declared last because it reads *audio_.
 */
#pragma once

// The track input commands through the command harness, over the in-memory device: a
// stereo input box with ports "in-1" (channels 0-1) and "in-2" (1-2, past the box), the
// engine state, meters, plug-in instance map and input factory managed, and the audio
// commands the bodies submit listed.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_harness.h"
#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/mixer/meter_registry.h"
#include "fake_backend_factory.h"
#include "korvanel/interface/device_commands/track_input_commands.h"
#include "korvanel/plugin_instances/plugin_latency_registry.h"
#include "submitted_commands.h"

namespace korvanel::interface::device_commands::test {

using daw::audio_device::AudioDeviceDirection;
using daw::audio_device::FakeAudioBackend;
using daw::audio_device::FakeDevice;
using daw::audio_device::FakeDeviceOptions;

// These are the only three commands the harness built at the end of the fixture can dispatch. Each
// row is declared together with the managed group it belongs to, and the template count of 3 must
// match the number of rows.
inline const auto kTrackInputRows = testing::test_table<3>({
    dispatch::declared<kSetTrackInput>("track_input"),
    dispatch::declared<kRemoveTrackInputRuntime>("track_input"),
    dispatch::declared<kDestroyTrackRuntimeOwner>("plugin_instances"),
});

// The name "Stereo Box" must match the input device listed in track_input_devices, or the compiled
// ports would resolve to no device.
inline const std::string kStereoBox =
    daw::audio_device::audio_device_id(AudioDeviceDirection::Input, "Stereo Box");

inline FakeDeviceOptions track_input_devices() {
  FakeDeviceOptions options;
  // The input box has two channels, which is what makes in-2, starting at channel 1, fail to
  // build.
  options.devices = {FakeDevice{"Speakers", AudioDeviceDirection::Output, 2, {48000}, true},
                     FakeDevice{"Stereo Box", AudioDeviceDirection::Input, 2, {}, true}};
  options.pace = std::chrono::microseconds(500);
  return options;
}

// The second endpoint is left + 1, so left 1 yields the pair 1 and 2. The cast is needed because
// uint16 plus int promotes to int.
inline routing::CompiledInputRoute stereo_port(std::string id, std::uint16_t left) {
  return {id, id, protocol::StereoPortLayout{},
          routing::ResolvedInputPort{kStereoBox, routing::StereoPairInputEndpoint{
                                                     left, static_cast<std::uint16_t>(left + 1)}}};
}

// How the submitted commands name a track's input node.
inline std::string node_of(const std::string& track) { return "track:" + track; }

class TrackInputFixture : public ::testing::Test {
 public:
  // Derived fixtures pass different options, as TrackInputFullQueue does to hold the device, while
  // still sharing every other member.
  explicit TrackInputFixture(FakeDeviceOptions options = track_input_devices())
      : backend_(std::make_shared<FakeAudioBackend>(std::move(options))),
        audio_(harness_.manage(std::make_shared<runtime::AudioEngineState>(
            korvanel::testing::fake_backend_factory(*backend_)))),
        meters_(harness_.manage(std::make_shared<daw::mixer::MeterRegistry>())),
        factory_(harness_.manage(std::make_shared<RealMixerInputSourceFactory>(
            runtime::make_input_hub(backend_, 48000)))),
        instances_(harness_.manage(std::make_shared<plugin_instances::PluginInstanceMap>())) {
    // The ports are filled in at construction, so every test starts with in-1 and in-2 resolvable.
    auto table = audio_->input_port_table()->lock();
    (**table)["in-1"] = stereo_port("in-1", 0);
    (**table)["in-2"] = stereo_port("in-2", 1);  // past the box's two channels
    // Tracks t1 to t3 are named so that the submitted-command text shows track:tN instead of the
    // numeric node id.
    for (const char* track : {"t1", "t2", "t3"}) {
      submitted_.text.name(daw::audio_graph::track_input_node_id(track), node_of(track));
    }
  }

  // Returns a copy of the key, or nullopt when the track has none, so the lock is released before
  // the caller looks at it.
  std::optional<routing::InputKey> active_key(const std::string& track) {
    auto keys = factory_->active_input_keys().lock();
    const auto found = (*keys)->find(track);
    return found == (*keys)->end() ? std::nullopt : std::optional(found->second);
  }
  // Reads a snapshot, so the answer reflects what was published when the call was made.
  std::optional<std::uint64_t> registered_input(const std::string& track) {
    auto tables = audio_->source_registry().snapshot();
    const auto found = tables->track_inputs.find(track);
    return found == tables->track_inputs.end() ? std::nullopt : std::optional(found->second);
  }
  bool registered_track(const std::string& track) {
    return audio_->source_registry().snapshot()->known_tracks.contains(track);
  }
  bool remembers_input(const std::string& track) {
    return (**audio_->last_input_per_track().lock()).contains(track);
  }
  // Registers an instrument plug-in under runtime_id for the track. The commands then address that
  // id as the track's owner node.
  void give_instrument(std::uint64_t runtime_id, const std::string& track) {
    instances_->register_instrument(
        runtime_id, track, daw::plugin::Vst3PluginIdentifier{"/plugins/synth.vst3", "CID-synth"},
        latencies_);
  }
  // Wraps the given text as {"args": ...}, so tests pass only the argument object or array.
  testing::CallAnswer set_input(const std::string& args_json) {
    return harness_.call("set_track_input", R"({"args":)" + args_json + "}");
  }

  testing::CommandHarness harness_{kTrackInputRows};
  std::shared_ptr<FakeAudioBackend> backend_;
  std::shared_ptr<runtime::AudioEngineState> audio_;
  std::shared_ptr<daw::mixer::MeterRegistry> meters_;
  std::shared_ptr<RealMixerInputSourceFactory> factory_;
  std::shared_ptr<plugin_instances::PluginInstanceMap> instances_;
  plugin_instances::PluginLatencyRegistry latencies_;
  // Constructed after audio_, whose object it reads on construction.
  korvanel::testing::SubmittedCommands submitted_{*audio_};
};

}  // namespace korvanel::interface::device_commands::test
