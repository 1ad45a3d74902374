#include "korvanel/playback/midi_events.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>

#include "compiled_events_unsorted.h"
#include "controller_points.h"
#include "keyed_stable_sort.h"
#include "korvanel/project/arrangement.h"
#include "playing_tracks.h"

namespace korvanel::playback {

namespace {

using daw::scheduler::kind_rank;
using daw::scheduler::kMidiChannelAftertouchStatus;
using daw::scheduler::kMidiControlChangeStatus;
using daw::scheduler::kMidiNoteOffStatus;
using daw::scheduler::kMidiNoteOnStatus;
using daw::scheduler::kMidiPitchBendStatus;
using project::AutomationClip;
using project::MidiClip;
using project::MidiTrack;
using project::SharedRecord;

bool is_port_note(const CompiledEvent& event) {
  return event.target.is<EventTarget::Port>() &&
         (event.kind == EventKind::NoteOn || event.kind == EventKind::NoteOff);
}

// A note event of a MIDI track as its raw message; the texts are moved out of the event.
RuntimeMidiEvent port_note_message(CompiledEvent& event) {
  auto& target = std::get<EventTarget::Port>(event.target.value);
  const bool note_on = event.kind == EventKind::NoteOn;
  const std::uint8_t status =
      (note_on ? kMidiNoteOnStatus : kMidiNoteOffStatus) | (target.channel & 0x0F);
  return RuntimeMidiEvent{std::move(target.port),
                          std::move(event.clip_id),
                          event.time,
                          status,
                          event.data1,
                          note_on ? event.data2 : std::uint8_t{0},
                          3};
}

// Keeps the note messages of MIDI tracks as they are compiled.
struct PortNoteMessages final : CompiledEventSink {
  void reserve(std::size_t count) override { messages.reserve(count); }
  void add(CompiledEvent event) override {
    if (is_port_note(event)) messages.push_back(port_note_message(event));
  }
  std::vector<RuntimeMidiEvent> messages;
};

// Converts the compiled events to samples as they come and sorts them at the end.
class ScheduleBuilder final : public CompiledEventSink {
 public:
  ScheduleBuilder(const daw::TempoMap& tempo_map, std::uint32_t sample_rate)
      : tempo_map_(tempo_map), sample_rate_(sample_rate) {}

  void reserve(std::size_t count) override {
    events_.reserve(count);
    keys_.reserve(count);
  }

  void add(CompiledEvent event) override {
    std::uint64_t sample = tempo_map_.quarters_to_samples(event.time, sample_rate_);
    // A note-off comes right after its own note-on. One that rounds onto or before the
    // note-on's sample would sort first and leave the note hanging; it goes one sample after.
    if (event.kind == EventKind::NoteOff && previous_kind_ == EventKind::NoteOn) {
      const std::uint64_t on_sample = events_.back().time;
      if (sample <= on_sample && on_sample != std::numeric_limits<std::uint64_t>::max()) {
        sample = on_sample + 1;
      }
    }
    previous_kind_ = event.kind;
    keys_.push_back(Key{sample, event.time, events_.size(), kind_rank(event.kind)});
    events_.push_back(ScheduledEvent{std::move(event.clip_id), std::move(event.target), sample,
                                     event.kind, event.channel, event.data1, event.data2, 0});
  }

  // Sorting by sample after sorting by quarters orders events that share a sample and a kind
  // rank by their quarters; one sort on all three keys gives the same order.
  std::vector<ScheduledEvent> sorted() && {
    keyed_stable_sort(std::span<ScheduledEvent>(events_), keys_, [](const Key& a, const Key& b) {
      if (a.sample != b.sample) return a.sample < b.sample;
      if (a.rank != b.rank) return a.rank < b.rank;
      return a.time < b.time;
    });
    return std::move(events_);
  }

 private:
  struct Key {
    std::uint64_t sample;
    double time;
    std::size_t index;
    std::uint8_t rank;
  };

  const daw::TempoMap& tempo_map_;
  std::uint32_t sample_rate_;
  std::vector<ScheduledEvent> events_;
  std::vector<Key> keys_;
  EventKind previous_kind_ = EventKind::ControlChange;
};

RuntimeMidiEvent lane_message(const std::optional<std::string>& port, const MidiClip& clip,
                              double time, const project::ClipCcLane& lane, std::uint8_t channel,
                              std::uint16_t value) {
  RuntimeMidiEvent event{port, clip.id, time, 0, 0, 0, 3};
  switch (lane.message_type) {
    case CcMessageType::PitchBend:
      // Two 7-bit halves, least significant first, as on the wire.
      event.status = kMidiPitchBendStatus | channel;
      event.data1 = static_cast<std::uint8_t>(value & 0x7F);
      event.data2 = static_cast<std::uint8_t>(value >> 7);
      break;
    case CcMessageType::ChannelAftertouch:
      event.status = kMidiChannelAftertouchStatus | channel;
      event.data1 = static_cast<std::uint8_t>(value & 0x7F);
      event.length = 2;
      break;
    case CcMessageType::Cc:
    default:
      event.status = kMidiControlChangeStatus | channel;
      event.data1 = lane.cc_number & 0x7F;
      event.data2 = static_cast<std::uint8_t>(value & 0x7F);
      break;
  }
  return event;
}

// The clip-lane controllers and controller automation of one MIDI track. Where an automation
// clip owns a controller on a channel, the lanes' control changes of that controller on that
// channel inside its range are dropped.
void append_track_controllers(const project::Arrangement& arrangement, const MidiTrack& track,
                              std::vector<RuntimeMidiEvent>& out) {
  std::optional<std::string> port;
  if (track.midi_output.has_value() && !track.midi_output->empty()) port = track.midi_output;
  const std::uint8_t channel = track.midi_channel & 0x0F;

  std::vector<CcCurvePoint> points;
  const std::size_t lanes_begin = out.size();
  for (const SharedRecord<MidiClip>& shared_clip :
       project::track_midi_clips(arrangement, track.id)) {
    const MidiClip& clip = *shared_clip;
    if (project::is_take(clip)) continue;
    const double clip_end = clip.start_beat + clip.length_beats;
    for (const project::ClipCcLane& lane : project::playback_cc_lanes(clip)) {
      clip_lane_points(clip, lane, points);
      if (points.empty()) continue;
      sample_lane_values(points, lane.message_type, [&](double beat, std::uint16_t value) {
        out.push_back(lane_message(port, clip, clip_event_time(clip.start_beat, beat, clip_end),
                                   lane, channel, value));
      });
    }
  }

  const std::vector<const AutomationClip*> automation =
      project::track_midi_cc_automation_clips(arrangement, track.id);
  if (automation.empty()) return;
  const std::vector<CcOverrideRange> ranges = cc_override_ranges(automation, channel);
  const auto overridden =
      std::remove_if(out.begin() + static_cast<std::ptrdiff_t>(lanes_begin), out.end(),
                     [&](const RuntimeMidiEvent& event) {
                       return event.status_class() == kMidiControlChangeStatus &&
                              cc_overridden(ranges, event.data1, event.channel(), event.time);
                     });
  out.erase(overridden, out.end());

  std::vector<const project::AutomationPoint*> scratch;
  for (std::size_t i = 0; i < automation.size(); ++i) {
    const AutomationClip& clip = *automation[i];
    automation_clip_points(clip, scratch, points);
    if (points.empty()) continue;
    const double clip_end = clip.start_beat + clip.length_beats;
    const std::uint8_t status = kMidiControlChangeStatus | ranges[i].channel;
    sample_automation_values(points, [&](double beat, std::uint8_t value) {
      out.push_back(RuntimeMidiEvent{
          port, std::nullopt, clip_event_time(clip.start_beat, beat, clip_end), status,
          ranges[i].cc_number, static_cast<std::uint8_t>(value & 0x7F), 3});
    });
  }
}

}  // namespace

std::vector<ScheduledEvent> compile_scheduled_events(const ProjectPlaybackView& view,
                                                     const daw::TempoMap& tempo_map,
                                                     std::uint32_t sample_rate,
                                                     const InstrumentTable& instruments) {
  ScheduleBuilder schedule(tempo_map, sample_rate);
  compile_project_playback_unsorted(view, instruments, standard_note_source(), schedule);
  return std::move(schedule).sorted();
}

std::vector<RuntimeMidiEvent> to_runtime_midi_events(std::vector<CompiledEvent> events) {
  std::vector<RuntimeMidiEvent> out;
  out.reserve(static_cast<std::size_t>(std::count_if(events.begin(), events.end(), is_port_note)));
  for (CompiledEvent& event : events) {
    if (is_port_note(event)) out.push_back(port_note_message(event));
  }
  return out;
}

std::vector<RuntimeMidiEvent> compile_project_for_runtime(const ProjectPlaybackView& view,
                                                          NoteSource note_source) {
  // Without instruments only MIDI tracks play, and only their notes.
  const InstrumentTable no_instruments;
  PortNoteMessages notes;
  compile_project_playback_unsorted(view, no_instruments, note_source, notes);
  std::vector<RuntimeMidiEvent> out = std::move(notes.messages);

  if (const project::Arrangement* arrangement =
          project::find_active_arrangement(view.arrangements, view.active_arrangement_id)) {
    const bool any_solo = any_track_solo(view.tracks);
    for (const project::Track& track : view.tracks) {
      const auto* midi = std::get_if<MidiTrack>(&track);
      if (midi == nullptr || !track_plays(midi->mute, midi->solo, any_solo) ||
          midi->midi_output == kMidiOutputOff) {
        continue;
      }
      append_track_controllers(*arrangement, *midi, out);
    }
  }

  // The notes are sorted together with the controllers: sorting the notes first (by time,
  // note-offs first) and then everything (by time and status class) gives the same order.
  struct Key {
    double time;
    std::size_t index;
    std::uint8_t status_class;
  };
  std::vector<Key> keys;
  keys.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    keys.push_back(Key{out[i].time, i, out[i].status_class()});
  }
  // Times that do not compare (NaN) count as equal, as in runtime_midi_event_before.
  keyed_stable_sort(std::span<RuntimeMidiEvent>(out), keys, [](const Key& a, const Key& b) {
    if (a.time < b.time) return true;
    if (b.time < a.time) return false;
    return a.status_class < b.status_class;
  });
  return out;
}

}  // namespace korvanel::playback
