#pragma once

// What the output and input sides share of RtMidi: the API the system chose, the error sink
// that replaces the library's throwing and printing, and the listing of port names.

#include <RtMidi.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daw/midi_io/rtmidi_driver.h"

namespace daw::midi_io::rtmidi_detail {

inline constexpr const char* kAlsaSequencerDevice = "/dev/snd/seq";

inline RtMidi::Api rtmidi_api(SystemMidiApi api) {
  return api == SystemMidiApi::Jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
}

// RtMidi reports through this instead of throwing or printing; the last error is kept.
struct ErrorSink {
  std::string last;
  bool failed = false;
  static void record(RtMidiError::Type type, const std::string& text, void* user) {
    auto& self = *static_cast<ErrorSink*>(user);
    if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) return;
    self.last = text;
    self.failed = true;
  }
};

// A port object of the chosen API under the program's client name, reporting into `errors`
// (which must outlive it); none when the library could not make one.
template <typename Port>
std::unique_ptr<Port> make_port(SystemMidiApi api, ErrorSink& errors) {
  // Without the sequencer device the library prints its failure before a callback can be
  // set; say it here instead.
  if (api == SystemMidiApi::AlsaSequencer && ::access(kAlsaSequencerDevice, F_OK) != 0) {
    errors.last = std::string("ALSA sequencer not available: ") + kAlsaSequencerDevice + ": " +
                  std::strerror(errno);
    errors.failed = true;
    return nullptr;
  }
  try {
    auto port = std::make_unique<Port>(rtmidi_api(api), std::string(kMidiClientName));
    port->setErrorCallback(&ErrorSink::record, &errors);
    return port;
  } catch (const RtMidiError& error) {
    errors.last = error.what();
    errors.failed = true;
    return nullptr;
  }
}

// The port's listing; an unreadable name is absent.
template <typename Port>
std::vector<std::optional<std::string>> port_names(Port& port) {
  std::vector<std::optional<std::string>> names;
  const unsigned int count = port.getPortCount();
  names.reserve(count);
  for (unsigned int i = 0; i < count; ++i) {
    std::string name = port.getPortName(i);
    if (name.empty()) {
      names.emplace_back();
    } else {
      names.emplace_back(std::move(name));
    }
  }
  return names;
}

}  // namespace daw::midi_io::rtmidi_detail
