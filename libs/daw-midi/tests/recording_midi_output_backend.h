#pragma once

// A MidiOutputBackend for tests that keeps every port it was asked to open and every
// message it was asked to send, in call order. A message to every port is kept under the
// port name "*"; all-notes-off under "*all-notes-off*" with no bytes.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daw/midi/midi_output_backend.h"

namespace daw::midi::testing {

struct SentMidiBytes {
  std::string port;
  std::vector<std::uint8_t> bytes;

  bool operator==(const SentMidiBytes&) const = default;
};

class RecordingMidiOutputBackend final : public MidiOutputBackend {
 public:
  void ensure_port(std::string_view port_name) override { ensured_.emplace_back(port_name); }

  void send_to_port(std::string_view port_name, std::span<const std::uint8_t> bytes) override {
    sent_.push_back(
        {std::string(port_name), std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
  }

  void send_to_all(std::span<const std::uint8_t> bytes) override { send_to_port("*", bytes); }
  void send3_to_port(std::string_view port_name, std::array<std::uint8_t, 3> bytes) override {
    send_to_port(port_name, bytes);
  }
  void send3_to_all(std::array<std::uint8_t, 3> bytes) override { send_to_port("*", bytes); }
  void send2_to_port(std::string_view port_name, std::array<std::uint8_t, 2> bytes) override {
    send_to_port(port_name, bytes);
  }
  void send2_to_all(std::array<std::uint8_t, 2> bytes) override { send_to_port("*", bytes); }
  void all_notes_off() override { sent_.push_back({"*all-notes-off*", {}}); }

  const std::vector<std::string>& ensured() const { return ensured_; }
  const std::vector<SentMidiBytes>& sent() const { return sent_; }

  // Hands over what was sent since the last call, so a test can check one step at a time.
  std::vector<SentMidiBytes> take_sent() { return std::exchange(sent_, {}); }

 private:
  std::vector<std::string> ensured_;
  std::vector<SentMidiBytes> sent_;
};

// The same record for a back end that the MIDI output worker owns and drops on its own
// thread: the log is shared and locked, so a test reads it while the worker writes, and it
// outlives the back end.
class SharedMidiLog {
 public:
  void ensure(std::string_view port_name) {
    std::lock_guard lock(mutex_);
    ensured_.emplace_back(port_name);
  }
  void add(std::string_view port_name, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    sent_.push_back(
        {std::string(port_name), std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
  }

  std::vector<std::string> ensured() const {
    std::lock_guard lock(mutex_);
    return ensured_;
  }
  std::vector<SentMidiBytes> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<SentMidiBytes> sent_to(std::string_view port_name) const {
    std::lock_guard lock(mutex_);
    std::vector<SentMidiBytes> out;
    for (const SentMidiBytes& message : sent_) {
      if (message.port == port_name) out.push_back(message);
    }
    return out;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return sent_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> ensured_;
  std::vector<SentMidiBytes> sent_;
};

class SharedLogMidiOutputBackend final : public MidiOutputBackend {
 public:
  explicit SharedLogMidiOutputBackend(std::shared_ptr<SharedMidiLog> log) : log_(std::move(log)) {}

  void ensure_port(std::string_view port_name) override { log_->ensure(port_name); }
  void send_to_port(std::string_view port_name, std::span<const std::uint8_t> bytes) override {
    log_->add(port_name, bytes);
  }
  void send_to_all(std::span<const std::uint8_t> bytes) override { log_->add("*", bytes); }
  void send3_to_port(std::string_view port_name, std::array<std::uint8_t, 3> bytes) override {
    log_->add(port_name, bytes);
  }
  void send3_to_all(std::array<std::uint8_t, 3> bytes) override { log_->add("*", bytes); }
  void send2_to_port(std::string_view port_name, std::array<std::uint8_t, 2> bytes) override {
    log_->add(port_name, bytes);
  }
  void send2_to_all(std::array<std::uint8_t, 2> bytes) override { log_->add("*", bytes); }
  void all_notes_off() override { log_->add("*all-notes-off*", {}); }

 private:
  std::shared_ptr<SharedMidiLog> log_;
};

}  // namespace daw::midi::testing
