#include "daw/audio_device/system_audio_backend.h"

#include <RtAudio.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "daw/audio_device/stream_callbacks.h"

namespace daw::audio_device {
namespace {

// The libraries keep process-wide state (ALSA configuration, JACK client registry); one
// listing or stream set-up at a time.
std::mutex& library_mutex() {
  static std::mutex mutex;
  return mutex;
}

void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}

constexpr std::uint32_t kMinFixedBuffer = 16;
constexpr std::uint32_t kMaxFixedBuffer = 8192;
// What "the device default" asks of ALSA and PulseAudio, which would otherwise take the
// smallest period they allow; JACK always runs at its server's period.
constexpr unsigned int kDefaultBufferFrames = 512;
constexpr const char* kClientName = "korvanel";

// Stops a running stream. RtAudio's JACK stop sets its drain going and then waits for the
// callback's signal without holding the lock the wait is made with: when the callback has
// drained and signalled before the stopping thread reaches the wait (two periods, e.g. a
// stopping thread held up by the scheduler), the signal is lost and the stop never returns.
// Its abort skips that wait and deactivates the client at once; JACK has no buffered output of
// ours to play out. The other APIs' stop drains what the device still holds.
void stop_stream(RtAudio& rt) {
  if (rt.getCurrentApi() == RtAudio::UNIX_JACK) {
    rt.abortStream();
  } else {
    rt.stopStream();
  }
}

RtAudio::Api rtaudio_api(SystemAudioApi api) {
  switch (api) {
    case SystemAudioApi::Jack:
      return RtAudio::UNIX_JACK;
    case SystemAudioApi::Pulse:
      return RtAudio::LINUX_PULSE;
    case SystemAudioApi::Alsa:
      break;
  }
  return RtAudio::LINUX_ALSA;
}

bool pulse_server_present() {
  if (const char* server = std::getenv("PULSE_SERVER"); server != nullptr && *server != '\0') {
    return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(runtime) / "pulse" / "native", ec);
}

HostDeviceSide describe_side(const RtAudio::DeviceInfo& info, unsigned int channels,
                             bool fixed_period) {
  HostDeviceSide side;
  side.flows = channels > 0;
  if (!side.flows) return side;
  if (!info.probed || info.sampleRates.empty()) {
    const std::string text = "device capabilities could not be probed";
    side.default_config = Unexpected(text);
    side.supported = Unexpected(text);
    return side;
  }
  const auto& rates = info.sampleRates;
  const bool preferred_listed =
      std::find(rates.begin(), rates.end(), info.preferredSampleRate) != rates.end();
  const std::uint32_t default_rate =
      preferred_listed ? info.preferredSampleRate : *std::max_element(rates.begin(), rates.end());
  const auto count = static_cast<std::uint16_t>(std::min<unsigned int>(channels, 0xFFFF));
  side.default_config = HostDefaultConfig{default_rate, count};
  std::vector<HostStreamConfig> configs;
  configs.reserve(static_cast<std::size_t>(count) * rates.size());
  for (std::uint16_t c = 1; c <= count; ++c) {
    for (unsigned int rate : rates) {
      HostStreamConfig config;
      config.channels = c;
      config.min_rate = rate;
      config.max_rate = rate;
      if (!fixed_period) config.buffer = HostBufferRange{kMinFixedBuffer, kMaxFixedBuffer};
      config.format = HostSampleFormat::Float32;
      configs.push_back(config);
    }
  }
  side.supported = std::move(configs);
  return side;
}

struct StreamContext {
  std::unique_ptr<AudioRenderCallback> render;
  std::unique_ptr<AudioCaptureCallback> capture;
  std::uint16_t channels = 0;
  // RtAudio's JACK input copies the ports after calling us, so each callback is handed what the
  // period before it captured: the first after a start gets a buffer no period filled, and the
  // ports are connected only once the start returns. Such input is held back until the period
  // before the callback ran with the stream started.
  bool input_lags_a_period = false;
  std::atomic<bool> started{false};
  std::atomic<bool> previous_period_started{false};  // the callback's own
};

// Whether this callback's input buffer holds what the device captured.
bool holds_captured_input(StreamContext& context) {
  if (!context.input_lags_a_period) return true;
  const bool started = context.started.load(std::memory_order_acquire);
  const bool previous =
      context.previous_period_started.exchange(started, std::memory_order_relaxed);
  return started && previous;
}

int stream_callback(void* output, void* input, unsigned int frames, double, RtAudioStreamStatus,
                    void* user) {
  auto& context = *static_cast<StreamContext*>(user);
  const std::size_t samples = static_cast<std::size_t>(frames) * context.channels;
  if (context.render && output != nullptr) {
    run_output_period(*context.render, context.channels,
                      std::span<float>(static_cast<float*>(output), samples));
  }
  if (context.capture && input != nullptr && holds_captured_input(context)) {
    run_input_period(*context.capture, context.channels,
                     std::span<const float>(static_cast<const float*>(input), samples));
  }
  return 0;
}

class RtAudioStream final : public HostStream {
 public:
  RtAudioStream(std::unique_ptr<RtAudio> rt, std::unique_ptr<StreamContext> context,
                std::uint32_t buffer_frames)
      : rt_(std::move(rt)), context_(std::move(context)), buffer_frames_(buffer_frames) {}

  ~RtAudioStream() override {
    std::lock_guard lock(library_mutex());
    try {
      if (rt_->isStreamRunning()) stop_stream(*rt_);
    } catch (const RtAudioError&) {
    }
    try {
      if (rt_->isStreamOpen()) rt_->closeStream();
    } catch (const RtAudioError&) {
    }
    rt_.reset();
    context_.reset();  // the library's callback thread is gone
  }

  std::optional<std::string> play() override {
    std::lock_guard lock(library_mutex());
    try {
      if (!rt_->isStreamRunning()) {
        context_->previous_period_started.store(false, std::memory_order_relaxed);
        rt_->startStream();
      }
    } catch (const RtAudioError& error) {
      return std::string(error.what());
    }
    context_->started.store(true, std::memory_order_release);
    return std::nullopt;
  }

  std::optional<std::string> pause() override {
    std::lock_guard lock(library_mutex());
    try {
      if (rt_->isStreamRunning()) stop_stream(*rt_);
    } catch (const RtAudioError& error) {
      return std::string(error.what());
    }
    context_->started.store(false, std::memory_order_release);
    return std::nullopt;
  }

  bool running() const override { return rt_->isStreamRunning(); }
  std::uint32_t buffer_frames() const override { return buffer_frames_; }

 private:
  std::unique_ptr<RtAudio> rt_;
  std::unique_ptr<StreamContext> context_;
  std::uint32_t buffer_frames_;
};

class RtAudioHost final : public AudioHost {
 public:
  explicit RtAudioHost(SystemAudioApi api) : api_(api) {}

  std::optional<HostDevice> default_device(AudioDeviceDirection direction) override {
    std::lock_guard lock(library_mutex());
    try {
      RtAudio& rt = library();
      if (device_count() == 0) return std::nullopt;
      const unsigned int index = direction == AudioDeviceDirection::Input
                                     ? rt.getDefaultInputDevice()
                                     : rt.getDefaultOutputDevice();
      HostDevice device = describe(index);
      if (!device.side(direction).flows) return std::nullopt;
      return device;
    } catch (const RtAudioError&) {
      return std::nullopt;
    }
  }

  Expected<std::vector<HostDevice>, std::string> devices() override {
    std::lock_guard lock(library_mutex());
    try {
      std::vector<HostDevice> out;
      const unsigned int count = device_count();
      for (unsigned int index = 0; index < count; ++index)
        out.push_back(describe(index));
      return out;
    } catch (const RtAudioError& error) {
      return Unexpected(std::string(error.what()));
    }
  }

  Expected<std::unique_ptr<HostStream>, std::string> build_stream(
      const HostDevice& device, const HostStreamRequest& request,
      std::unique_ptr<AudioRenderCallback> render,
      std::unique_ptr<AudioCaptureCallback> capture) override {
    std::lock_guard lock(library_mutex());
    auto context = std::make_unique<StreamContext>();
    context->render = std::move(render);
    context->capture = std::move(capture);
    context->channels = request.channels;
    RtAudio::StreamParameters parameters;
    parameters.deviceId = static_cast<unsigned int>(device.index);
    parameters.nChannels = request.channels;
    parameters.firstChannel = 0;
    RtAudio::StreamOptions options;
    options.streamName = kClientName;
    unsigned int frames = request.buffer_frames.value_or(kDefaultBufferFrames);
    const bool input = request.direction == AudioDeviceDirection::Input;
    try {
      RtAudio& rt = library();
      context->input_lags_a_period = input && rt.getCurrentApi() == RtAudio::UNIX_JACK;
      rt.openStream(input ? nullptr : &parameters, input ? &parameters : nullptr, RTAUDIO_FLOAT32,
                    request.sample_rate, &frames, &stream_callback, context.get(), &options);
    } catch (const RtAudioError& error) {
      return Unexpected(std::string(error.what()));
    }
    // The stream keeps this connection; the host is done with it.
    return std::unique_ptr<HostStream>(
        std::make_unique<RtAudioStream>(std::move(rt_), std::move(context), frames));
  }

 private:
  RtAudio& library() {
    if (!rt_) {
      rt_ = std::make_unique<RtAudio>(rtaudio_api(api_));
      rt_->showWarnings(false);
    }
    return *rt_;
  }

  // Every query of the JACK API opens a client of its own, which takes long on a busy
  // machine: one operation asks each question once.
  unsigned int device_count() {
    if (!count_) count_ = library().getDeviceCount();
    return *count_;
  }

  HostDevice describe(unsigned int index) {
    auto known = infos_.find(index);
    if (known == infos_.end()) known = infos_.emplace(index, library().getDeviceInfo(index)).first;
    const RtAudio::DeviceInfo& info = known->second;
    HostDevice device;
    device.index = index;
    if (!info.name.empty()) device.name = info.name;
    const bool fixed_period = api_ == SystemAudioApi::Jack;
    device.output = describe_side(info, info.outputChannels, fixed_period);
    device.input = describe_side(info, info.inputChannels, fixed_period);
    return device;
  }

  SystemAudioApi api_;
  std::unique_ptr<RtAudio> rt_;
  std::optional<unsigned int> count_;
  std::map<unsigned int, RtAudio::DeviceInfo> infos_;
};

}  // namespace

std::string_view system_audio_api_name(SystemAudioApi api) noexcept {
  switch (api) {
    case SystemAudioApi::Jack:
      return "jack";
    case SystemAudioApi::Pulse:
      return "pulse";
    case SystemAudioApi::Alsa:
      break;
  }
  return "alsa";
}

void silence_audio_library_chatter() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(&quiet_alsa);
    jack_set_error_function(&quiet_jack);
    jack_set_info_function(&quiet_jack);
  });
}

void audio_default_host() {
  silence_audio_library_chatter();
}

bool jack_server_answers() {
  silence_audio_library_chatter();
  jack_status_t status{};
  jack_client_t* client = jack_client_open("korvanel-probe", JackNoStartServer, &status);
  if (client == nullptr) return false;
  jack_client_close(client);
  return true;
}

SystemAudioApi choose_system_audio_api() {
  if (jack_server_answers()) return SystemAudioApi::Jack;
  if (pulse_server_present()) return SystemAudioApi::Pulse;
  return SystemAudioApi::Alsa;
}

SystemAudioBackend::SystemAudioBackend()
    : HostAudioBackend([]() -> std::unique_ptr<AudioHost> {
        silence_audio_library_chatter();
        return std::make_unique<RtAudioHost>(choose_system_audio_api());
      }) {}

}  // namespace daw::audio_device
