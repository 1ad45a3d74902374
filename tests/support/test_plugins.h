#pragma once

// In-process plug-ins for engine tests and benchmarks: they implement the whole instance
// interface without a plug-in format behind it. Each one reports to a shared probe what
// happened to it (process calls, destroy calls, the thread that released it), so a test
// can still look after the engine has taken the instance. process never allocates.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "daw/midi/midi_message.h"
#include "daw/plugin_api/plugin_instance.h"
#include "realtime_guard.h"

namespace korvanel::testing {

// What a guarded host path did itself. A fake that throws makes the C++ runtime count one
// thrown exception and, where the guard sees the C library's free (not under a sanitizer),
// one free of the exception object: the plug-in's doing, not the host's.
template <typename Guard>
std::size_t host_violations(const Guard& guard) {
  const std::size_t thrown = guard.exceptions();
  const std::size_t exception_frees = std::min(thrown, guard.calls(RealtimeCall::free));
  return guard.violations() - thrown - exception_frees;
}


// What the fakes throw: a plain value, so that throwing allocates nothing through operator
// new and a real-time guard around the host sees only the host's own work.
struct FakePluginFailure {};

struct FakePluginProbe {
  std::atomic<std::uint64_t> process_calls{0};
  std::atomic<std::uint32_t> destroy_calls{0};
  std::atomic<bool> released{false};
  std::thread::id released_on;
  // The last parameter change handed to the instance (id, value, offset) and how many came.
  std::atomic<std::uint32_t> parameter_calls{0};
  std::uint32_t last_parameter = 0;
  float last_value = 0.0f;
  std::uint32_t last_offset = 0;
};

class FakePlugin : public daw::plugin::PluginInstance {
 public:
  explicit FakePlugin(std::uint32_t latency = 0, bool main_thread_owned = false)
      : probe_(std::make_shared<FakePluginProbe>()), main_thread_owned_(main_thread_owned) {
    descriptor_.latency_samples = latency;
  }
  ~FakePlugin() override {
    probe_->released_on = std::this_thread::get_id();
    probe_->released.store(true);
  }

  std::shared_ptr<FakePluginProbe> probe() const { return probe_; }

  const daw::plugin::PluginInstanceDescriptor& descriptor() const override { return descriptor_; }
  daw::Expected<void, daw::plugin::PluginError> activate(std::uint32_t, std::uint32_t) override {
    return {};
  }
  daw::Expected<void, daw::plugin::PluginError> activate_offline(std::uint32_t,
                                                                 std::uint32_t) override {
    return {};
  }
  daw::Expected<void, daw::plugin::PluginError> deactivate() override { return {}; }
  daw::plugin::PluginStatus process(daw::plugin::PluginProcessRequest& request) override {
    probe_->process_calls.fetch_add(1, std::memory_order_relaxed);
    return render(request);
  }
  daw::plugin::PluginStatus flush_parameters() override { return {}; }
  daw::Expected<std::vector<std::uint8_t>, daw::plugin::PluginError> get_state() override {
    return std::vector<std::uint8_t>{};
  }
  daw::Expected<void, daw::plugin::PluginError> set_state(std::span<const std::uint8_t>) override {
    return {};
  }
  daw::Expected<std::optional<std::vector<std::uint8_t>>, daw::plugin::PluginError>
  get_controller_state() override {
    return std::optional<std::vector<std::uint8_t>>{};
  }
  daw::Expected<void, daw::plugin::PluginError> set_controller_state(
      std::span<const std::uint8_t>) override {
    return {};
  }
  daw::Expected<daw::plugin::PluginStateBundle, daw::plugin::PluginError> capture_state_bundle()
      override {
    return daw::plugin::PluginStateBundle{};
  }
  daw::Expected<void, daw::plugin::PluginError> restore_state_bundle(
      const daw::plugin::PluginStateBundle&) override {
    return {};
  }
  std::shared_ptr<daw::plugin::ParamValueBuffer> param_store() const override { return store_; }
  std::shared_ptr<daw::plugin::ParamGestureQueue> param_change_queue() const override {
    return gestures_;
  }
  bool set_param_at(std::uint32_t parameter, float value, std::uint32_t offset) override {
    probe_->last_parameter = parameter;
    probe_->last_value = value;
    probe_->last_offset = offset;
    probe_->parameter_calls.fetch_add(1);
    return false;
  }
  std::unique_ptr<daw::plugin::PluginViewFactory> detach_view_factory() override { return nullptr; }
  bool is_main_thread_owned() const override { return main_thread_owned_; }
  daw::Expected<void, daw::plugin::PluginError> destroy() override {
    probe_->destroy_calls.fetch_add(1);
    return {};
  }

 protected:
  // Default: silence, no MIDI.
  virtual daw::plugin::PluginStatus render(daw::plugin::PluginProcessRequest&) { return {}; }

  // The input copied to the output (silence without input).
  static void pass_audio(daw::plugin::PluginProcessRequest& request, float gain = 1.0f) {
    float* out = request.output().data();
    const auto n = static_cast<std::size_t>(request.output().length());
    if (request.input()) {
      const float* in = request.input()->data();
      for (std::size_t i = 0; i < n; ++i)
        out[i] = in[i] * gain;
    } else {
      for (std::size_t i = 0; i < n; ++i)
        out[i] = 0.0f;
    }
  }

 private:
  std::shared_ptr<FakePluginProbe> probe_;
  daw::plugin::PluginInstanceDescriptor descriptor_;
  std::shared_ptr<daw::plugin::ParamValueBuffer> store_ =
      std::make_shared<daw::plugin::ParamValueBuffer>(0);
  std::shared_ptr<daw::plugin::ParamGestureQueue> gestures_ =
      std::make_shared<daw::plugin::ParamGestureQueue>();
  bool main_thread_owned_;
};

// Multiplies its input by a gain.
class GainEffect : public FakePlugin {
 public:
  explicit GainEffect(float gain, std::uint32_t latency = 0, bool main_thread_owned = false)
      : FakePlugin(latency, main_thread_owned), gain_(gain) {}

 protected:
  daw::plugin::PluginStatus render(daw::plugin::PluginProcessRequest& request) override {
    pass_audio(request, gain_);
    return {};
  }

 private:
  float gain_;
};

// A peaking filter (biquad, transposed direct form II) followed by a gain, over interleaved
// stereo: the cost of a light real effect. The kernel stands alone so that a benchmark can
// run the same arithmetic without a host around it.
class BiquadGainKernel {
 public:
  // A +3 dB peak of Q 0.7 at `centre_hz`, then `gain`.
  BiquadGainKernel(double centre_hz, double sample_rate, float gain) : gain_(gain) {
    const double a = std::pow(10.0, 3.0 / 40.0);
    const double w0 = 2.0 * 3.14159265358979323846 * centre_hz / sample_rate;
    const double alpha = std::sin(w0) / (2.0 * 0.7);
    const double a0 = 1.0 + alpha / a;
    b0_ = static_cast<float>((1.0 + alpha * a) / a0);
    b1_ = static_cast<float>(-2.0 * std::cos(w0) / a0);
    b2_ = static_cast<float>((1.0 - alpha * a) / a0);
    a1_ = b1_;
    a2_ = static_cast<float>((1.0 - alpha / a) / a0);
  }

  void run(const float* in, float* out, std::size_t frames) {
    for (std::size_t c = 0; c < 2; ++c) {
      float z1 = z1_[c];
      float z2 = z2_[c];
      for (std::size_t j = 0; j < frames; ++j) {
        const float x = in[2 * j + c];
        const float y = b0_ * x + z1;
        z1 = b1_ * x - a1_ * y + z2;
        z2 = b2_ * x - a2_ * y;
        out[2 * j + c] = gain_ * y;
      }
      z1_[c] = z1;
      z2_[c] = z2;
    }
  }

 private:
  float b0_ = 1.0f, b1_ = 0.0f, b2_ = 0.0f, a1_ = 0.0f, a2_ = 0.0f;
  float gain_;
  float z1_[2] = {0.0f, 0.0f};
  float z2_[2] = {0.0f, 0.0f};
};

class BiquadGainEffect : public FakePlugin {
 public:
  BiquadGainEffect(double centre_hz, double sample_rate, float gain)
      : kernel_(centre_hz, sample_rate, gain) {}

 protected:
  daw::plugin::PluginStatus render(daw::plugin::PluginProcessRequest& request) override {
    const auto frames = static_cast<std::size_t>(request.output().length()) / 2;
    if (request.input()) {
      kernel_.run(request.input()->data(), request.output().data(), frames);
    } else {
      for (float& sample : request.output().samples()) sample = 0.0f;
    }
    return {};
  }

 private:
  BiquadGainKernel kernel_;
};

// Throws out of process.
class ThrowingPlugin : public FakePlugin {
 protected:
  daw::plugin::PluginStatus render(daw::plugin::PluginProcessRequest& request) override {
    // Writes first, so that a host that used the output would be caught.
    for (float& sample : request.output().samples())
      sample = 99.0f;
    throw FakePluginFailure{};
  }
};

// Answers a failure code from process.
class ErrorPlugin : public FakePlugin {
 protected:
  daw::plugin::PluginStatus render(daw::plugin::PluginProcessRequest& request) override {
    for (float& sample : request.output().samples())
      sample = 99.0f;
    return daw::Unexpected(std::int32_t{-1});
  }
};

// A MIDI processor: emits every event it receives, notes moved by `semitones` (0 echoes).
class MidiTransposer : public FakePlugin {
 public:
  explicit MidiTransposer(int semitones = 0, std::uint32_t latency = 0)
      : FakePlugin(latency), semitones_(semitones) {}

 protected:
  daw::plugin::PluginStatus render(daw::plugin::PluginProcessRequest& request) override {
    using daw::midi::MidiMessageKind;
    for (daw::midi::MidiEvent event : request.events()) {
      const auto kind = event.message.kind;
      if (kind == MidiMessageKind::NoteOn || kind == MidiMessageKind::NoteOff ||
          kind == MidiMessageKind::PolyPressure) {
        event.message.data1 = static_cast<std::uint8_t>(event.message.data1 + semitones_);
      }
      (void)request.push_output_event(event);
    }
    return {};
  }

 private:
  int semitones_;
};

// An instrument that records every event delivered to it, with the number of the process
// call it came in and that block's transport position, and sounds `level` on every sample
// while it renders. Room for the records is reserved up front, so recording never allocates.
class NoteRecordingInstrument : public FakePlugin {
 public:
  struct Delivered {
    std::uint64_t call = 0;
    daw::midi::MidiEvent event;
    std::uint64_t block_position = 0;  // the block's first frame on the transport
    std::uint64_t frames_before = 0;   // frames the instrument rendered before this block
    // Where the event sits on the transport.
    std::uint64_t position() const { return block_position + event.frame_offset; }
    // Where it sounded among every frame the instrument rendered.
    std::uint64_t rendered_frame() const { return frames_before + event.frame_offset; }
  };
  static constexpr std::uint64_t kNotYet = ~std::uint64_t{0};
  struct Log {
    std::vector<Delivered> delivered;
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::uint64_t> frames{0};  // rendered so far
    // The rendered frame of the first block played with the transport running.
    std::atomic<std::uint64_t> first_playing_frame{kNotYet};
  };

  explicit NoteRecordingInstrument(float level = 0.5f, std::uint32_t latency = 0,
                                   std::size_t room = 1 << 20)
      : FakePlugin(latency), level_(level), log_(std::make_shared<Log>()) {
    log_->delivered.reserve(room);
  }

  std::shared_ptr<Log> log() const { return log_; }
  // Makes the next process calls fail: throw, or answer an error code.
  void fail_next(std::uint32_t calls, bool by_throwing) {
    failures_left_ = calls;
    throw_ = by_throwing;
  }

 protected:
  daw::plugin::PluginStatus render(daw::plugin::PluginProcessRequest& request) override {
    const std::uint64_t call = log_->calls.fetch_add(1);
    const std::uint64_t frames_before =
        log_->frames.fetch_add(request.context().frame_count, std::memory_order_acq_rel);
    if (request.context().is_playing &&
        log_->first_playing_frame.load(std::memory_order_relaxed) == kNotYet) {
      log_->first_playing_frame.store(frames_before, std::memory_order_release);
    }
    if (failures_left_ > 0) {
      --failures_left_;
      if (throw_) throw FakePluginFailure{};
      return daw::Unexpected(std::int32_t{-2});
    }
    for (const daw::midi::MidiEvent& event : request.events()) {
      if (log_->delivered.size() < log_->delivered.capacity()) {
        log_->delivered.push_back(
            {call, event, request.context().sample_position, frames_before});
      }
    }
    for (float& sample : request.output().samples())
      sample = level_;
    return {};
  }

 private:
  float level_;
  std::shared_ptr<Log> log_;
  std::uint32_t failures_left_ = 0;
  bool throw_ = false;
};

// Sounds `level` on every channel from a note-on's frame until the last held note ends, and
// silence otherwise: where its sound starts in the output shows where a note was delivered.
class NoteGateInstrument : public FakePlugin {
 public:
  explicit NoteGateInstrument(float level) : level_(level) {}

 protected:
  daw::plugin::PluginStatus render(daw::plugin::PluginProcessRequest& request) override {
    const std::span<const daw::midi::MidiEvent> events = request.events();
    const daw::AudioBufferView& output = request.output();
    std::size_t next = 0;
    for (std::uint32_t frame = 0; frame < output.frames(); ++frame) {
      for (; next < events.size() && events[next].frame_offset <= frame; ++next) {
        const daw::midi::MidiMessage& message = events[next].message;
        const bool on = message.kind == daw::midi::MidiMessageKind::NoteOn && message.data2 != 0;
        const bool off = message.kind == daw::midi::MidiMessageKind::NoteOff ||
                         (message.kind == daw::midi::MidiMessageKind::NoteOn && message.data2 == 0);
        const bool all_off = message.kind == daw::midi::MidiMessageKind::ControlChange &&
                             (message.data1 == daw::midi::kAllNotesOffController ||
                              message.data1 == daw::midi::kAllSoundOffController);
        if (on) ++held_;
        if (off && held_ > 0) --held_;
        if (all_off) held_ = 0;
      }
      for (float& sample : output.frame(frame)) sample = held_ > 0 ? level_ : 0.0f;
    }
    return {};
  }

 private:
  float level_;
  std::uint32_t held_ = 0;
};

}  // namespace korvanel::testing
