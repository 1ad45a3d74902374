/*
 * Drives HostAudioBackend over a scripted AudioHost. Script holds what the host reports and
 * records each build request; ScriptedHost and ScriptedStream hold it by reference, so a test can
 * change Script between calls and the same backend sees the change. The tests pin the rules of
 * choose_stream_config (rate first, then channel count, then buffer range), how same-named devices
 * share one id and which of them is opened, how channel counts are described, the exact error and
 * log texts, and how the alive flag follows running().
 */
#include "daw/audio_device/host_audio_backend.h"

#include <gtest/gtest.h>

#include "daw/core/log.h"

namespace daw::audio_device {
namespace {

constexpr auto Out = AudioDeviceDirection::Output;
constexpr auto In = AudioDeviceDirection::Input;

// A Float32 config over a rate range, with an optional known buffer range.
HostStreamConfig f32(std::uint16_t channels, std::uint32_t min_rate, std::uint32_t max_rate,
                     std::optional<HostBufferRange> buffer = std::nullopt) {
  return {channels, min_rate, max_rate, buffer, HostSampleFormat::Float32};
}

// A side that flows, has a default of 48000 Hz with the given channels, and offers the given
// configs.
HostDeviceSide side(std::uint16_t default_channels, std::vector<HostStreamConfig> configs) {
  HostDeviceSide s;
  s.flows = true;
  s.default_config = HostDefaultConfig{48000, default_channels};
  s.supported = std::move(configs);
  return s;
}

HostDevice output_device(std::size_t index, std::string name, HostDeviceSide out) {
  HostDevice d;
  d.index = index;
  d.name = std::move(name);
  d.output = std::move(out);
  return d;
}

// Script holds the host's answers and, in requests and opened_indices, what build_stream was
// asked.
struct Script {
  // Can hold an error, which makes both devices() and default_device() fail.
  Expected<std::vector<HostDevice>, std::string> devices = std::vector<HostDevice>{};
  std::optional<std::size_t> default_output;
  std::optional<std::size_t> default_input;
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
  // The buffer size the built stream reports, which may differ from the one requested.
  std::uint32_t given_frames = 256;
  std::vector<HostStreamRequest> requests;
  std::vector<std::size_t> opened_indices;
  // What running() reports; refresh_alive reads it.
  bool running = true;
};

class ScriptedStream final : public HostStream {
 public:
  explicit ScriptedStream(Script& script) : script_(script) {}
  std::optional<std::string> play() override { return script_.play_error; }
  std::optional<std::string> pause() override { return std::nullopt; }
  bool running() const override { return script_.running; }
  std::uint32_t buffer_frames() const override { return script_.given_frames; }

 private:
  Script& script_;
};

class ScriptedHost final : public AudioHost {
 public:
  explicit ScriptedHost(Script& script) : script_(script) {}
  // Looks up the default by index in the scripted list; gives nullopt when no default is set or
  // the listing failed.
  std::optional<HostDevice> default_device(AudioDeviceDirection direction) override {
    const auto index = direction == In ? script_.default_input : script_.default_output;
    if (!index || !script_.devices) return std::nullopt;
    return (*script_.devices)[*index];
  }
  Expected<std::vector<HostDevice>, std::string> devices() override { return script_.devices; }
  Expected<std::unique_ptr<HostStream>, std::string> build_stream(
      const HostDevice& device, const HostStreamRequest& request,
      std::unique_ptr<AudioRenderCallback>, std::unique_ptr<AudioCaptureCallback>) override {
    // The request is recorded even when the build is scripted to fail.
    script_.requests.push_back(request);
    script_.opened_indices.push_back(device.index);
    if (script_.build_error) return Unexpected(*script_.build_error);
    return std::unique_ptr<HostStream>(std::make_unique<ScriptedStream>(script_));
  }

 private:
  Script& script_;
};

HostAudioBackend backend_for(Script& script) {
  // The factory captures the script by reference, so reassigning the whole Script still reaches
  // the hosts it makes.
  return HostAudioBackend([&script] { return std::make_unique<ScriptedHost>(script); });
}

class NullRender final : public AudioRenderCallback {
 public:
  void render(std::span<float>, std::size_t, const RenderTiming&) noexcept override {}
};

Expected<OpenedAudioStream, AudioEngineError> open_out(HostAudioBackend& backend,
                                                       std::optional<std::string> id,
                                                       AudioStreamFormat format) {
  return backend.open_output_stream(id, format, std::make_unique<NullRender>());
}

// Output takes the fewest channels that fit and, when none fit, the most: 6 takes 8, 12 takes 8,
// and 0, 1 and 2 each take 2.
TEST(StreamConfigChoice, OutputTakesFewestChannelsThatFitElseTheMost) {
  const std::vector<HostStreamConfig> configs{f32(2, 44100, 48000), f32(8, 44100, 48000)};
  struct Case {
    std::uint16_t channels;
    std::uint16_t chosen;
  };
  for (const Case c : {Case{6, 8}, Case{12, 8}, Case{0, 2}, Case{1, 2}, Case{2, 2}}) {
    const auto choice = choose_stream_config(configs, {48000, 512, c.channels}, Out);
    EXPECT_EQ(choice.config.channels, c.chosen) << c.channels;
    EXPECT_EQ(choice.sample_rate, 48000u);
    EXPECT_FALSE(choice.rate_fell_back);
  }
}

// The rate is decided first: 96000 fits only the 8-channel range. 22050 fits no range, so the
// choice falls back to the highest rate, 192000, and flags the fallback.
TEST(StreamConfigChoice, RateDecidesFirstAndFallsBackToTheMaximum) {
  const std::vector<HostStreamConfig> configs{f32(2, 44100, 48000), f32(8, 96000, 192000)};
  auto at_96k = choose_stream_config(configs, {96000, 512, 8}, Out);
  EXPECT_EQ(at_96k.config.channels, 8);
  EXPECT_EQ(at_96k.sample_rate, 96000u);
  auto at_22k = choose_stream_config(configs, {22050, 512, 8}, Out);
  EXPECT_EQ(at_22k.config.channels, 8);
  EXPECT_EQ(at_22k.sample_rate, 192000u);
  EXPECT_TRUE(at_22k.rate_fell_back);
}

// Input asks for 1 channel but is given the most, 2. Of the two 2-channel configs, the last one
// wins.
TEST(StreamConfigChoice, InputTakesTheMostChannelsLastOnATie) {
  const std::vector<HostStreamConfig> configs{f32(1, 48000, 48000), f32(2, 48000, 48000),
                                              f32(2, 44100, 96000)};
  auto choice = choose_stream_config(configs, {48000, 0, 1}, In);
  EXPECT_EQ(choice.config, configs[2]);
}

// 256 lies in [32, 4096] and is fixed. 0 asks for the device default and is not flagged. 9000 is
// out of range, flagged and not fixed. With no known range, no size is fixed and nothing is
// flagged.
TEST(StreamConfigChoice, BufferInsideTheKnownRangeIsFixedElseDefault) {
  const HostBufferRange range{32, 4096};
  const std::vector<HostStreamConfig> known{f32(2, 48000, 48000, range)};
  EXPECT_EQ(choose_stream_config(known, {48000, 256, 2}, Out).fixed_buffer, 256u);
  auto zero = choose_stream_config(known, {48000, 0, 2}, Out);
  EXPECT_FALSE(zero.fixed_buffer);
  EXPECT_FALSE(zero.buffer_out_of_range);  // 0 asks for the device default
  auto huge = choose_stream_config(known, {48000, 9000, 2}, Out);
  EXPECT_FALSE(huge.fixed_buffer);
  EXPECT_TRUE(huge.buffer_out_of_range);
  const std::vector<HostStreamConfig> unknown{f32(2, 48000, 48000)};
  auto none = choose_stream_config(unknown, {48000, 256, 2}, Out);
  EXPECT_FALSE(none.fixed_buffer);
  EXPECT_FALSE(none.buffer_out_of_range);
}

// Both Speakers map to one id, so the default at index 1 marks both as default, and opening by
// that id opens the first, index 0.
TEST(HostAudioBackend, SameNamesShareOneIdAndTheFirstIsOpened) {
  Script script;
  script.devices =
      std::vector<HostDevice>{output_device(0, "Speakers", side(2, {f32(2, 48000, 48000)})),
                              output_device(1, "Speakers", side(2, {f32(2, 48000, 48000)}))};
  script.default_output = 1;
  auto backend = backend_for(script);
  auto list = backend.enumerate_devices(Out);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  for (const auto& info : *list) {
    EXPECT_EQ(info.id, "name:v1:out:Speakers");
    EXPECT_TRUE(info.is_default);
  }
  auto opened = open_out(backend, "name:v1:out:Speakers", {48000, 512, 2});
  ASSERT_TRUE(opened);
  EXPECT_EQ(script.opened_indices, std::vector<std::size_t>{0});
  EXPECT_EQ(opened->device_id, "name:v1:out:Speakers");
}

// A device without a name is left out. Max channels counts only f32 configs: Mic lists 4, not the
// Other 6, and a failed default gives 0 default channels. Interface's failed supported query
// leaves max equal to its default, 2.
TEST(HostAudioBackend, DescribesChannelsAndSkipsUnreadableNames) {
  Script script;
  HostDevice no_name = output_device(0, "x", side(2, {}));
  no_name.name.reset();
  HostDevice mic;
  mic.index = 1;
  mic.name = "Mic";
  mic.input =
      side(0, {f32(4, 48000, 48000), {6, 48000, 48000, std::nullopt, HostSampleFormat::Other}});
  mic.input.default_config = Unexpected(std::string("no default"));
  HostDevice both = output_device(2, "Interface", side(2, {f32(8, 48000, 48000)}));
  both.input = side(2, {});
  both.input.supported = Unexpected(std::string("busy"));
  script.devices = std::vector<HostDevice>{no_name, mic, both};
  auto backend = backend_for(script);
  auto inputs = backend.enumerate_devices(In);
  ASSERT_TRUE(inputs);
  ASSERT_EQ(inputs->size(), 2u);
  EXPECT_EQ((*inputs)[0], (AudioDeviceInfo{"name:v1:in:Mic", "Mic", 0, 4, In, false}));
  EXPECT_EQ((*inputs)[1], (AudioDeviceInfo{"name:v1:in:Interface", "Interface", 2, 2, In, false}));
  auto outputs = backend.enumerate_devices(Out);
  ASSERT_TRUE(outputs);
  ASSERT_EQ(outputs->size(), 1u);
  EXPECT_EQ(outputs->front().max_channels, 8);
}

// The table of error texts. The script is reset before each case and the one backend is reused, so
// a host is built from the fresh script each time.
TEST(HostAudioBackend, ErrorTextsOfTheBackEnd) {
  Script script;
  auto backend = backend_for(script);
  struct Case {
    std::function<void(Script&)> setup;
    std::optional<std::string> id;
    AudioDeviceDirection direction;
    std::string text;
  };
  const HostDevice good = output_device(0, "Speakers", side(2, {f32(2, 48000, 48000)}));
  const std::vector<Case> cases{
      {[](Script&) {}, std::nullopt, Out, "audio device not found: default-output"},
      {[](Script&) {}, std::nullopt, In, "audio device not found: default-input"},
      {[](Script& s) { s.devices = Unexpected(std::string("boom")); }, "name:v1:out:X", Out,
       "audio device not found: enumerate failed: boom"},
      {[&](Script& s) { s.devices = std::vector<HostDevice>{good}; }, "name:v1:out:Speakers (USB)",
       Out, "audio device not found: name:v1:out:Speakers (USB)"},
      {[&](Script& s) {
         HostDevice d = good;
         d.name.reset();
         s.devices = std::vector<HostDevice>{d};
         s.default_output = 0;
       },
       std::nullopt, Out, "audio device not found: default device name unavailable"},
      {[&](Script& s) {
         HostDevice d = good;
         d.output.supported = Unexpected(std::string("gone"));
         s.devices = std::vector<HostDevice>{d};
       },
       "name:v1:out:Speakers", Out, "unsupported audio config: query supported: gone"},
      {[&](Script& s) {
         HostDevice d = good;
         d.input = side(2, {});
         d.input.supported = Unexpected(std::string("gone"));
         s.devices = std::vector<HostDevice>{d};
       },
       "name:v1:in:Speakers", In, "unsupported audio config: query supported input: gone"},
      {[&](Script& s) {
         HostDevice d = good;
         d.output.supported = std::vector<HostStreamConfig>{
             {2, 48000, 48000, std::nullopt, HostSampleFormat::Other}};
         d.input = d.output;
         s.devices = std::vector<HostDevice>{d};
       },
       "name:v1:out:Speakers", Out,
       "unsupported audio config: device exposes no f32 output config"},
      {[&](Script& s) {
         HostDevice d = good;
         d.input = side(2, {{2, 48000, 48000, std::nullopt, HostSampleFormat::Other}});
         s.devices = std::vector<HostDevice>{d};
       },
       "name:v1:in:Speakers", In, "unsupported audio config: input device exposes no f32 config"},
      {[&](Script& s) {
         s.devices = std::vector<HostDevice>{good};
         s.build_error = "busy";
       },
       "name:v1:out:Speakers", Out, "audio stream build failed: busy"},
      {[&](Script& s) {
         HostDevice d = good;
         d.input = d.output;
         s.devices = std::vector<HostDevice>{d};
         s.build_error = "busy";
       },
       "name:v1:in:Speakers", In, "audio stream build failed: build_input_stream: busy"},
      {[&](Script& s) {
         s.devices = std::vector<HostDevice>{good};
         s.play_error = "xrun";
       },
       "name:v1:out:Speakers", Out, "audio stream build failed: xrun"},
      {[&](Script& s) {
         HostDevice d = good;
         d.input = d.output;
         s.devices = std::vector<HostDevice>{d};
         s.play_error = "xrun";
       },
       "name:v1:in:Speakers", In, "audio stream build failed: play input: xrun"},
  };
  class NullCapture final : public AudioCaptureCallback {
   public:
    void capture(std::span<const float>, std::size_t) noexcept override {}
  };
  for (const Case& c : cases) {
    // Assigns in place rather than rebinding, so the reference held by the factory sees the new
    // case.
    script = Script{};
    c.setup(script);
    auto opened = c.direction == Out ? open_out(backend, c.id, {48000, 512, 2})
                                     : backend.open_input_stream(c.id, {48000, 512, 2},
                                                                 std::make_unique<NullCapture>());
    ASSERT_FALSE(opened) << c.text;
    EXPECT_EQ(opened.error().to_string(), c.text);
  }
  script = Script{};
  // A failed listing surfaces as an io error naming the direction.
  script.devices = Unexpected(std::string("no host"));
  auto listed = backend.enumerate_devices(In);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().to_string(), "audio io error: enumerate Input audio devices: no host");
}

// 48000 is not offered, so the stream opens at 44100. 4096 lies outside [32, 2048], so the request
// carries no buffer size, and the opened format takes the stream's own 1024.
TEST(HostAudioBackend, OpenedFormatCarriesTheGivenBufferAndTheFallbackLines) {
  Script script;
  script.devices = std::vector<HostDevice>{
      output_device(0, "Speakers", side(2, {f32(2, 44100, 44100, HostBufferRange{32, 2048})}))};
  script.default_output = 0;
  script.given_frames = 1024;
  auto backend = backend_for(script);
  LogCapture log;
  auto opened = open_out(backend, std::nullopt, {48000, 4096, 2});
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->format, (AudioStreamFormat{44100, 1024, 2}));
  EXPECT_EQ(opened->device_id, "name:v1:out:Speakers");
  ASSERT_EQ(script.requests.size(), 1u);
  EXPECT_FALSE(script.requests[0].buffer_frames);
  EXPECT_EQ(script.requests[0].sample_rate, 44100u);
  EXPECT_TRUE(log.contains("[audio] requested SR 48000 unsupported; falling back to 44100 Hz"));
  EXPECT_TRUE(log.contains("[audio] requested buffer 4096 out of range [32, 2048]; using Default"));
  auto format = backend.default_output_config(std::nullopt);
  ASSERT_TRUE(format);
  // The default output config reports 512 frames whatever the stream last gave.
  EXPECT_EQ(format->buffer_frames, 512u);
}

// refresh_alive copies running() into the shared flag, so a copy taken earlier sees the stream
// stop. A second stream starts with a fresh true flag, and resetting the handle clears that flag.
TEST(HostAudioBackend, AliveFlagFollowsTheLibraryAndTheHandle) {
  Script script;
  script.devices =
      std::vector<HostDevice>{output_device(0, "Speakers", side(2, {f32(2, 48000, 48000)}))};
  script.default_output = 0;
  auto backend = backend_for(script);
  auto opened = open_out(backend, std::nullopt, {48000, 512, 2});
  ASSERT_TRUE(opened);
  AliveFlag flag = opened->stream->alive_flag();
  opened->stream->refresh_alive();
  EXPECT_TRUE(opened->stream->is_alive());
  script.running = false;  // the server went away
  opened->stream->refresh_alive();
  EXPECT_FALSE(opened->stream->is_alive());
  EXPECT_FALSE(flag->load());
  auto second = open_out(backend, std::nullopt, {48000, 512, 2});
  ASSERT_TRUE(second);
  AliveFlag second_flag = second->stream->alive_flag();
  EXPECT_TRUE(second_flag->load());
  second->stream.reset();
  EXPECT_FALSE(second_flag->load());
}

}  // namespace
}  // namespace daw::audio_device
