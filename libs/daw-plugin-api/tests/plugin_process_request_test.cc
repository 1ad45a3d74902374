/*
 * Tests PluginProcessRequest::create, which checks a process block before a plug-in sees it, then
 * push_output_event on a built request and the names of PluginErrorKind. Helpers make a context
 * with only frame_count set, a buffer view whose frame count is half its vector's size, and
 * note-on events at given offsets. create clears the output event list, then returns the first
 * failure found. The cases pair inputs that would fail more than one check, which fixes that
 * order: event count before frames, and events scanned by index, with one event's outside-block
 * check before its order check.
 */
#include "daw/plugin_api/plugin_process_request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daw/plugin_api/plugin_error.h"

namespace daw::plugin {
namespace {

using midi::MidiEvent;
using midi::MidiMessage;

ProcessContext context_of(std::uint32_t frames) {
  ProcessContext context;
  context.frame_count = frames;
  return context;
}

AudioBufferView view_of(std::vector<float>& samples, std::uint32_t frames) {
  // Callers pass half the vector's size as frames, so 32 floats give 16 frames and 16 floats give
  // 8.
  return AudioBufferView::create(samples.data(), samples.size(), frames, 2).value();
}

std::vector<MidiEvent> events_at(std::vector<std::uint32_t> offsets) {
  std::vector<MidiEvent> events;
  for (std::uint32_t offset : offsets)
    events.push_back({MidiMessage::note_on(0, 60, 90), offset});
  return events;
}

TEST(PluginProcessRequest, ChecksCountFramesAndEventsInOrder) {
  using E = ProcessRequestError;
  std::vector<float> in16(32), out16(32), in8(16), out8(16);
  struct Case {
    const char* name;
    std::uint32_t frames;
    bool with_input;
    std::vector<float>* input;
    std::vector<float>* output;
    std::vector<MidiEvent> events;
    std::optional<ProcessRequestError> error;
    std::string text;
  };
  // 4096 is the limit named in the TooManyEvents text, so one event more fails.
  std::vector<MidiEvent> too_many(4097, MidiEvent{MidiMessage::note_on(0, 60, 1), 0});
  std::vector<MidiEvent> most(4096, MidiEvent{MidiMessage::note_on(0, 60, 1), 0});
  // An 8-frame buffer mismatches a 16-frame block. An event at offset 16 in that block is already
  // outside, so offsets must stay below frame_count, and equal neighbouring offsets still count as
  // in order.
  const Case cases[] = {
      {"4096 events are accepted", 16, true, &in16, &out16, most, std::nullopt, ""},
      {"4097 events are too many, before any frame check", 16, true, &in8, &out8, too_many,
       E(E::TooManyEvents{4097, 4096}), "TooManyEvents { count: 4097, limit: 4096 }"},
      {"input frames",
       16,
       true,
       &in8,
       &out16,
       {},
       E(E::InputFrameMismatch{16, 8}),
       "InputFrameMismatch { expected: 16, actual: 8 }"},
      {"no input needs no input frames", 16, false, &in8, &out16, {}, std::nullopt, ""},
      {"output frames",
       16,
       true,
       &in16,
       &out8,
       {},
       E(E::OutputFrameMismatch{16, 8}),
       "OutputFrameMismatch { expected: 16, actual: 8 }"},
      {"first event at the frame count", 16, true, &in16, &out16, events_at({16}),
       E(E::EventOutsideBlock{16, 16, 0}),
       "EventOutsideBlock { frame_offset: 16, frame_count: 16, index: 0 }"},
      {"outside the block is checked before order", 16, true, &in16, &out16, events_at({5, 3, 20}),
       E(E::EventOutOfOrder{5, 3, 1}), "EventOutOfOrder { previous: 5, incoming: 3, index: 1 }"},
      {"outside before out of order on one event", 16, true, &in16, &out16, events_at({5, 17}),
       E(E::EventOutsideBlock{17, 16, 1}),
       "EventOutsideBlock { frame_offset: 17, frame_count: 16, index: 1 }"},
      {"equal neighbours are in order", 16, true, &in16, &out16, events_at({0, 4, 4, 15}),
       std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    midi::MidiEventList output_events;
    // A stale event goes in first, so the check after create shows the list is cleared whether or
    // not create fails.
    output_events.push(MidiMessage::note_off(0, 1, 0), 0);
    const ProcessContext context = context_of(c.frames);
    std::optional<AudioBufferView> input;
    // With no input, the input view is absent and its frames are never compared, as the case with
    // the 8-frame input shows.
    if (c.with_input) input = view_of(*c.input, static_cast<std::uint32_t>(c.input->size() / 2));
    auto request = PluginProcessRequest::create(
        context, input, view_of(*c.output, c.output->size() / 2), c.events, output_events);
    EXPECT_TRUE(output_events.empty()) << "the output list is cleared first";
    if (c.error) {
      ASSERT_FALSE(request.has_value());
      EXPECT_EQ(request.error(), *c.error);
      EXPECT_EQ(to_string(request.error()), c.text);
    } else {
      ASSERT_TRUE(request.has_value());
      EXPECT_EQ(request->frames(), c.frames);
      EXPECT_EQ(request->events().size(), c.events.size());
    }
  }
}

TEST(PluginProcessRequest, OutputEventsStayInsideTheBlockAndAreMasked) {
  std::vector<float> out(16);
  midi::MidiEventList output_events;
  const ProcessContext context = context_of(8);
  auto request =
      PluginProcessRequest::create(context, std::nullopt, view_of(out, 8), {}, output_events);
  ASSERT_TRUE(request.has_value());
  // An offset equal to the frame count falls outside the block, so the push is refused.
  EXPECT_EQ(request->push_output_event({MidiMessage::note_on(0, 60, 100), 8}),
            midi::MidiListPush::Refused);
  // Offset 7 is the last frame of an 8-frame block; the note 0xBC and velocity 0xFF are stored
  // masked to seven bits, as 0x3C and 0x7F.
  EXPECT_EQ(request->push_output_event({MidiMessage::note_on(0, 0xBC, 0xFF), 7}),
            midi::MidiListPush::Accepted);
  ASSERT_EQ(output_events.size(), 1u);
  EXPECT_EQ(output_events.events()[0].message, MidiMessage::note_on(0, 0x3C, 0x7F));
}

TEST(PluginError, DisplaysKindNameThenMessage) {
  EXPECT_EQ((PluginError{"bad chunk", PluginErrorKind::StateFailed}).to_string(),
            "StateFailed: bad chunk");
  const std::pair<PluginErrorKind, const char*> names[] = {
      {PluginErrorKind::NotFound, "NotFound"},
      {PluginErrorKind::Unsupported, "Unsupported"},
      {PluginErrorKind::InvalidIdentifier, "InvalidIdentifier"},
      {PluginErrorKind::ScanFailed, "ScanFailed"},
      {PluginErrorKind::FactoryFailed, "FactoryFailed"},
      {PluginErrorKind::ClassIdMismatch, "ClassIdMismatch"},
      {PluginErrorKind::InstantiateFailed, "InstantiateFailed"},
      {PluginErrorKind::ActivateFailed, "ActivateFailed"},
      {PluginErrorKind::DeactivateFailed, "DeactivateFailed"},
      {PluginErrorKind::StateFailed, "StateFailed"},
      {PluginErrorKind::ViewFailed, "ViewFailed"},
      {PluginErrorKind::DestroyFailed, "DestroyFailed"},
      {PluginErrorKind::Io, "Io"},
      {PluginErrorKind::Other, "Other"},
  };
  for (std::size_t i = 0; i < std::size(names); ++i) {
    // Each kind's underlying value must equal its place in the list, so the enum runs from
    // NotFound at 0 to Other at 13.
    EXPECT_EQ(static_cast<std::size_t>(names[i].first), i);
    EXPECT_EQ(plugin_error_kind_name(names[i].first), names[i].second);
  }
}

}  // namespace
}  // namespace daw::plugin
