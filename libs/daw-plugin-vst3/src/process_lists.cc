/*
 * Adapts host-side lists to the VST3 process-call interfaces and turns plug-in output events into
 * MIDI messages. ParamValueQueue keeps each parameter's points sorted by sample offset in fixed
 * storage. InputParameterChanges shows the plug-in only the first used queues, while the Discarded
 * types accept output parameter changes and keep nothing. The input and output event lists reserve
 * kEventListRoom slots up front and never grow past them, counting overflow in atomic counters
 * instead. vst3_process_event_convert checks an event against the block length and event-bus count
 * before mapping it, and classify_output_event reuses it to rank events when the output list is
 * full.
 */
#include "daw/plugin_vst3/process_lists.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "null_out_param.h"

namespace daw::vst3 {

namespace {

// Shared by both event lists. It copies the whole Event out by value, and returns kInvalidArgument
// for a null destination or an index outside 0..size-1 instead of reading past the span.
tresult copy_event(std::span<const Event> events, int32 index, Event* e) {
  if (is_null(e) || index < 0 || static_cast<std::size_t>(index) >= events.size()) {
    return kInvalidArgument;
  }
  std::memcpy(e, &events[static_cast<std::size_t>(index)], sizeof(Event));
  return kResultOk;
}

// Outcome helpers with an empty message: Invalid marks an event that fails a range check, Unknown
// one whose type or controller number has no mapping here.
constexpr ConvertedEvent invalid() {
  return {EventConversion::Invalid, {}};
}
constexpr ConvertedEvent unknown() {
  return {EventConversion::Unknown, {}};
}

// A 0..1 value as a MIDI data byte; none when not finite or outside the range.
bool unit_to_byte(float value, std::uint8_t& byte) {
  if (!std::isfinite(value) || value < 0.0f || value > 1.0f) return false;
  // Rounds to nearest: 0.5 * 127 = 63.5 gives 64, 1.0 gives 127 and 0.0 gives 0, so the whole 0..1
  // range lands in 0..127.
  byte = static_cast<std::uint8_t>(std::lround(static_cast<double>(value) * 127.0));
  return true;
}

// A note-style event is usable only with a channel 0..15, a pitch 0..127 and a value that
// unit_to_byte accepts; the byte is written only when all three checks pass.
bool note_fields(int16 channel, int16 pitch, float value, std::uint8_t& byte) {
  return channel >= 0 && channel < 16 && pitch >= 0 && pitch <= 127 && unit_to_byte(value, byte);
}

// Controller numbers below 128 are ordinary control changes; higher ones name aftertouch, pitch
// bend, program change and poly pressure, each checked for 7-bit data bytes before conversion.
ConvertedEvent convert_legacy_cc(const LegacyMIDICCOutEvent& cc, std::uint32_t frame) {
  // The interface declares the bytes as plain char; what counts is their unsigned value.
  const auto channel = static_cast<std::uint8_t>(cc.channel);
  const auto value = static_cast<std::uint8_t>(cc.value);
  const auto value2 = static_cast<std::uint8_t>(cc.value2);
  if (channel > 15) return invalid();
  using midi::MidiMessage;
  const auto make = [&](MidiMessage message) {
    return ConvertedEvent{EventConversion::Converted, {message, frame}};
  };
  if (cc.controlNumber < 128) {
    if (value >= 128) return invalid();
    return make(MidiMessage::control_change(channel, cc.controlNumber, value));
  }
  switch (cc.controlNumber) {
    case kAfterTouch:
      if (value >= 128) return invalid();
      return make(MidiMessage::channel_pressure(channel, value));
    case kPitchBend:
      if (value >= 128 || value2 >= 128) return invalid();
      // Pitch bend joins two 7-bit bytes with value2 as the high part: value 0 and value2 64 give
      // 64 * 128 + 0 = 8192, the centre of 0..16383.
      return make(
          MidiMessage::pitch_bend(channel, static_cast<std::uint16_t>(value2 * 128 + value)));
    case kCtrlProgramChange:
      if (value >= 128) return invalid();
      return make(MidiMessage::program_change(channel, value));
    case kCtrlPolyPressure:
      if (value >= 128 || value2 >= 128) return invalid();
      return make(MidiMessage::poly_pressure(channel, value, value2));
    // Any other controller number above 127 is reported as Unknown rather than Invalid.
    default:
      return unknown();
  }
}

}  // namespace

// Inserts a point keeping offsets ascending, like one step of insertion sort: with offsets 0 and
// 64 stored, adding 32 shifts 64 right and yields 0, 32, 64. A point whose offset equals a stored
// one goes after it, since only strictly larger offsets are shifted.
void ParamValueQueue::add(ParamValue value, int32 sample_offset) {
  // When the fixed storage is full, the new point can only overwrite the last one, and only if it
  // is not earlier; an earlier point is dropped.
  if (count_ == points_.size()) {
    if (sample_offset >= points_[count_ - 1].offset) points_[count_ - 1] = {sample_offset, value};
    return;
  }
  std::size_t at = count_;
  for (; at > 0 && points_[at - 1].offset > sample_offset; --at)
    points_[at] = points_[at - 1];
  points_[at] = {sample_offset, value};
  ++count_;
}

tresult ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) noexcept {
  if (index < 0 || static_cast<std::size_t>(index) >= count_) return kInvalidArgument;
  const Point& point = points_[static_cast<std::size_t>(index)];
  // The out-parameters arrive as references through the interface, so each is checked with is_null
  // and written only when present.
  if (!is_null(&sampleOffset)) sampleOffset = point.offset;
  if (!is_null(&value)) value = point.value;
  return kResultOk;
}

// All queues are allocated here; set_used later picks how many of them the plug-in sees.
InputParameterChanges::InputParameterChanges(std::size_t queue_count) {
  queues_.reserve(queue_count);
  for (std::size_t i = 0; i < queue_count; ++i)
    queues_.push_back(make_host_object<ParamValueQueue>());
}

void InputParameterChanges::set_used(std::size_t used) {
  // Clamps to the allocated queues and to what int32 can hold: asking for 10 with 8 queues exposes
  // 8.
  used_ = static_cast<int32>(std::min({used, queues_.size(), std::size_t{INT32_MAX}}));
}

IParamValueQueue* InputParameterChanges::getParameterData(int32 index) noexcept {
  // Indices at or past used_ yield nullptr even when more queues exist, so queues beyond the used
  // count stay hidden.
  if (index < 0 || index >= used_) return nullptr;
  return queues_[static_cast<std::size_t>(index)].get();
}

// Output points are accepted and thrown away; reporting index 0 with kResultOk lets the plug-in
// see success.
tresult DiscardedParamValueQueue::addPoint(int32, ParamValue, int32& index) noexcept {
  if (!is_null(&index)) index = 0;
  return kResultOk;
}

DiscardedParameterChanges::DiscardedParameterChanges()
    : queue_(make_host_object<DiscardedParamValueQueue>()) {}

// Every parameter ID gets the same discarding queue and index 0; the ID itself is unused.
IParamValueQueue* DiscardedParameterChanges::addParameterData(const ParamID& id,
                                                              int32& index) noexcept {
  static_cast<void>(id);
  if (!is_null(&index)) index = 0;
  return queue_.get();
}

InputEventList::InputEventList() {
  events_.reserve(kEventListRoom);
}

bool InputEventList::push(const Event& event) {
  // The vector was reserved to kEventListRoom, so stopping here keeps push_back within capacity
  // and free of reallocation; extra events are counted, not stored.
  if (events_.size() >= kEventListRoom) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  events_.push_back(event);
  return true;
}

tresult InputEventList::getEvent(int32 index, Event& e) noexcept {
  return copy_event(events_, index, &e);
}

tresult InputEventList::addEvent(Event& e) noexcept {
  // The host fills this list with push; a plug-in adding to its input list gets kNotImplemented,
  // or kInvalidArgument for a null event.
  return is_null(&e) ? kInvalidArgument : kNotImplemented;
}

ConvertedEvent vst3_process_event_convert(const Event& event, std::uint32_t block_frames,
                                          int32 event_output_buses) {
  // An event must fall inside the current block and name an existing event output bus: offset 512
  // in a 512-frame block is already rejected.
  if (event.sampleOffset < 0 || static_cast<std::uint32_t>(event.sampleOffset) >= block_frames ||
      event.busIndex < 0 || event.busIndex >= event_output_buses) {
    return invalid();
  }
  const auto frame = static_cast<std::uint32_t>(event.sampleOffset);
  using midi::MidiMessage;
  std::uint8_t byte = 0;
  switch (event.type) {
    case Event::kNoteOnEvent: {
      const NoteOnEvent& e = event.noteOn;
      if (!note_fields(e.channel, e.pitch, e.velocity, byte)) return invalid();
      return {EventConversion::Converted,
              {MidiMessage::note_on(std::uint8_t(e.channel), std::uint8_t(e.pitch), byte), frame}};
    }
    case Event::kNoteOffEvent: {
      const NoteOffEvent& e = event.noteOff;
      if (!note_fields(e.channel, e.pitch, e.velocity, byte)) return invalid();
      return {EventConversion::Converted,
              {MidiMessage::note_off(std::uint8_t(e.channel), std::uint8_t(e.pitch), byte), frame}};
    }
    case Event::kPolyPressureEvent: {
      const PolyPressureEvent& e = event.polyPressure;
      if (!note_fields(e.channel, e.pitch, e.pressure, byte)) return invalid();
      return {EventConversion::Converted,
              {MidiMessage::poly_pressure(std::uint8_t(e.channel), std::uint8_t(e.pitch), byte),
               frame}};
    }
    case Event::kLegacyMIDICCOutEvent:
      return convert_legacy_cc(event.midiCCOut, frame);
    // Every other event type comes back as Unknown.
    default:
      return unknown();
  }
}

OutputEventClass classify_output_event(const Event& event, std::uint32_t block_frames,
                                       int32 event_output_buses) {
  const ConvertedEvent converted =
      vst3_process_event_convert(event, block_frames, event_output_buses);
  // Events that fail conversion count as Ordinary, so they are the first chosen as victims when
  // the list is full.
  if (converted.outcome != EventConversion::Converted) return OutputEventClass::Ordinary;
  // The converted message's priority picks the class: 3 is Release, 2 is Sustain, anything else
  // Ordinary.
  switch (converted.event.priority()) {
    case 3:
      return OutputEventClass::Release;
    case 2:
      return OutputEventClass::Sustain;
    default:
      return OutputEventClass::Ordinary;
  }
}

OutputEventList::OutputEventList() {
  events_.reserve(kEventListRoom);
}

tresult OutputEventList::getEvent(int32 index, Event& e) noexcept {
  return copy_event(events_, index, &e);
}

// Below kEventListRoom an event is simply appended. When the list is full, the incoming event's
// class decides: an Ordinary one is dropped and counted as raw overflow, and a Release replaces
// the newest Ordinary event or, failing that, the newest Sustain. A Sustain replaces only the
// newest Ordinary, and a replaced event is removed with the new one appended at the end.
tresult OutputEventList::addEvent(Event& e) noexcept {
  if (is_null(&e)) return kInvalidArgument;
  if (events_.size() < kEventListRoom) {
    events_.push_back(e);
    return kResultOk;
  }
  const auto class_of = [&](const Event& event) {
    return classify_output_event(event, block_frames_, event_output_buses_);
  };
  const auto newest = [&](OutputEventClass wanted) {
    const auto found = std::find_if(events_.rbegin(), events_.rend(), [&](const Event& stored) {
      return class_of(stored) == wanted;
    });
    // Converts the reverse iterator back to the element it points at; no match maps to end(),
    // which the caller treats as no victim.
    return found == events_.rend() ? events_.end() : std::prev(found.base());
  };
  auto victim = events_.end();
  switch (class_of(e)) {
    case OutputEventClass::Ordinary:
      break;
    case OutputEventClass::Release:
      victim = newest(OutputEventClass::Ordinary);
      if (victim == events_.end()) victim = newest(OutputEventClass::Sustain);
      break;
    case OutputEventClass::Sustain:
      victim = newest(OutputEventClass::Ordinary);
      break;
  }
  if (victim == events_.end()) {
    raw_overflow_.fetch_add(1, std::memory_order_relaxed);
    return kResultFalse;
  }
  // Within the reserved room: erase shifts, push_back reuses the freed slot.
  events_.erase(victim);
  events_.push_back(e);
  raw_replacement_.fetch_add(1, std::memory_order_relaxed);
  return kResultOk;
}

OutputEventCounters OutputEventList::take_counters() {
  // Each counter is read and reset in one atomic exchange, so a count added concurrently lands
  // either in this snapshot or the next one.
  constexpr auto take = [](std::atomic<std::uint64_t>& counter) {
    return counter.exchange(0, std::memory_order_acq_rel);
  };
  return {take(raw_overflow_), take(raw_replacement_), take(unknown_), take(invalid_),
          take(neutral_overflow_)};
}

}  // namespace daw::vst3
