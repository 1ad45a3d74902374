#pragma once

// Small libjack audio clients for tests against the private JACK server of the test run: a
// player whose output ports become an input device to our back end, a recorder whose inputs
// take what the engine plays, and the engine's own output ports. Their process callbacks
// never allocate. Link the test with libjack.

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_time_scale.h"

namespace korvanel::testing {

// One sample of a port buffer, read or written past ThreadSanitizer. The JACK server orders a
// client's write into its output port before the connected client's read through its process
// graph (FIFOs and futexes the sanitizer does not see), and in these tests both clients, ours
// and the engine's stream, live in one process. Volatile, so that a loop of them does not
// become a call to memcpy, which the sanitizer would see.
__attribute__((no_sanitize("thread"))) inline void write_port_sample(float* port,
                                                                       std::size_t index,
                                                                       float value) {
  static_cast<volatile float*>(port)[index] = value;
}
__attribute__((no_sanitize("thread"))) inline float read_port_sample(const float* port,
                                                                       std::size_t index) {
  return static_cast<const volatile float*>(port)[index];
}

namespace jack_detail {
inline jack_client_t* open_client(const std::string& name) {
  jack_status_t status{};
  return jack_client_open(name.c_str(),
                          static_cast<jack_options_t>(JackNoStartServer | JackUseExactName),
                          &status);
}
}  // namespace jack_detail

// Output ports "out_1", "out_2", …, one per signal: a constant level, or a sine of that
// peak level when a frequency is given; with a burst period, only the first `burst_frames`
// of every `burst_period_frames` sound (silence between bursts).
class JackSignalPlayer {
 public:
  struct Signal {
    float level = 0.0f;
    double frequency_hz = 0.0;  // 0: the level itself, every frame
    std::uint32_t burst_frames = 0;
    std::uint32_t burst_period_frames = 0;  // 0: no bursts, always sounding
  };

  JackSignalPlayer(const std::string& name, std::vector<Signal> signals)
      : signals_(std::move(signals)), phases_(signals_.size(), 0.0), frames_(signals_.size(), 0) {
    client_ = jack_detail::open_client(name);
    if (client_ == nullptr) return;
    for (std::size_t i = 0; i < signals_.size(); ++i) {
      const std::string port = "out_" + std::to_string(i + 1);
      ports_.push_back(
          jack_port_register(client_, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
    }
    rate_ = jack_get_sample_rate(client_);
    jack_set_process_callback(client_, &JackSignalPlayer::process, this);
  }
  ~JackSignalPlayer() {
    if (client_ != nullptr) {
      jack_deactivate(client_);
      jack_client_close(client_);
    }
  }
  JackSignalPlayer(const JackSignalPlayer&) = delete;
  JackSignalPlayer& operator=(const JackSignalPlayer&) = delete;

  bool ok() const {
    return client_ != nullptr && std::ranges::none_of(ports_, [](auto* p) { return p == nullptr; });
  }
  bool activate() { return jack_activate(client_) == 0; }

 private:
  static int process(jack_nframes_t frames, void* arg) {
    auto& self = *static_cast<JackSignalPlayer*>(arg);
    for (std::size_t p = 0; p < self.ports_.size(); ++p) {
      auto* out = static_cast<float*>(jack_port_get_buffer(self.ports_[p], frames));
      const Signal& signal = self.signals_[p];
      if (signal.frequency_hz == 0.0) {
        for (jack_nframes_t f = 0; f < frames; ++f) write_port_sample(out, f, signal.level);
        continue;
      }
      const double step = 2.0 * std::numbers::pi * signal.frequency_hz / self.rate_;
      double& phase = self.phases_[p];
      std::uint64_t& played = self.frames_[p];
      for (jack_nframes_t f = 0; f < frames; ++f, ++played) {
        const bool sounding = signal.burst_period_frames == 0 ||
                              played % signal.burst_period_frames < signal.burst_frames;
        write_port_sample(out, f,
                          sounding ? static_cast<float>(signal.level * std::sin(phase)) : 0.0f);
        phase = sounding ? std::fmod(phase + step, 2.0 * std::numbers::pi) : 0.0;
      }
    }
    return 0;
  }

  std::vector<Signal> signals_;
  std::vector<double> phases_;
  std::vector<std::uint64_t> frames_;  // frames played per port
  std::vector<jack_port_t*> ports_;
  jack_client_t* client_ = nullptr;
  double rate_ = 48000.0;
};

// Input ports "in_1", "in_2", …; records each into storage reserved up front.
class JackRecorder {
 public:
  JackRecorder(const std::string& name, std::size_t frames, std::size_t ports = 1)
      : samples_(ports, std::vector<float>(frames, 0.0f)) {
    client_ = jack_detail::open_client(name);
    if (client_ == nullptr) return;
    for (std::size_t i = 0; i < ports; ++i) {
      const std::string port = "in_" + std::to_string(i + 1);
      ports_.push_back(
          jack_port_register(client_, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    }
    jack_set_process_callback(client_, &JackRecorder::process, this);
    jack_set_xrun_callback(client_, &JackRecorder::xrun, this);
  }
  ~JackRecorder() {
    if (client_ != nullptr) {
      jack_deactivate(client_);
      jack_client_close(client_);
    }
  }
  JackRecorder(const JackRecorder&) = delete;
  JackRecorder& operator=(const JackRecorder&) = delete;

  bool ok() const {
    return client_ != nullptr && !ports_.empty() &&
           std::ranges::none_of(ports_, [](auto* p) { return p == nullptr; });
  }
  bool activate() { return jack_activate(client_) == 0; }
  jack_client_t* client() const { return client_; }
  std::string port_name(std::size_t index = 0) const { return jack_port_name(ports_[index]); }
  std::size_t recorded() const { return written_.load(std::memory_order_acquire); }
  // Cycles the server reported it could not finish in time; a loaded machine may drop one of
  // this client's periods, so what it records then skips a period.
  int xruns() const { return xruns_.load(std::memory_order_acquire); }
  // Everything recorded so far on input `port` (0: "in_1").
  std::vector<float> samples(std::size_t port = 0) const {
    const std::vector<float>& stored = samples_[port];
    return {stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(recorded())};
  }
  // Waits up to 20 s for `frames` more frames and answers those of "in_1"; empty when they
  // never came.
  std::vector<float> next(std::size_t frames) const {
    const std::optional<std::size_t> from = wait_for_more(frames);
    if (!from) return {};
    return stretch(0, *from, frames);
  }
  // The same for every input, in port order: the same frames of each.
  std::vector<std::vector<float>> next_on_every_port(std::size_t frames) const {
    const std::optional<std::size_t> from = wait_for_more(frames);
    if (!from) return {};
    std::vector<std::vector<float>> ports;
    for (std::size_t port = 0; port < samples_.size(); ++port)
      ports.push_back(stretch(port, *from, frames));
    return ports;
  }

 private:
  // Where the next `frames` start, once they are recorded; none after 20 s without them.
  std::optional<std::size_t> wait_for_more(std::size_t frames) const {
    using namespace std::chrono_literals;
    const std::size_t from = recorded();
    const auto deadline = std::chrono::steady_clock::now() + scaled(20s);
    while (recorded() < from + frames && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    if (recorded() < from + frames) return std::nullopt;
    return from;
  }
  std::vector<float> stretch(std::size_t port, std::size_t from, std::size_t frames) const {
    return {samples_[port].begin() + static_cast<std::ptrdiff_t>(from),
            samples_[port].begin() + static_cast<std::ptrdiff_t>(from + frames)};
  }

  static int process(jack_nframes_t frames, void* arg) {
    auto& self = *static_cast<JackRecorder*>(arg);
    const std::size_t at = self.written_.load(std::memory_order_relaxed);
    const std::size_t count = std::min<std::size_t>(frames, self.samples_[0].size() - at);
    for (std::size_t p = 0; p < self.ports_.size(); ++p) {
      const auto* in = static_cast<const float*>(jack_port_get_buffer(self.ports_[p], frames));
      std::vector<float>& stored = self.samples_[p];
      for (std::size_t i = 0; i < count; ++i) stored[at + i] = read_port_sample(in, i);
    }
    self.written_.store(at + count, std::memory_order_release);
    return 0;
  }
  static int xrun(void* arg) {
    static_cast<JackRecorder*>(arg)->xruns_.fetch_add(1, std::memory_order_acq_rel);
    return 0;
  }

  std::vector<std::vector<float>> samples_;  // per port
  std::vector<jack_port_t*> ports_;
  jack_client_t* client_ = nullptr;
  std::atomic<std::size_t> written_{0};
  std::atomic<int> xruns_{0};
};

// The output ports of our engine's JACK client, in order (the device probe's left out).
inline std::vector<std::string> engine_output_ports(jack_client_t* client) {
  std::vector<std::string> names;
  const char** ports =
      jack_get_ports(client, "^korvanel[^:]*:", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
  if (ports == nullptr) return names;
  for (const char** port = ports; *port != nullptr; ++port) {
    if (std::string_view(*port).starts_with("korvanel-probe")) continue;
    names.emplace_back(*port);
  }
  jack_free(static_cast<void*>(ports));
  return names;
}

}  // namespace korvanel::testing
