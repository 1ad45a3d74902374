#pragma once

// A small libjack client with one MIDI output port, standing in for a controller or a
// keyboard in tests against the private JACK server of the test run: messages handed to
// send() leave the port in order, one per process cycle, so each arrives in a cycle of its
// own. The process callback never allocates or locks. Link the test with libjack.
//
// On a loaded machine the server may miss a cycle and lose what was written in it: tests
// that need each message to arrive send it with send_until.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::testing {

class JackMidiSender {
 public:
  static constexpr std::size_t kMaxMessage = 256;

  // Opens client `name` (exactly) with the output port `port` and activates it; ok() is
  // false when any step failed. Its port is then listed as "<name>:<port>".
  JackMidiSender(const std::string& name, const std::string& port = "out") {
    jack_status_t status{};
    client_ = jack_client_open(
        name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
    if (client_ == nullptr) return;
    queue_ = jack_ringbuffer_create(1 << 16);
    port_ = jack_port_register(client_, port.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (queue_ == nullptr || port_ == nullptr) return;
    jack_set_process_callback(client_, &JackMidiSender::process, this);
    active_ = jack_activate(client_) == 0;
  }
  ~JackMidiSender() {
    if (client_ != nullptr) {
      jack_deactivate(client_);
      jack_client_close(client_);
    }
    if (queue_ != nullptr) jack_ringbuffer_free(queue_);
  }
  JackMidiSender(const JackMidiSender&) = delete;
  JackMidiSender& operator=(const JackMidiSender&) = delete;

  bool ok() const { return active_; }
  std::string port_name() const { return jack_port_name(port_); }
  // How many ports read this one.
  int connections() const { return port_ == nullptr ? 0 : jack_port_connected(port_); }

  // Waits up to `timeout` until exactly `count` ports read this one (JACK applies connection
  // changes in a later cycle).
  bool wait_for_connections(int count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (connections() != count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Queues one message; false when it is empty, too long or the queue is full.
  bool send(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty() || bytes.size() > kMaxMessage) return false;
    const auto size = static_cast<std::uint16_t>(bytes.size());
    if (jack_ringbuffer_write_space(queue_) < sizeof size + bytes.size()) return false;
    jack_ringbuffer_write(queue_, reinterpret_cast<const char*>(&size), sizeof size);
    jack_ringbuffer_write(queue_, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  }
  bool send(std::initializer_list<std::uint8_t> bytes) { return send(std::vector(bytes)); }

  // Sends `bytes` until `arrived()` answers true, waiting `per_try` after each send: a JACK
  // cycle the server could not finish in time (an xrun on a loaded machine) may lose what
  // was written in it. False when no try got through.
  template <typename Arrived>
  bool send_until(const std::vector<std::uint8_t>& bytes, Arrived arrived, int tries = 10,
                  std::chrono::milliseconds per_try = std::chrono::milliseconds(1000)) {
    for (int attempt = 0; attempt < tries; ++attempt) {
      if (!send(bytes)) return false;
      const auto deadline = std::chrono::steady_clock::now() + per_try;
      while (std::chrono::steady_clock::now() < deadline) {
        if (arrived()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    return arrived();
  }

  // True once every queued message has left the port.
  bool drained() const { return jack_ringbuffer_read_space(queue_) == 0; }
  bool wait_drained(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!drained()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  static int process(jack_nframes_t frames, void* arg) {
    auto& self = *static_cast<JackMidiSender*>(arg);
    void* buffer = jack_port_get_buffer(self.port_, frames);
    jack_midi_clear_buffer(buffer);
    std::uint16_t size = 0;
    if (jack_ringbuffer_read_space(self.queue_) < sizeof size) return 0;
    jack_ringbuffer_peek(self.queue_, reinterpret_cast<char*>(&size), sizeof size);
    if (jack_ringbuffer_read_space(self.queue_) < sizeof size + size) return 0;
    jack_midi_data_t* out = jack_midi_event_reserve(buffer, 0, size);
    if (out == nullptr) return 0;  // tried again next cycle
    jack_ringbuffer_read_advance(self.queue_, sizeof size);
    jack_ringbuffer_read(self.queue_, reinterpret_cast<char*>(out), size);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  jack_ringbuffer_t* queue_ = nullptr;
  bool active_ = false;
};

}  // namespace korvanel::testing
