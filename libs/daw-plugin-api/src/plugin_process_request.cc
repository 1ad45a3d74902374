/*
 * Checks a processing block before a plug-in sees it, and formats the errors those checks report.
 * create clears the caller's output event list, then tests the event count, the input and output
 * frame counts and the event offsets, in that order. It returns the first failure, or a request
 * that holds all of them. push_output_event later adds events to that same list.
 */
#include "daw/plugin_api/plugin_process_request.h"

namespace daw::plugin {

namespace {

template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

std::string field(const char* name, std::uint64_t value) {
  return std::string(name) + ": " + std::to_string(value);
}

}  // namespace

std::string to_string(const ProcessRequestError& error) {
  using E = ProcessRequestError;
  // Each alternative prints its name and fields. For example, TooManyEvents with count 5 and limit
  // 4 gives "TooManyEvents { count: 5, limit: 4 }".
  return std::visit(
      Overloaded{
          [](const E::TooManyEvents& e) {
            return "TooManyEvents { " + field("count", e.count) + ", " + field("limit", e.limit) +
                   " }";
          },
          [](const E::InputFrameMismatch& e) {
            return "InputFrameMismatch { " + field("expected", e.expected) + ", " +
                   field("actual", e.actual) + " }";
          },
          [](const E::OutputFrameMismatch& e) {
            return "OutputFrameMismatch { " + field("expected", e.expected) + ", " +
                   field("actual", e.actual) + " }";
          },
          [](const E::EventOutsideBlock& e) {
            return "EventOutsideBlock { " + field("frame_offset", e.frame_offset) + ", " +
                   field("frame_count", e.frame_count) + ", " + field("index", e.index) + " }";
          },
          [](const E::EventOutOfOrder& e) {
            return "EventOutOfOrder { " + field("previous", e.previous) + ", " +
                   field("incoming", e.incoming) + ", " + field("index", e.index) + " }";
          },
      },
      error.value);
}

Expected<PluginProcessRequest, ProcessRequestError> PluginProcessRequest::create(
    const ProcessContext& context, std::optional<AudioBufferView> input, AudioBufferView output,
    std::span<const midi::MidiEvent> events, midi::MidiEventList& output_events) {
  // The list is cleared before any check, so it is empty even when create fails.
  output_events.clear();
  const std::uint32_t frames = context.frame_count;
  if (events.size() > kMaxProcessEvents) {
    return Unexpected(
        ProcessRequestError(ProcessRequestError::TooManyEvents{events.size(), kMaxProcessEvents}));
  }
  if (input && input->frames() != frames) {
    return Unexpected(
        ProcessRequestError(ProcessRequestError::InputFrameMismatch{frames, input->frames()}));
  }
  if (output.frames() != frames) {
    return Unexpected(
        ProcessRequestError(ProcessRequestError::OutputFrameMismatch{frames, output.frames()}));
  }
  // Offsets must lie in [0, frames) and never decrease; equal offsets are allowed. With 64 frames,
  // {0, 10, 10, 63} passes, 64 fails as EventOutsideBlock, and {10, 5} fails as EventOutOfOrder
  // with previous 10, incoming 5 and index 1. A zero-frame block refuses every event.
  std::uint32_t previous = 0;
  for (std::size_t index = 0; index < events.size(); ++index) {
    const std::uint32_t offset = events[index].frame_offset;
    if (offset >= frames) {
      return Unexpected(
          ProcessRequestError(ProcessRequestError::EventOutsideBlock{offset, frames, index}));
    }
    if (offset < previous) {
      return Unexpected(
          ProcessRequestError(ProcessRequestError::EventOutOfOrder{previous, offset, index}));
    }
    previous = offset;
  }
  return PluginProcessRequest(context, input, output, events, output_events);
}

midi::MidiListPush PluginProcessRequest::push_output_event(midi::MidiEvent event) {
  // An offset past the block is refused and never stored; an accepted event is stored with the
  // message as with_seven_bit_data returns it.
  if (event.frame_offset >= context_.frame_count) return midi::MidiListPush::Refused;
  return output_events_->push({event.message.with_seven_bit_data(), event.frame_offset});
}

}  // namespace daw::plugin
