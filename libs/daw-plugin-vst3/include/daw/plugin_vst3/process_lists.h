#pragma once

// The parameter changes and event lists handed to a plug-in's process call. All room is
// reserved when they are built; nothing here allocates, frees or locks afterwards, so the
// audio thread fills and reads them freely.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "daw/midi/midi_message.h"
#include "daw/plugin_vst3/host_object.h"

namespace daw::vst3 {

// Room of each event list, and the queues reserved beyond one per parameter.
inline constexpr std::size_t kEventListRoom = 4096;
inline constexpr std::size_t kExtraParamQueues = 4096;

// Points one parameter queue holds in a block: a parameter automated with several points in
// one block gets each at its own offset.
inline constexpr std::size_t kParamQueuePoints = 16;

// The points of one parameter in a block, in offset order.
class ParamValueQueue final : public HostObject<IParamValueQueue> {
 public:
  // Starts the queue over with one point.
  void set(ParamID id, ParamValue value, int32 sample_offset) {
    id_ = id;
    points_[0] = {sample_offset, value};
    count_ = 1;
  }
  // Puts a point in offset order, after any at the same offset. A full queue keeps the later
  // of its last point and this one, in the last place.
  void add(ParamValue value, int32 sample_offset);

  ParamID getParameterId() noexcept override { return id_; }
  int32 getPointCount() noexcept override { return static_cast<int32>(count_); }
  tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) noexcept override;
  tresult addPoint(int32, ParamValue, int32&) noexcept override { return kNotImplemented; }

 private:
  struct Point {
    int32 offset = 0;
    ParamValue value = 0;
  };
  ParamID id_ = 0;
  std::array<Point, kParamQueuePoints> points_{};
  std::size_t count_ = 0;
};

// The host's input changes: the first `used` queues, which the host sets before each call.
class InputParameterChanges final : public HostObject<IParameterChanges> {
 public:
  explicit InputParameterChanges(std::size_t queue_count);

  std::size_t capacity() const { return queues_.size(); }
  // Queue `index` (below capacity) starts over with one point.
  void set(std::size_t index, ParamID id, ParamValue value, int32 sample_offset) {
    queues_[index]->set(id, value, sample_offset);
  }
  // Another point on queue `index` (below capacity).
  void add(std::size_t index, ParamValue value, int32 sample_offset) {
    queues_[index]->add(value, sample_offset);
  }
  ParamID id_of(std::size_t index) const { return queues_[index]->getParameterId(); }
  // Clamped to the capacity.
  void set_used(std::size_t used);

  int32 getParameterCount() noexcept override { return used_; }
  IParamValueQueue* getParameterData(int32 index) noexcept override;
  // The plug-in cannot add to the host's input.
  IParamValueQueue* addParameterData(const ParamID&, int32&) noexcept override { return nullptr; }

 private:
  std::vector<Vst3Ptr<ParamValueQueue>> queues_;
  int32 used_ = 0;
};

// Where a plug-in may report its own parameter changes (meters, read-only values). They are
// not read back: the list accepts every point and keeps none, without allocating. Handing
// plug-ins no list at all makes common ones complain on every block.
class DiscardedParamValueQueue final : public HostObject<IParamValueQueue> {
 public:
  ParamID getParameterId() noexcept override { return kNoParamId; }
  int32 getPointCount() noexcept override { return 0; }
  tresult getPoint(int32, int32&, ParamValue&) noexcept override { return kInvalidArgument; }
  tresult addPoint(int32, ParamValue, int32& index) noexcept override;
};

class DiscardedParameterChanges final : public HostObject<IParameterChanges> {
 public:
  DiscardedParameterChanges();
  int32 getParameterCount() noexcept override { return 0; }
  IParamValueQueue* getParameterData(int32) noexcept override { return nullptr; }
  IParamValueQueue* addParameterData(const ParamID& id, int32& index) noexcept override;

 private:
  Vst3Ptr<DiscardedParamValueQueue> queue_;
};

class InputEventList final : public HostObject<IEventList> {
 public:
  InputEventList();

  void clear() { events_.clear(); }
  // False, and the event is counted as dropped, when the list is full.
  bool push(const Event& event);
  std::uint64_t take_dropped() { return dropped_.exchange(0, std::memory_order_acq_rel); }

  int32 getEventCount() noexcept override { return static_cast<int32>(events_.size()); }
  tresult getEvent(int32 index, Event& e) noexcept override;
  tresult addEvent(Event& e) noexcept override;

 private:
  std::vector<Event> events_;
  std::atomic<std::uint64_t> dropped_{0};
};

// How one output event converts to a block event.
enum class EventConversion : std::uint8_t { Converted, Unknown, Invalid };

struct ConvertedEvent {
  EventConversion outcome = EventConversion::Invalid;
  midi::MidiEvent event;  // meaningful when Converted
  bool operator==(const ConvertedEvent&) const = default;
};

// One event the plug-in emitted, given the block length and the event output bus count.
ConvertedEvent vst3_process_event_convert(const Event& event, std::uint32_t block_frames,
                                          int32 event_output_buses);

// What a full output list does with a newcomer: releases (note offs, zero-velocity note ons,
// all-sound-off and all-notes-off) and sustain pedal events displace ordinary events.
enum class OutputEventClass : std::uint8_t { Ordinary, Sustain, Release };
OutputEventClass classify_output_event(const Event& event, std::uint32_t block_frames,
                                       int32 event_output_buses);

struct OutputEventCounters {
  std::uint64_t raw_overflow = 0;
  std::uint64_t raw_replacement = 0;
  std::uint64_t unknown = 0;
  std::uint64_t invalid = 0;
  std::uint64_t neutral_overflow = 0;
  bool operator==(const OutputEventCounters&) const = default;
};

class OutputEventList final : public HostObject<IEventList> {
 public:
  OutputEventList();

  void clear() { events_.clear(); }
  void set_block(std::uint32_t block_frames, int32 event_output_buses) {
    block_frames_ = block_frames;
    event_output_buses_ = event_output_buses;
  }
  std::uint32_t block_frames() const { return block_frames_; }
  int32 event_output_buses() const { return event_output_buses_; }
  std::span<const Event> events() const { return events_; }

  // The conversion step counts what it could not pass on.
  void count_unknown() { unknown_.fetch_add(1, std::memory_order_relaxed); }
  void count_invalid() { invalid_.fetch_add(1, std::memory_order_relaxed); }
  void count_neutral_overflow() { neutral_overflow_.fetch_add(1, std::memory_order_relaxed); }
  // Reads and resets every counter.
  OutputEventCounters take_counters();

  int32 getEventCount() noexcept override { return static_cast<int32>(events_.size()); }
  tresult getEvent(int32 index, Event& e) noexcept override;
  tresult addEvent(Event& e) noexcept override;

 private:
  std::vector<Event> events_;
  std::uint32_t block_frames_ = 1;
  int32 event_output_buses_ = 1;
  std::atomic<std::uint64_t> raw_overflow_{0};
  std::atomic<std::uint64_t> raw_replacement_{0};
  std::atomic<std::uint64_t> unknown_{0};
  std::atomic<std::uint64_t> invalid_{0};
  std::atomic<std::uint64_t> neutral_overflow_{0};
};

}  // namespace daw::vst3
