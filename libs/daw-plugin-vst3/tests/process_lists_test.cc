// Parameter changes and event lists as a plug-in's process call uses them, the conversion
// of emitted events and the policy of a full output list.

#include "daw/plugin_vst3/process_lists.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "realtime_guard.h"

namespace daw::vst3 {
namespace {

// A plug-in can hand the host a null "reference" through the C interface; the tests make one
// the same way, out of the compiler's and the null-reference check's sight.
template <typename T>
__attribute__((no_sanitize("null"))) T& null_reference() {
  // volatile hides the null from the optimiser, so the dereference really produces a null
  // reference.
  T* volatile pointer = nullptr;
  return *pointer;
}

using midi::MidiEvent;
using midi::MidiMessage;

// NoteOnEvent fields in order: channel, pitch, tuning, velocity, length, noteId; a noteId of -1
// means none.
Event note_on(int16 channel, int16 pitch, float velocity, int32 offset = 0, int32 bus = 0) {
  Event e{};
  e.busIndex = bus;
  e.sampleOffset = offset;
  e.type = Event::kNoteOnEvent;
  e.noteOn = {channel, pitch, 0.0f, velocity, 0, -1};
  return e;
}

// NoteOffEvent fields in order: channel, pitch, velocity, noteId, tuning.
Event note_off(int16 channel, int16 pitch, float velocity, int32 offset = 0) {
  Event e{};
  e.sampleOffset = offset;
  e.type = Event::kNoteOffEvent;
  e.noteOff = {channel, pitch, velocity, -1, 0.0f};
  return e;
}

Event poly_pressure(int16 channel, int16 pitch, float pressure) {
  Event e{};
  e.type = Event::kPolyPressureEvent;
  e.polyPressure = {channel, pitch, pressure, -1};
  return e;
}

// The int8 casts wrap values above 127 to negative numbers, so 128, 200 and 255 reach the
// converter as out-of-range values.
Event legacy_cc(int control, int channel, int value, int value2 = 0, int32 offset = 0) {
  Event e{};
  e.sampleOffset = offset;
  e.type = Event::kLegacyMIDICCOutEvent;
  e.midiCCOut = {static_cast<uint8>(control), static_cast<int8>(channel), static_cast<int8>(value),
                 static_cast<int8>(value2)};
  return e;
}

// Every other field is zero, so the event sits at offset 0 on bus 0.
Event of_type(uint16 type) {
  Event e{};
  e.type = type;
  return e;
}

// The expected result of a successful conversion, at the given frame.
ConvertedEvent converted(MidiMessage message, std::uint32_t frame = 0) {
  return {EventConversion::Converted, MidiEvent{message, frame}};
}
// Invalid and Unknown results carry a default-constructed event.
const ConvertedEvent kInvalid{EventConversion::Invalid, {}};
const ConvertedEvent kUnknown{EventConversion::Unknown, {}};

// Each case converts with a 64-frame block and one event bus. Velocities scale by 127 and round:
// 0.5 gives 63.5, which becomes 64, and 0.25 gives 31.75, which becomes 32. An offset of 64 lies
// past the last frame, 63. Pitch bend joins value2 as the high 7 bits and value as the low 7 bits:
// 0x40 * 128 + 0x05 = 8197.
TEST(ProcessEventConvert, Table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string name;
    Event event;
    ConvertedEvent expected;
  };
  const std::vector<Case> cases = {
      {"note on", note_on(3, 60, 1.0f, 17), converted(MidiMessage::note_on(3, 60, 127), 17)},
      {"note on rounds", note_on(0, 60, 0.5f), converted(MidiMessage::note_on(0, 60, 64))},
      {"note on velocity 0", note_on(0, 60, 0.0f), converted(MidiMessage::note_on(0, 60, 0))},
      {"note on channel 16", note_on(16, 60, 1.0f), kInvalid},
      {"note on channel -1", note_on(-1, 60, 1.0f), kInvalid},
      {"note on pitch 128", note_on(0, 128, 1.0f), kInvalid},
      {"note on velocity above 1", note_on(0, 60, 1.01f), kInvalid},
      {"note on velocity NaN", note_on(0, 60, nan), kInvalid},
      {"note on offset at the block end", note_on(0, 60, 1.0f, 64), kInvalid},
      {"note on offset negative", note_on(0, 60, 1.0f, -1), kInvalid},
      {"note on bus 1 of 1", note_on(0, 60, 1.0f, 0, 1), kInvalid},
      {"note off", note_off(15, 0, 0.25f, 63), converted(MidiMessage::note_off(15, 0, 32), 63)},
      {"note off velocity negative", note_off(0, 1, -0.1f), kInvalid},
      {"poly pressure", poly_pressure(2, 64, 1.0f),
       converted(MidiMessage::poly_pressure(2, 64, 127))},
      {"poly pressure infinite", poly_pressure(2, 64, INFINITY), kInvalid},
      {"cc", legacy_cc(7, 1, 100), converted(MidiMessage::control_change(1, 7, 100))},
      {"cc value 128", legacy_cc(7, 1, 128), kInvalid},
      {"cc channel 16", legacy_cc(7, 16, 1), kInvalid},
      {"aftertouch", legacy_cc(kAfterTouch, 0, 90),
       converted(MidiMessage::channel_pressure(0, 90))},
      {"aftertouch value 200", legacy_cc(kAfterTouch, 0, 200), kInvalid},
      {"pitch bend", legacy_cc(kPitchBend, 4, 0x05, 0x40),
       converted(MidiMessage::pitch_bend(4, 0x40 * 128 + 0x05))},
      {"pitch bend value2 128", legacy_cc(kPitchBend, 4, 0, 128), kInvalid},
      {"program change", legacy_cc(kCtrlProgramChange, 9, 12),
       converted(MidiMessage::program_change(9, 12))},
      {"program change 255", legacy_cc(kCtrlProgramChange, 9, 255), kInvalid},
      {"poly pressure cc", legacy_cc(kCtrlPolyPressure, 1, 60, 33),
       converted(MidiMessage::poly_pressure(1, 60, 33))},
      {"poly pressure cc value 128", legacy_cc(kCtrlPolyPressure, 1, 128, 0), kInvalid},
      {"quarter frame", legacy_cc(kCtrlQuarterFrame, 0, 1), kUnknown},
      {"data event", of_type(Event::kDataEvent), kUnknown},
      {"note expression", of_type(Event::kNoteExpressionValueEvent), kUnknown},
      {"chord", of_type(Event::kChordEvent), kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vst3_process_event_convert(c.event, 64, 1), c.expected);
  }
  // Invalid placement wins over an unknown type.
  Event far = of_type(Event::kChordEvent);
  // An offset at the block end makes even an unknown type Invalid, so placement is checked first.
  far.sampleOffset = 64;
  EXPECT_EQ(vst3_process_event_convert(far, 64, 1), kInvalid);
  // With two event buses, bus 1 is valid.
  EXPECT_EQ(vst3_process_event_convert(note_on(0, 60, 1.0f, 0, 1), 64, 2),
            converted(MidiMessage::note_on(0, 60, 127)));
}

// Classified with a 1-frame block and one bus. A note on whose velocity rounds to 0 (0.003 × 127 ≈
// 0.38) counts as a release. CC 120 and 123 are releases, and CC 64 is sustain. An event that
// fails conversion is ordinary, even a note off; with one frame, offset 1 already fails.
TEST(OutputEventClass, Table) {
  struct Case {
    std::string name;
    Event event;
    OutputEventClass expected;
  };
  const std::vector<Case> cases = {
      {"note off", note_off(0, 60, 0.0f), OutputEventClass::Release},
      {"note on velocity 0", note_on(0, 60, 0.0f), OutputEventClass::Release},
      {"note on velocity rounding to 0", note_on(0, 60, 0.003f), OutputEventClass::Release},
      {"note on", note_on(0, 60, 0.5f), OutputEventClass::Ordinary},
      {"all sound off", legacy_cc(120, 0, 0), OutputEventClass::Release},
      {"all notes off", legacy_cc(123, 0, 0), OutputEventClass::Release},
      {"sustain", legacy_cc(64, 0, 127), OutputEventClass::Sustain},
      {"other cc", legacy_cc(1, 0, 1), OutputEventClass::Ordinary},
      {"invalid note off", note_off(0, 60, 2.0f), OutputEventClass::Ordinary},
      {"unknown", of_type(Event::kDataEvent), OutputEventClass::Ordinary},
      {"note off outside the block", note_off(0, 60, 0.0f, 1), OutputEventClass::Ordinary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_output_event(c.event, 1, 1), c.expected);
  }
}

// A full list of 4096 events, made through the interface.
Vst3Ptr<OutputEventList> full_list(const Event& filler) {
  // Filled through addEvent, so the list's own overflow handling is used from the first event.
  Vst3Ptr<OutputEventList> list = make_host_object<OutputEventList>();
  Event copy = filler;
  for (std::size_t i = 0; i < kEventListRoom; ++i) {
    copy.noteOn.noteId = static_cast<int32>(i);  // tells the stored events apart
    EXPECT_EQ(list->addEvent(copy), kResultOk);
  }
  return list;
}

// A full list keeps its count of 4096. A release removes the newest ordinary event and appends
// itself at the end. A new ordinary event is refused. A sustain also displaces the newest ordinary
// event, so the earlier note off moves down one place.
TEST(OutputEventList, FullListReplacesTheNewestOrdinaryEventForReleasesAndSustain) {
  Vst3Ptr<OutputEventList> list = full_list(note_on(0, 60, 1.0f));
  IEventList* plugin = list.get();

  Event off = note_off(0, 60, 0.0f);
  ASSERT_EQ(plugin->addEvent(off), kResultOk);
  ASSERT_EQ(plugin->getEventCount(), 4096);
  Event e{};
  ASSERT_EQ(plugin->getEvent(4095, e), kResultOk);
  EXPECT_EQ(e.type, Event::kNoteOffEvent);
  ASSERT_EQ(plugin->getEvent(4094, e), kResultOk);
  EXPECT_EQ(e.noteOn.noteId, 4094);  // the newest note on (4095) went

  Event on = note_on(0, 61, 1.0f);
  EXPECT_EQ(plugin->addEvent(on), kResultFalse);

  Event sustain = legacy_cc(64, 0, 127);
  ASSERT_EQ(plugin->addEvent(sustain), kResultOk);
  ASSERT_EQ(plugin->getEvent(4095, e), kResultOk);
  EXPECT_EQ(e.type, Event::kLegacyMIDICCOutEvent);
  ASSERT_EQ(plugin->getEvent(4094, e), kResultOk);
  EXPECT_EQ(e.type, Event::kNoteOffEvent);
  ASSERT_EQ(plugin->getEvent(4093, e), kResultOk);
  EXPECT_EQ(e.noteOn.noteId, 4093);

  // In these tests the first counter matches the refused adds and the second matches the
  // displacements. take_counters resets them, as the second call shows.
  EXPECT_EQ(list->take_counters(), (OutputEventCounters{1, 2, 0, 0, 0}));
  EXPECT_EQ(list->take_counters(), OutputEventCounters{});
}

TEST(OutputEventList, ReleaseDisplacesSustainOnlyWhenNoOrdinaryEventIsLeft) {
  // The list holds only sustains, so nothing ordinary is left to displace.
  Vst3Ptr<OutputEventList> list = full_list(legacy_cc(64, 0, 127));
  Event sustain = legacy_cc(64, 0, 0);
  EXPECT_EQ(list->addEvent(sustain), kResultFalse);  // a sustain never displaces a sustain
  Event off = note_off(0, 60, 0.0f);
  EXPECT_EQ(list->addEvent(off), kResultOk);
  EXPECT_EQ(list->events().back().type, Event::kNoteOffEvent);
  EXPECT_EQ(list->take_counters(), (OutputEventCounters{1, 1, 0, 0, 0}));
}

TEST(OutputEventList, ListOfReleasesDropsNewReleases) {
  // In a list full of releases, a new release has nothing it may displace.
  Vst3Ptr<OutputEventList> list = full_list(note_off(0, 60, 0.0f));
  Event off = note_off(0, 61, 0.0f);
  EXPECT_EQ(list->addEvent(off), kResultFalse);
  EXPECT_EQ(list->events().back().noteOff.pitch, 60);
  EXPECT_EQ(list->take_counters(), (OutputEventCounters{1, 0, 0, 0, 0}));
}

TEST(OutputEventList, ClassifiesWithItsBlock) {
  // With a block of 1 frame a note off at offset 5 is invalid, so ordinary: dropped.
  Vst3Ptr<OutputEventList> list = full_list(note_on(0, 60, 1.0f));
  Event late_off = note_off(0, 60, 0.0f, 5);
  EXPECT_EQ(list->addEvent(late_off), kResultFalse);
  // The default block is 1 frame; after widening it to 64, offset 5 is valid, the note off counts
  // as a release, and it displaces an event.
  list->set_block(64, 1);
  EXPECT_EQ(list->addEvent(late_off), kResultOk);
}

TEST(EventLists, ArgumentsAndTheHostsInput) {
  // The host fills the input list with push; the plug-in's addEvent is refused.
  Vst3Ptr<InputEventList> input = make_host_object<InputEventList>();
  IEventList* in = input.get();
  Event e = note_on(0, 60, 1.0f);
  EXPECT_EQ(in->addEvent(e), kNotImplemented);
  EXPECT_EQ(in->addEvent(null_reference<Event>()), kInvalidArgument);
  EXPECT_EQ(in->getEventCount(), 0);
  // push accepts kEventListRoom events, which is 4096 here. The next push fails and is counted by
  // take_dropped.
  for (std::size_t i = 0; i < kEventListRoom; ++i)
    ASSERT_TRUE(input->push(e));
  EXPECT_FALSE(input->push(e));
  EXPECT_EQ(input->take_dropped(), 1u);
  EXPECT_EQ(in->getEventCount(), 4096);
  Event out{};
  // Valid indexes run from 0 to 4095.
  EXPECT_EQ(in->getEvent(4096, out), kInvalidArgument);
  EXPECT_EQ(in->getEvent(-1, out), kInvalidArgument);
  ASSERT_EQ(in->getEvent(4095, out), kResultOk);
  EXPECT_EQ(out.noteOn.pitch, 60);

  Vst3Ptr<OutputEventList> output = make_host_object<OutputEventList>();
  EXPECT_EQ(output->addEvent(null_reference<Event>()), kInvalidArgument);
  // Defaults: a 1-frame block and one event output bus.
  EXPECT_EQ(output->block_frames(), 1u);
  EXPECT_EQ(output->event_output_buses(), 1);
}

TEST(ParameterChanges, UsedQueuesOnlyAndOnePointEach) {
  // The plug-in sees only the queues marked used, each holding a single point.
  Vst3Ptr<InputParameterChanges> changes =
      make_host_object<InputParameterChanges>(3 + kExtraParamQueues);
  IParameterChanges* plugin = changes.get();
  EXPECT_EQ(plugin->getParameterCount(), 0);
  EXPECT_EQ(plugin->getParameterData(0), nullptr);

  changes->set(0, 11, 0.25, 0);
  changes->set(1, 22, 0.75, 31);
  // set_used(2) exposes slots 0 and 1. Slot 2 stays hidden, as the null returned for index 2 below
  // shows.
  changes->set_used(2);
  ASSERT_EQ(plugin->getParameterCount(), 2);
  IParamValueQueue* queue = plugin->getParameterData(1);
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(queue->getParameterId(), 22u);
  EXPECT_EQ(queue->getPointCount(), 1);
  int32 offset = -1;
  ParamValue value = -1;
  ASSERT_EQ(queue->getPoint(0, offset, value), kResultOk);
  EXPECT_EQ(offset, 31);
  EXPECT_EQ(value, 0.75);
  EXPECT_EQ(queue->getPoint(1, offset, value), kInvalidArgument);
  // A null offset reference is tolerated and still reports success.
  EXPECT_EQ(queue->getPoint(0, null_reference<int32>(), value), kResultOk);
  int32 index = 0;
  // Queues are read-only for the plug-in: addPoint and addParameterData are refused.
  EXPECT_EQ(queue->addPoint(0, 0.5, index), kNotImplemented);
  EXPECT_EQ(plugin->getParameterData(2), nullptr);
  EXPECT_EQ(plugin->getParameterData(-1), nullptr);
  ParamID id = 5;
  EXPECT_EQ(plugin->addParameterData(id, index), nullptr);

  // Filled to the limit: the used count never passes the queues there are.
  changes->set_used(changes->capacity() + 10);
  // The capacity is 3 + kExtraParamQueues = 4099, so set_used is clamped there.
  EXPECT_EQ(plugin->getParameterCount(), 4099);
  EXPECT_NE(plugin->getParameterData(4098), nullptr);
  EXPECT_EQ(plugin->getParameterData(4099), nullptr);
}

TEST(ProcessLists, FillingAndReadingIsRealtimeSafe) {
  Vst3Ptr<InputParameterChanges> changes =
      make_host_object<InputParameterChanges>(8 + kExtraParamQueues);
  Vst3Ptr<InputEventList> input = make_host_object<InputEventList>();
  Vst3Ptr<OutputEventList> output = make_host_object<OutputEventList>();
  // A 256-frame block makes every offset i % 256 valid.
  output->set_block(256, 1);
  std::uint64_t sum = 0;
  {
    // The guard's violations are counted over both rounds of filling and reading.
    korvanel::testing::RealtimeGuard guard;
    // A second round reuses the storage filled by the first.
    for (int round = 0; round < 2; ++round) {
      for (std::size_t i = 0; i < changes->capacity(); ++i)
        changes->set(i, ParamID(i), 0.5, 3);
      changes->set_used(changes->capacity());
      IParameterChanges* pc = changes.get();
      for (int32 i = 0; i < pc->getParameterCount(); ++i) {
        int32 offset = 0;
        ParamValue value = 0;
        pc->getParameterData(i)->getPoint(0, offset, value);
        sum += static_cast<std::uint64_t>(offset);
      }

      input->clear();
      output->clear();
      // The loop runs to kEventListRoom inclusive, which pushes one event past the room in both
      // lists.
      for (std::size_t i = 0; i <= kEventListRoom; ++i) {
        input->push(note_on(0, 60, 1.0f, int32(i % 256)));
        Event e = note_on(0, 60, 1.0f, int32(i % 256));
        output->addEvent(e);
      }
      Event off = note_off(0, 60, 0.0f);
      output->addEvent(off);  // replaces: a shift within the list
      Event e{};
      for (int32 i = 0; i < input->getEventCount(); ++i)
        input->getEvent(i, e);
      for (int32 i = 0; i < output->getEventCount(); ++i) {
        output->getEvent(i, e);
        sum += vst3_process_event_convert(e, 256, 1).event.frame_offset;
      }
      // The sum folds in the counters, so the overflow paths are also read under the guard.
      sum += output->take_counters().raw_overflow + input->take_dropped();
    }
    EXPECT_EQ(guard.violations(), 0u);
  }
  // The sum is checked, so the values read under the guard are used.
  EXPECT_GT(sum, 0u);
}

}  // namespace
}  // namespace daw::vst3
