/*
 * Simulates a sound device without hardware. FakeAudioBackend lists devices from its options and
 * opens streams whose own thread runs periods on a schedule. Each period passes through the shared
 * period helpers, and its frames and samples are recorded into a FakeStreamLog that other threads
 * read. FakeDeviceSteps holds periods back through the before_period hook and releases them a few
 * at a time. The backend keeps every opened stream's log for later inspection.
 */
#include "daw/audio_device/fake_audio_backend.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "daw/audio_device/stream_callbacks.h"

namespace daw::audio_device {

bool FakeStreamLog::wait_for_callbacks(std::size_t count,
                                       std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Sleeps in 200 µs steps. Returns true as soon as count is reached; once the stream is closed or
  // the deadline passes, it returns whether count was reached by then.
  while (callbacks() < count) {
    if (closed() || std::chrono::steady_clock::now() >= deadline) return callbacks() >= count;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

std::vector<float> FakeStreamLog::recorded() const {
  // Only the first recorded_ samples have been written; this acquire load pairs with the release
  // store in record.
  const std::size_t n = recorded_.load(std::memory_order_acquire);
  return {record_.begin(), record_.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::vector<std::uint32_t> FakeStreamLog::period_frames() const {
  // periods_ has a fixed size, so callbacks beyond it are counted but their frames are not listed.
  const std::size_t n = std::min(callbacks(), periods_.size());
  return {periods_.begin(), periods_.begin() + static_cast<std::ptrdiff_t>(n)};
}

void FakeStreamLog::raise_error(std::string_view text) const {
  report_stream_error(direction_, text, alive_);
}

// The stream: its thread runs the periods until the handle is dropped.
class FakeStream final : public AudioStreamHandle {
 public:
  FakeStream(std::shared_ptr<FakeStreamLog> log, const FakeDeviceOptions& options,
             std::unique_ptr<AudioRenderCallback> render,
             std::unique_ptr<AudioCaptureCallback> capture)
      : log_(std::move(log)),
        options_(options),
        render_(std::move(render)),
        capture_(std::move(capture)) {
    std::uint32_t largest = 0;
    for (std::uint32_t p : options_.periods) largest = std::max(largest, p);
    // The buffer is sized once for the longest period, so no period reallocates: periods {256,
    // 512} at 2 channels give 1024 floats.
    buffer_.assign(static_cast<std::size_t>(largest) * log_->format_.channels, 0.0f);
    thread_ = std::thread([this] { run(); });
  }

  ~FakeStream() override {
    // Marks the stream not alive first, then wakes the thread whether it is still in the loop or
    // parked waiting for stop_. The thread is joined before the callbacks are destroyed, and
    // closed_ is set last.
    log_->alive_->store(false, std::memory_order_release);
    stop_flag_.store(true, std::memory_order_release);
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    render_.reset();
    capture_.reset();
    log_->closed_.store(true, std::memory_order_release);
  }

  // Pausing and playing do nothing; periods run until the handle is dropped.
  std::optional<AudioEngineError> pause() override { return std::nullopt; }
  std::optional<AudioEngineError> play() override { return std::nullopt; }
  bool is_alive() const override { return log_->alive_->load(std::memory_order_acquire); }
  AliveFlag alive_flag() const override { return log_->alive_; }

 private:
  bool stopping() const noexcept { return stop_flag_.load(std::memory_order_acquire); }

  void run() {
    if (options_.on_thread_start) options_.on_thread_start();
    FakeStreamLog& log = *log_;
    const std::uint16_t channels = log.format_.channels;
    std::size_t turn = 0;
    // An empty period list runs no periods; a max_callbacks of 0 means no limit.
    while (!stopping() && !options_.periods.empty() &&
           (options_.max_callbacks == 0 || log.callbacks() < options_.max_callbacks)) {
      if (options_.before_period) {
        options_.before_period();
        // Checked again so that a stop arriving while the hook runs ends the loop before another
        // period.
        if (stopping()) break;
      }
      const std::uint32_t frames = options_.periods[turn];
      // Periods cycle: with {256, 512}, the frames go 256, 512, 256 and so on.
      turn = (turn + 1) % options_.periods.size();
      const std::span<float> period(buffer_.data(), static_cast<std::size_t>(frames) * channels);
      // Garbage in the buffer: the callback must write every sample.
      std::fill(period.begin(), period.end(), 1.0e9f);
      if (render_) run_output_period(*render_, channels, period);
      // With both callbacks set, capture sees the samples render has just written.
      if (capture_) run_input_period(*capture_, channels, period);
      record(period, frames);
      // Counted after record, which uses the count before this period as the period's index.
      log.callbacks_.fetch_add(1, std::memory_order_acq_rel);
      if (options_.pace.count() > 0) std::this_thread::sleep_for(options_.pace);
    }
    if (options_.on_thread_end) options_.on_thread_end();
    std::unique_lock lock(mutex_);
    // After the loop, on_thread_end has already run, but the thread stays parked here until the
    // destructor sets stop_.
    wake_.wait(lock, [this] { return stop_; });
  }

  void record(std::span<const float> period, std::uint32_t frames) noexcept {
    FakeStreamLog& log = *log_;
    const std::size_t index = log.callbacks();
    if (index < log.periods_.size()) log.periods_[index] = frames;
    const std::size_t at = log.recorded_.load(std::memory_order_relaxed);
    // Samples past record_'s capacity are dropped: with 1000 slots and 960 used, a 128-sample
    // period copies only 40.
    const std::size_t n = std::min(period.size(), log.record_.size() - at);
    std::copy_n(period.begin(), n, log.record_.begin() + static_cast<std::ptrdiff_t>(at));
    log.recorded_.store(at + n, std::memory_order_release);
  }

  std::shared_ptr<FakeStreamLog> log_;
  FakeDeviceOptions options_;
  std::unique_ptr<AudioRenderCallback> render_;
  std::unique_ptr<AudioCaptureCallback> capture_;
  std::vector<float> buffer_;
  std::atomic<bool> stop_flag_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

std::function<void()> FakeDeviceSteps::hook(std::shared_ptr<FakeDeviceSteps> steps) {
  return [steps = std::move(steps)] { steps->before_period(); };
}

void FakeDeviceSteps::before_period() noexcept {
  const std::uint32_t started = started_.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint32_t allowed = allowed_.load(std::memory_order_acquire);
    // A period may start when the gate is open or when more periods have been released than have
    // started; otherwise it waits for allowed_ to change.
    if (open_.load(std::memory_order_acquire) || allowed > started) break;
    allowed_.wait(allowed, std::memory_order_acquire);
  }
  // After release(2) from zero, two periods pass and the third waits.
  started_.store(started + 1, std::memory_order_relaxed);
}

std::uint32_t FakeDeviceSteps::release(std::uint32_t periods) noexcept {
  const std::uint32_t total = allowed_.fetch_add(periods, std::memory_order_acq_rel) + periods;
  allowed_.notify_all();
  return total;
}

void FakeDeviceSteps::open() noexcept {
  open_.store(true, std::memory_order_release);
  // The increment changes allowed_, so threads waiting on its old value wake and see open_.
  allowed_.fetch_add(1, std::memory_order_acq_rel);
  allowed_.notify_all();
}

FakeAudioBackend::FakeAudioBackend(FakeDeviceOptions options)
    : shared_(std::make_shared<Shared>()) {
  shared_->options = std::move(options);
}

Expected<std::vector<AudioDeviceInfo>, AudioEngineError> FakeAudioBackend::enumerate_devices(
    AudioDeviceDirection direction) {
  std::vector<AudioDeviceInfo> out;
  for (const FakeDevice& device : shared_->options.devices) {
    if (device.direction != direction) continue;
    out.push_back({audio_device_id(direction, device.name), device.name, device.channels,
                   device.channels, direction, device.is_default});
  }
  return out;
}

Expected<const FakeDevice*, AudioEngineError> FakeAudioBackend::find_device(
    AudioDeviceDirection direction, const std::optional<std::string>& id) const {
  for (const FakeDevice& device : shared_->options.devices) {
    if (device.direction != direction) continue;
    // With an id, returns the device whose derived id matches; without one, the first default
    // device of that direction.
    if (id ? audio_device_id(direction, device.name) == *id : device.is_default) return &device;
  }
  if (id) return Unexpected(AudioEngineError::device_not_found(*id));
  return Unexpected(AudioEngineError::device_not_found(
      direction == AudioDeviceDirection::Input ? "default-input" : "default-output"));
}

Expected<AudioStreamFormat, AudioEngineError> FakeAudioBackend::default_output_config(
    const std::optional<std::string>& device_id) {
  auto device = find_device(AudioDeviceDirection::Output, device_id);
  if (!device) return Unexpected(device.error());
  const FakeDevice& d = **device;
  // With no listed rates the rate is 48000 Hz; the buffer is always 512 frames.
  return AudioStreamFormat{d.sample_rates.empty() ? 48000u : d.sample_rates.front(), 512,
                           d.channels};
}

Expected<OpenedAudioStream, AudioEngineError> FakeAudioBackend::open(
    AudioDeviceDirection direction, const std::optional<std::string>& id,
    AudioStreamFormat requested, std::unique_ptr<AudioRenderCallback> render,
    std::unique_ptr<AudioCaptureCallback> capture) {
  // A configured open_error fails every open before any device lookup.
  if (shared_->options.open_error) return Unexpected(*shared_->options.open_error);
  auto found = find_device(direction, id);
  if (!found) return Unexpected(found.error());
  const FakeDevice& device = **found;
  std::uint32_t rate = requested.sample_rate;
  const auto& rates = device.sample_rates;
  // A rate the device does not list is replaced by its highest listed rate: with {44100, 48000}, a
  // request for 96000 opens at 48000. With no listed rates, any rate is accepted.
  if (!rates.empty() && std::find(rates.begin(), rates.end(), rate) == rates.end()) {
    rate = *std::max_element(rates.begin(), rates.end());
  }
  auto log = std::make_shared<FakeStreamLog>();
  log->direction_ = direction;
  // The format reports the device's channel count, not the requested one.
  log->format_ = {rate, requested.buffer_frames, device.channels};
  log->alive_ = make_alive_flag();
  log->record_.assign(shared_->options.record_samples, 0.0f);
  // At least 1024 slots, so period sizes are still listed when max_callbacks is 0 or small.
  log->periods_.assign(std::max<std::size_t>(shared_->options.max_callbacks, 1024), 0);
  {
    std::lock_guard lock(shared_->mutex);
    // The log is kept before the stream starts, so streams() still reaches it after the handle is
    // dropped.
    shared_->logs.push_back(log);
  }
  OpenedAudioStream opened;
  opened.device_id = audio_device_id(direction, device.name);
  opened.format = log->format_;
  opened.stream = std::make_unique<FakeStream>(log, shared_->options, std::move(render),
                                               std::move(capture));
  return opened;
}

Expected<OpenedAudioStream, AudioEngineError> FakeAudioBackend::open_output_stream(
    const std::optional<std::string>& device_id, AudioStreamFormat requested,
    std::unique_ptr<AudioRenderCallback> callback) {
  return open(AudioDeviceDirection::Output, device_id, requested, std::move(callback), nullptr);
}

Expected<OpenedAudioStream, AudioEngineError> FakeAudioBackend::open_input_stream(
    const std::optional<std::string>& device_id, AudioStreamFormat requested,
    std::unique_ptr<AudioCaptureCallback> callback) {
  return open(AudioDeviceDirection::Input, device_id, requested, nullptr, std::move(callback));
}

std::vector<std::shared_ptr<FakeStreamLog>> FakeAudioBackend::streams() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->logs;
}

std::shared_ptr<FakeStreamLog> FakeAudioBackend::last_stream() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->logs.empty() ? nullptr : shared_->logs.back();
}

}  // namespace daw::audio_device
