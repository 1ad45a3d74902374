#include "korvanel/playback/note_events.h"

#include <algorithm>
#include <bit>
#include <cmath>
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
using project::AutomationClip;
using project::InstrumentTrack;
using project::MidiClip;
using project::MidiNote;
using project::MidiTrack;
using project::SharedRecord;

NoteSelection select_standard(const void* /*context*/, std::span<const MidiNote> notes,
                              const std::optional<std::vector<MidiNote>>& rendered) {
  return NoteSelection(select_clip_notes(notes, rendered));
}

struct ChordFollowing {
  const daw::ChordTrack& chords;
  std::uint8_t scale_root = 0;
  daw::ChordFollow mode = daw::ChordFollow::off;
};

// The note-on and note-off times of a note that plays; none for a note that does not. A
// note-off that would not come after its note-on (a zero length) moves just after it, so that
// sorting keeps the pair in order and the note can never hang.
std::optional<project::NoteTimes> note_times(const MidiClip& clip, const MidiNote& note) {
  if (!std::isfinite(note.length_beats) || note.length_beats < 0.0) return std::nullopt;
  std::optional<project::NoteTimes> times = project::sounding_note_times(clip, note);
  if (times && !(times->off_beat > times->on_beat) && !std::isnan(times->on_beat)) {
    times->off_beat = std::nextafter(times->on_beat, std::numeric_limits<double>::infinity());
  }
  return times;
}

void append_clip_notes(const MidiClip& clip, std::span<const MidiNote> notes,
                       const EventTarget& target, std::uint8_t channel,
                       const ChordFollowing& following, CompiledEventSink& sink) {
  const bool follows = following.mode != daw::ChordFollow::off && !following.chords.empty();
  const bool lowest_only = following.mode == daw::ChordFollow::bass;
  // Only bass mode needs to know which note is the lowest of its onset.
  std::vector<bool> lowest;
  if (follows && lowest_only) lowest = mark_lowest_note_per_onset(notes, clip.length_beats);

  for (std::size_t i = 0; i < notes.size(); ++i) {
    const MidiNote& note = notes[i];
    const std::optional<project::NoteTimes> times = note_times(clip, note);
    if (!times) continue;
    std::uint8_t pitch = note.pitch;
    if (follows && (!lowest_only || lowest[i])) {
      if (const std::optional<daw::Chord> chord = following.chords.chord_at(times->on_beat)) {
        pitch = daw::map_pitch_to_chord(pitch, following.scale_root, *chord, following.mode);
      }
    }
    sink.add(CompiledEvent{clip.id, target, times->on_beat, EventKind::NoteOn, channel, pitch,
                           note.velocity});
    sink.add(
        CompiledEvent{clip.id, target, times->off_beat, EventKind::NoteOff, channel, pitch, 0});
  }
}

CompiledEvent lane_event(const MidiClip& clip, const EventTarget& target, double time,
                         const project::ClipCcLane& lane, std::uint16_t value) {
  CompiledEvent event{clip.id, target, time, EventKind::ControlChange, 0, 0, 0};
  switch (lane.message_type) {
    case CcMessageType::PitchBend:
      event.kind = EventKind::PitchBend;
      event.data1 = static_cast<std::uint8_t>(value & 0xFF);
      event.data2 = static_cast<std::uint8_t>(value >> 8);
      break;
    case CcMessageType::ChannelAftertouch:
      event.kind = EventKind::ChannelAftertouch;
      event.data1 = static_cast<std::uint8_t>(value & 0x7F);
      break;
    case CcMessageType::Cc:
    default:
      event.data1 = lane.cc_number & 0x7F;
      event.data2 = static_cast<std::uint8_t>(value & 0x7F);
      break;
  }
  return event;
}

// Clip-lane controllers, then controller automation. Where an automation clip owns a
// controller, the lanes' control changes of that controller inside its range are dropped.
void append_instrument_controllers(const project::Arrangement& arrangement,
                                   const InstrumentTrack& track,
                                   std::span<const SharedRecord<MidiClip>> clips,
                                   const EventTarget& target, CompiledEventSink& sink) {
  std::vector<CcCurvePoint> points;
  std::vector<CompiledEvent> lane_events;
  for (const SharedRecord<MidiClip>& shared_clip : clips) {
    const MidiClip& clip = *shared_clip;
    if (project::is_take(clip)) continue;
    const double clip_end = clip.start_beat + clip.length_beats;
    for (const project::ClipCcLane& lane : project::playback_cc_lanes(clip)) {
      clip_lane_points(clip, lane, points);
      if (points.empty()) continue;
      sample_lane_values(points, lane.message_type, [&](double beat, std::uint16_t value) {
        lane_events.push_back(lane_event(
            clip, target, clip_event_time(clip.start_beat, beat, clip_end), lane, value));
      });
    }
  }

  const std::vector<const AutomationClip*> automation =
      project::track_midi_cc_automation_clips(arrangement, track.id);
  const std::vector<CcOverrideRange> ranges = cc_override_ranges(automation, 0);
  for (CompiledEvent& event : lane_events) {
    if (event.kind == EventKind::ControlChange && cc_overridden(ranges, event.data1, event.time)) {
      continue;
    }
    sink.add(std::move(event));
  }

  std::vector<const project::AutomationPoint*> scratch;
  for (const AutomationClip* clip : automation) {
    automation_clip_points(*clip, scratch, points);
    if (points.empty()) continue;
    const double clip_end = clip->start_beat + clip->length_beats;
    const std::uint8_t cc_number = automation_cc_number(*clip);
    sample_automation_values(points, [&](double beat, std::uint8_t value) {
      sink.add(CompiledEvent{
          std::nullopt, target, clip_event_time(clip->start_beat, beat, clip_end),
          EventKind::ControlChange, 0, cc_number, static_cast<std::uint8_t>(value & 0x7F)});
    });
  }
}

struct CompiledEventList final : CompiledEventSink {
  void reserve(std::size_t count) override { events.reserve(count); }
  void add(CompiledEvent event) override { events.push_back(std::move(event)); }
  std::vector<CompiledEvent> events;
};

// Room for every note of the tracks that play (a custom note source may choose otherwise;
// the list then grows as usual).
std::size_t estimated_note_events(const ProjectPlaybackView& view,
                                  const project::Arrangement& arrangement) {
  std::size_t count = 0;
  for (const project::Track& track : view.tracks) {
    if (std::holds_alternative<project::AudioTrack>(track)) continue;
    for (const SharedRecord<MidiClip>& clip :
         project::track_midi_clips(arrangement, project::track_id(track))) {
      count += 2 * project::playback_notes(*clip).size();
    }
  }
  return count;
}

}  // namespace

std::span<const MidiNote> select_clip_notes(std::span<const MidiNote> notes,
                                            const std::optional<std::vector<MidiNote>>& rendered) {
  if (rendered.has_value() && !rendered->empty()) return *rendered;
  return notes;
}

NoteSource standard_note_source() {
  return NoteSource{&select_standard, nullptr};
}

std::vector<bool> mark_lowest_note_per_onset(std::span<const MidiNote> notes, double clip_length) {
  std::vector<bool> flags(notes.size(), false);
  // Open addressing over the start beat's bits; an onset keeps the index of its lowest note.
  constexpr std::size_t kEmpty = std::numeric_limits<std::size_t>::max();
  struct Slot {
    std::uint64_t start_bits = 0;
    std::size_t index = kEmpty;
  };
  std::size_t capacity = 8;
  while (capacity / 2 < notes.size())
    capacity *= 2;
  std::vector<Slot> slots(capacity);
  const std::size_t mask = capacity - 1;

  for (std::size_t i = 0; i < notes.size(); ++i) {
    const MidiNote& note = notes[i];
    if (!(note.start_beat >= 0.0 && note.start_beat < clip_length)) continue;
    // -0.0 and +0.0 are one onset.
    const double start = note.start_beat == 0.0 ? 0.0 : note.start_beat;
    const auto bits = std::bit_cast<std::uint64_t>(start);
    // A multiplicative mix spreads the high bits, where beats differ, over the low ones.
    std::size_t position = static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
    while (slots[position].index != kEmpty && slots[position].start_bits != bits) {
      position = (position + 1) & mask;
    }
    Slot& slot = slots[position];
    if (slot.index == kEmpty) {
      slot = Slot{bits, i};
    } else if (note.pitch < notes[slot.index].pitch) {
      slot.index = i;
    }
  }
  for (const Slot& slot : slots) {
    if (slot.index != kEmpty) flags[slot.index] = true;
  }
  return flags;
}

void compile_project_playback_unsorted(const ProjectPlaybackView& view,
                                       const InstrumentTable& instruments, NoteSource note_source,
                                       CompiledEventSink& sink) {
  const project::Arrangement* arrangement =
      project::find_active_arrangement(view.arrangements, view.active_arrangement_id);
  if (arrangement == nullptr) return;
  if (note_source.select == nullptr) note_source = standard_note_source();
  sink.reserve(estimated_note_events(view, *arrangement));

  const daw::ChordTrack chords = daw::ChordTrack::from_events(
      std::vector<daw::ChordEvent>(view.chord_events.begin(), view.chord_events.end()));
  const bool any_solo = any_track_solo(view.tracks);

  for (const project::Track& track : view.tracks) {
    if (const auto* midi = std::get_if<MidiTrack>(&track)) {
      if (!track_plays(midi->mute, midi->solo, any_solo)) continue;
      if (midi->midi_output == kMidiOutputOff) continue;
      std::optional<std::string> port;
      if (midi->midi_output.has_value() && !midi->midi_output->empty()) port = midi->midi_output;
      const std::uint8_t channel = midi->midi_channel & 0x0F;
      const EventTarget target(EventTarget::Port{midi->id, std::move(port), channel});
      const ChordFollowing following{chords, view.scale_root, midi->chord_follow};
      for (const SharedRecord<MidiClip>& shared_clip :
           project::track_midi_clips(*arrangement, midi->id)) {
        const MidiClip& clip = *shared_clip;
        if (project::is_take(clip)) continue;
        const NoteSelection selection =
            note_source.select(note_source.context, clip.notes, clip.rendered_notes);
        append_clip_notes(clip, selection.notes(), target, channel, following, sink);
      }
    } else if (const auto* instrument_track = std::get_if<InstrumentTrack>(&track)) {
      if (instruments.empty()) continue;
      const auto instrument = instruments.find(instrument_track->id);
      if (instrument == instruments.end()) continue;
      if (!track_plays(instrument_track->mute, instrument_track->solo, any_solo)) continue;
      const EventTarget target(EventTarget::Instrument{instrument_track->id, instrument->second});
      const ChordFollowing following{chords, view.scale_root, instrument_track->chord_follow};
      const std::span<const SharedRecord<MidiClip>> clips =
          project::track_midi_clips(*arrangement, instrument_track->id);
      for (const SharedRecord<MidiClip>& shared_clip : clips) {
        const MidiClip& clip = *shared_clip;
        if (project::is_take(clip)) continue;
        append_clip_notes(clip, project::playback_notes(clip), target, 0, following, sink);
      }
      append_instrument_controllers(*arrangement, *instrument_track, clips, target, sink);
    }
  }
}

std::vector<CompiledEvent> compile_project_playback(const ProjectPlaybackView& view,
                                                    const InstrumentTable& instruments,
                                                    NoteSource note_source) {
  CompiledEventList collect;
  compile_project_playback_unsorted(view, instruments, note_source, collect);
  std::vector<CompiledEvent> events = std::move(collect.events);
  struct Key {
    double time;
    std::size_t index;
    std::uint8_t rank;
  };
  std::vector<Key> keys;
  keys.reserve(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    keys.push_back(Key{events[i].time, i, kind_rank(events[i].kind)});
  }
  // Times that do not compare (NaN) count as equal, as in compiled_event_before.
  keyed_stable_sort(std::span<CompiledEvent>(events), keys, [](const Key& a, const Key& b) {
    if (a.time < b.time) return true;
    if (b.time < a.time) return false;
    return a.rank < b.rank;
  });
  return events;
}

}  // namespace korvanel::playback
