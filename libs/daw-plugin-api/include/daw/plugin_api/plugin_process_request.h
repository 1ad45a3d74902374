#pragma once

// One block of processing for one plug-in instance: the block's MIDI, its audio views, the
// list that receives the MIDI the plug-in emits, and the block's musical context. Built on
// the audio thread's stack for each call; building checks everything a plug-in relies on.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>

#include "daw/audio_api/audio_buffer_view.h"
#include "daw/audio_api/process_timeline.h"
#include "daw/core/expected.h"
#include "daw/midi/midi_event_list.h"
#include "daw/midi/midi_message.h"

namespace daw::plugin {

// The most events one request carries, and the room of the plug-in's output list.
inline constexpr std::uint32_t kMaxProcessEvents = 4096;

struct ProcessRequestError {
  struct TooManyEvents {
    std::uint64_t count = 0;
    std::uint64_t limit = 0;
    bool operator==(const TooManyEvents&) const = default;
  };
  struct InputFrameMismatch {
    std::uint32_t expected = 0;
    std::uint32_t actual = 0;
    bool operator==(const InputFrameMismatch&) const = default;
  };
  struct OutputFrameMismatch {
    std::uint32_t expected = 0;
    std::uint32_t actual = 0;
    bool operator==(const OutputFrameMismatch&) const = default;
  };
  struct EventOutsideBlock {
    std::uint32_t frame_offset = 0;
    std::uint32_t frame_count = 0;
    std::uint64_t index = 0;
    bool operator==(const EventOutsideBlock&) const = default;
  };
  struct EventOutOfOrder {
    std::uint32_t previous = 0;
    std::uint32_t incoming = 0;
    std::uint64_t index = 0;
    bool operator==(const EventOutOfOrder&) const = default;
  };
  using Value = std::variant<TooManyEvents, InputFrameMismatch, OutputFrameMismatch,
                             EventOutsideBlock, EventOutOfOrder>;

  template <typename T>
  requires std::is_constructible_v<Value, T> ProcessRequestError(T error) : value(error) {}

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }

  bool operator==(const ProcessRequestError&) const = default;

  Value value;
};

// The diagnostic form, variant name first: "TooManyEvents { count: 4097, limit: 4096 }".
std::string to_string(const ProcessRequestError& error);

class PluginProcessRequest {
 public:
  // Clears `output_events`, then checks in this order: the event count, the input's frames,
  // the output's frames, then each event (outside the block before out of order).
  static Expected<PluginProcessRequest, ProcessRequestError> create(
      const ProcessContext& context, std::optional<AudioBufferView> input, AudioBufferView output,
      std::span<const midi::MidiEvent> events, midi::MidiEventList& output_events);

  const ProcessContext& context() const { return context_; }
  std::uint32_t frames() const { return context_.frame_count; }
  std::span<const midi::MidiEvent> events() const { return events_; }
  const std::optional<AudioBufferView>& input() const { return input_; }
  const AudioBufferView& output() const { return output_; }

  // Refuses an event at or after the block's end; otherwise the output list's push (a full
  // list evicts by priority). Data bytes are masked to seven bits on the way in.
  midi::MidiListPush push_output_event(midi::MidiEvent event);

 private:
  PluginProcessRequest(const ProcessContext& context, std::optional<AudioBufferView> input,
                       AudioBufferView output, std::span<const midi::MidiEvent> events,
                       midi::MidiEventList& output_events)
      : context_(context),
        input_(input),
        output_(output),
        events_(events),
        output_events_(&output_events) {}

  ProcessContext context_;
  std::optional<AudioBufferView> input_;
  AudioBufferView output_;
  std::span<const midi::MidiEvent> events_;
  midi::MidiEventList* output_events_;
};

}  // namespace daw::plugin
