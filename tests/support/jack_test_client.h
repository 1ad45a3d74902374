#pragma once

// A small libjack client for device tests against the private JACK server of the test run:
// it shows up as a new device, records MIDI arriving at its input port, and never goes
// through our own back ends. Link the test with libjack.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace korvanel::testing {

// True when scripts/test.sh started a private server for this run.
inline bool private_jack_server_configured() {
  const char* name = std::getenv("JACK_DEFAULT_SERVER");
  return name != nullptr && *name != '\0';
}

class JackTestClient {
 public:
  // Opens `name` (exactly) with no ports yet; ok() is false when the server did not answer.
  explicit JackTestClient(const std::string& name) {
    jack_status_t status{};
    client_ = jack_client_open(
        name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
    if (client_ != nullptr) {
      jack_set_process_callback(client_, &JackTestClient::process, this);
      jack_set_xrun_callback(client_, &JackTestClient::xrun, this);
      jack_set_client_registration_callback(client_, &JackTestClient::registration, this);
    }
  }
  ~JackTestClient() {
    if (client_ != nullptr) {
      jack_deactivate(client_);
      jack_client_close(client_);
    }
  }
  JackTestClient(const JackTestClient&) = delete;
  JackTestClient& operator=(const JackTestClient&) = delete;

  bool ok() const { return client_ != nullptr; }
  jack_client_t* client() const { return client_; }

  bool add_audio_output(const std::string& port) {
    return jack_port_register(client_, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput,
                              0) != nullptr;
  }
  bool add_midi_input(const std::string& port) {
    midi_in_ =
        jack_port_register(client_, port.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    return midi_in_ != nullptr;
  }
  bool activate() { return jack_activate(client_) == 0; }
  // How many ports feed the MIDI input.
  int midi_input_connections() const {
    return midi_in_ == nullptr ? 0 : jack_port_connected(midi_in_);
  }
  // Frames of every cycle the server ran this client for since activation.
  std::uint64_t processed_frames() const { return processed_.load(std::memory_order_acquire); }
  // Waits until the server has run this client for `cycles` more whole cycles (a connection
  // made before the call is in place from the next one on); false when it stopped running it.
  bool wait_for_cycles(std::uint32_t cycles,
                       std::chrono::milliseconds patience = std::chrono::seconds(30)) const {
    const std::uint64_t target =
        processed_frames() + std::uint64_t{cycles + 1} * jack_get_buffer_size(client_);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (processed_frames() < target) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Cycles the server reported it could not finish in time since activation. MIDI written
  // in such a cycle may never reach this client.
  int xruns() const { return xruns_.load(std::memory_order_acquire); }

  // The clients whose names start with `prefix` that opened after this one was activated and
  // are still open: each with whether it holds a port now.
  std::vector<std::pair<std::string, bool>> clients_opened_since(std::string_view prefix) const {
    std::set<std::string> names;
    {
      std::lock_guard lock(mutex_);
      names = clients_;
    }
    std::vector<std::pair<std::string, bool>> found;
    for (const std::string& name : names) {
      if (!name.starts_with(prefix)) continue;
      const std::string pattern = "^" + name + ":";
      const char** ports = jack_get_ports(client_, pattern.c_str(), nullptr, 0);
      found.emplace_back(name, ports != nullptr && ports[0] != nullptr);
      if (ports != nullptr) jack_free(ports);
    }
    return found;
  }

  // Every MIDI event that reached the input port, in arrival order.
  std::vector<std::vector<std::uint8_t>> midi_events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  static int process(jack_nframes_t frames, void* arg) {
    auto& self = *static_cast<JackTestClient*>(arg);
    self.processed_.fetch_add(frames, std::memory_order_acq_rel);
    if (self.midi_in_ == nullptr) return 0;
    void* buffer = jack_port_get_buffer(self.midi_in_, frames);
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    if (count == 0) return 0;
    // A test client: a lock here is fine, nothing real-time depends on it.
    std::lock_guard lock(self.mutex_);
    for (std::uint32_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) == 0) {
        self.events_.emplace_back(event.buffer, event.buffer + event.size);
      }
    }
    return 0;
  }

  static void registration(const char* name, int opened, void* arg) {
    auto& self = *static_cast<JackTestClient*>(arg);
    std::lock_guard lock(self.mutex_);
    if (opened != 0) {
      self.clients_.insert(name);
    } else {
      self.clients_.erase(name);
    }
  }

  static int xrun(void* arg) {
    static_cast<JackTestClient*>(arg)->xruns_.fetch_add(1, std::memory_order_acq_rel);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* midi_in_ = nullptr;
  std::atomic<int> xruns_{0};
  std::atomic<std::uint64_t> processed_{0};
  mutable std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> events_;
  std::set<std::string> clients_;
};

}  // namespace korvanel::testing
