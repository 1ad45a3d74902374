// What a runtime started by an engine configuration remembers: the device and format it was
// asked for, and the output taps it was built from, which a re-tap replaces only while the
// stream runs.

#include <gtest/gtest.h>

#include "daw/audio_device/fake_audio_backend.h"
#include "korvanel/runtime/audio_runtime.h"

namespace korvanel::runtime {
namespace {

using daw::audio_device::AudioDeviceDirection;
using daw::audio_device::FakeAudioBackend;
using daw::audio_device::FakeDeviceOptions;
using protocol::MonoOutputEndpoint;
using protocol::StereoOutputEndpoint;

// One four-channel output offering only 48000 Hz and 256-frame periods, so the format the runtime
// opens can differ from the one asked for.
FakeDeviceOptions speakers() {
  FakeDeviceOptions options;
  options.devices = {{"Speakers", AudioDeviceDirection::Output, 4, {48000}, true}};
  options.periods = {256};
  options.pace = std::chrono::microseconds(200);
  return options;
}

// The device id the requests name; the test only compares it.
const std::string kSpeakers = "name:v1:out:Speakers";

TEST(AudioRuntimeRequest, RemembersWhatItWasAskedFor) {
  FakeAudioBackend backend(speakers());
  RuntimeStartRequest request;
  request.requested_output_device = kSpeakers;
  request.output_device = kSpeakers;
  // Both formats ask for 44100 Hz, which the device lacks, and they differ in channel count, 2
  // against 4.
  request.requested_format = {44100, 256, 2};
  request.open_format = {44100, 256, 4};
  request.logical_routes = {{routing::MasterOutputSource{}, "main"}};
  // The main route sends the master to channels 2 and 3 of the speakers, checked below as a stereo
  // port mapping.
  request.output_routes["main"] = {"main", kSpeakers, StereoOutputEndpoint{2, 3}, false};
  auto started = AudioRuntime::start(std::make_unique<FakeAudioBackend>(backend), request);
  ASSERT_TRUE(started) << started.error().to_string();
  AudioRuntime& runtime = **started;
  EXPECT_EQ(runtime.requested_output_device(), kSpeakers);
  EXPECT_EQ(runtime.requested_stream_format(), request.requested_format);
  EXPECT_EQ(runtime.stream_format().sample_rate, 48000u);  // the device's only rate
  EXPECT_EQ(runtime.logical_output_routes(), request.logical_routes);
  EXPECT_EQ(runtime.output_route_table(), request.output_routes);
  EXPECT_EQ(runtime.port_table().at("main"), daw::audio_engine::OutputMapping::stereo(2, 3));

  // A cue route to mono channel 1 is added for track t1, giving two compiled device routes.
  routing::CompiledOutputRoutes cue = request.output_routes;
  cue["cue"] = {"cue", kSpeakers, MonoOutputEndpoint{1}, false};
  const routing::LogicalOutputRoutes routes = {{routing::MasterOutputSource{}, "main"},
                                               {routing::TrackOutputSource{"t1"}, "cue"}};
  // A falsy result means the re-tap was accepted, and it replaces both the logical routes and the
  // route table.
  ASSERT_FALSE(runtime.install_tap_layout(routes, cue));
  EXPECT_EQ(runtime.logical_output_routes(), routes);
  EXPECT_EQ(runtime.output_route_table(), cue);
  EXPECT_EQ(runtime.compiled_device_routing().size(), 2u);

  // Once the stream has raised an error, the call below still reports no failure, yet the cue
  // layout is kept rather than replaced.
  backend.last_stream()->raise_error("gone");
  ASSERT_FALSE(runtime.install_tap_layout(request.logical_routes, request.output_routes));
  EXPECT_EQ(runtime.logical_output_routes(), routes);
}

TEST(AudioRuntimeRequest, ARuntimeStartedOtherwiseAskedForTheDefaults) {
  FakeAudioBackend backend(speakers());
  // Started with both device arguments empty and empty route arguments, the runtime reports no
  // requested device and empty route tables.
  auto started = AudioRuntime::start(std::make_unique<FakeAudioBackend>(backend), std::nullopt,
                                     std::nullopt, {48000, 512, 2}, {48000, 512, 2}, {}, {});
  ASSERT_TRUE(started) << started.error().to_string();
  EXPECT_EQ((*started)->requested_output_device(), std::nullopt);
  EXPECT_EQ((*started)->requested_stream_format(),
            (daw::audio_device::AudioStreamFormat{48000, 512, 2}));
  EXPECT_EQ((*started)->logical_output_routes(), routing::LogicalOutputRoutes{});
  EXPECT_TRUE((*started)->output_route_table().empty());
}

}  // namespace
}  // namespace korvanel::runtime
