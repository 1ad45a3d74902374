#include "daw/midi_io/rtmidi_driver.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "daw/audio_device/system_audio_backend.h"
#include "rtmidi_ports.h"

namespace daw::midi_io {
namespace {

using rtmidi_detail::ErrorSink;
using rtmidi_detail::make_port;
using rtmidi_detail::port_names;

// The ports of the driver's open connections, in opening order: a listing goes through one
// of their clients rather than a client of its own.
using OpenPorts = std::vector<RtMidiOut*>;

class RtMidiConnection final : public MidiOutConnection {
 public:
  RtMidiConnection(std::unique_ptr<ErrorSink> errors, std::unique_ptr<RtMidiOut> port,
                   std::shared_ptr<OpenPorts> open)
      : errors_(std::move(errors)), port_(std::move(port)), open_(std::move(open)) {
    open_->push_back(port_.get());
  }
  ~RtMidiConnection() override {
    std::erase(*open_, port_.get());
    port_->closePort();
    port_.reset();
  }
  void send(std::span<const std::uint8_t> bytes) override {
    port_->sendMessage(bytes.data(), bytes.size());
  }

 private:
  std::unique_ptr<ErrorSink> errors_;  // outlives the port that reports into it
  std::unique_ptr<RtMidiOut> port_;
  std::shared_ptr<OpenPorts> open_;
};

class RtMidiOutputDriver final : public MidiOutputDriver {
 public:
  RtMidiOutputDriver() : api_(choose_system_midi_api()) {}

  std::vector<std::optional<std::string>> output_ports() override {
    if (!open_->empty()) return port_names(*open_->front());
    // Without a connection the listing gets a client of its own, closed again at once: one
    // kept open would stay on the server as a client of the program with no port. A client
    // that could not be made is not tried again at once: each attempt writes RtMidi's own
    // lines on stderr.
    const auto now = std::chrono::steady_clock::now();
    if (last_failure_ && now - *last_failure_ < kListerRetry) return {};
    ErrorSink errors;
    const auto lister = make_port<RtMidiOut>(api_, errors);
    if (!lister) {
      last_failure_ = now;
      return {};
    }
    return port_names(*lister);
  }

  Expected<std::unique_ptr<MidiOutConnection>, std::string> open_output(
      std::size_t index, std::string_view name) override {
    auto errors = std::make_unique<ErrorSink>();
    auto port = make_port<RtMidiOut>(api_, *errors);
    if (!port) return Unexpected(errors->last);
    // Ports come and go between listings: open the port of this name in the new object's
    // own listing, not blindly the index of the table's listing.
    const auto names = port_names(*port);
    if (index >= names.size() || names[index] != name) {
      const auto found = std::find(names.begin(), names.end(), std::optional<std::string>(name));
      if (found == names.end()) return Unexpected("output port not found: " + std::string(name));
      index = static_cast<std::size_t>(found - names.begin());
    }
    port->openPort(static_cast<unsigned int>(index), "out");
    if (errors->failed || !port->isPortOpen()) {
      return Unexpected(errors->failed ? errors->last
                                       : "could not open output " + std::string(name));
    }
    return std::unique_ptr<MidiOutConnection>(
        std::make_unique<RtMidiConnection>(std::move(errors), std::move(port), open_));
  }

 private:
  static constexpr std::chrono::seconds kListerRetry{5};

  SystemMidiApi api_;
  std::shared_ptr<OpenPorts> open_ = std::make_shared<OpenPorts>();
  std::optional<std::chrono::steady_clock::time_point> last_failure_;
};

std::vector<std::string> readable(std::vector<std::optional<std::string>> names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (auto& name : names)
    out.push_back(name ? std::move(*name) : std::string());
  return out;
}

}  // namespace

SystemMidiApi choose_system_midi_api() {
  return audio_device::jack_server_answers() ? SystemMidiApi::Jack : SystemMidiApi::AlsaSequencer;
}

std::unique_ptr<MidiOutputDriver> make_system_midi_output_driver() {
  return std::make_unique<RtMidiOutputDriver>();
}

MidiPortNames list_midi_port_names() {
  const SystemMidiApi api = choose_system_midi_api();
  MidiPortNames names;
  ErrorSink errors;
  if (auto in = make_port<RtMidiIn>(api, errors)) names.inputs = readable(port_names(*in));
  if (auto out = make_port<RtMidiOut>(api, errors)) names.outputs = readable(port_names(*out));
  return names;
}

}  // namespace daw::midi_io
