#include "korvanel/playback/midi_events.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>

#include "controller_points.h"
#include "daw/core/huge_pages.h"
#include "korvanel/project/arrangement.h"
#include "pending_events.h"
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

std::uint8_t note_status(EventKind kind, std::uint8_t channel) {
  return (kind == EventKind::NoteOn ? kMidiNoteOnStatus : kMidiNoteOffStatus) | (channel & 0x0F);
}

// A message for an external output while compiling: port and clip by index, as PendingEvent.
struct PendingMessage {
  double time = 0.0;
  std::uint32_t clip = PendingEvent::kNoClip;
  std::uint32_t port = 0;
  std::uint8_t status = 0;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
  std::uint8_t length = 3;
};

static_assert(sizeof(PendingMessage) == 24);

// The ports of the messages, by index; a track's port is absent when it names none.
using PortTable = std::vector<const std::optional<std::string>*>;

PendingMessage lane_message(std::uint32_t port, std::uint32_t clip, double time,
                            const project::ClipCcLane& lane, std::uint8_t channel,
                            std::uint16_t value) {
  PendingMessage message{time, clip, port, 0, 0, 0, 3};
  switch (lane.message_type) {
    case CcMessageType::PitchBend:
      // Two 7-bit halves, least significant first, as on the wire.
      message.status = kMidiPitchBendStatus | channel;
      message.data1 = static_cast<std::uint8_t>(value & 0x7F);
      message.data2 = static_cast<std::uint8_t>(value >> 7);
      break;
    case CcMessageType::ChannelAftertouch:
      message.status = kMidiChannelAftertouchStatus | channel;
      message.data1 = static_cast<std::uint8_t>(value & 0x7F);
      message.length = 2;
      break;
    case CcMessageType::Cc:
    default:
      message.status = kMidiControlChangeStatus | channel;
      message.data1 = lane.cc_number & 0x7F;
      message.data2 = static_cast<std::uint8_t>(value & 0x7F);
      break;
  }
  return message;
}

// The clip-lane controllers and controller automation of one MIDI track. Where an automation
// clip owns a controller on a channel, the lanes' control changes of that controller on that
// channel inside its range are dropped.
void append_track_controllers(const project::Arrangement& arrangement, const MidiTrack& track,
                              std::uint32_t port, PendingEvents& clips,
                              std::vector<PendingMessage>& out) {
  const std::uint8_t channel = track.midi_channel & 0x0F;

  std::vector<CcCurvePoint> points;
  const std::size_t lanes_begin = out.size();
  for (const SharedRecord<MidiClip>& shared_clip :
       project::track_midi_clips(arrangement, track.id)) {
    const MidiClip& clip = *shared_clip;
    if (project::is_take(clip)) continue;
    const double clip_end = clip.start_beat + clip.length_beats;
    std::optional<std::uint32_t> clip_index;
    for (const project::ClipCcLane& lane : project::playback_cc_lanes(clip)) {
      clip_lane_points(clip, lane, points);
      if (points.empty()) continue;
      if (!clip_index) clip_index = clips.add_clip(clip.id);
      sample_lane_values(points, lane.message_type, [&](double beat, std::uint16_t value) {
        out.push_back(lane_message(port, *clip_index,
                                   clip_event_time(clip.start_beat, beat, clip_end), lane,
                                   channel, value));
      });
    }
  }

  const std::vector<const AutomationClip*> automation =
      project::track_midi_cc_automation_clips(arrangement, track.id);
  if (automation.empty()) return;
  const std::vector<CcOverrideRange> ranges = cc_override_ranges(automation, channel);
  const auto overridden =
      std::remove_if(out.begin() + static_cast<std::ptrdiff_t>(lanes_begin), out.end(),
                     [&](const PendingMessage& message) {
                       return (message.status & 0xF0) == kMidiControlChangeStatus &&
                              cc_overridden(ranges, message.data1, message.status & 0x0F,
                                            message.time);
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
      out.push_back(PendingMessage{clip_event_time(clip.start_beat, beat, clip_end),
                                   PendingEvent::kNoClip, port, status, ranges[i].cc_number,
                                   static_cast<std::uint8_t>(value & 0x7F), 3});
    });
  }
}

}  // namespace

std::vector<ScheduledEvent> compile_scheduled_events(const ProjectPlaybackView& view,
                                                     const daw::TempoMap& tempo_map,
                                                     std::uint32_t sample_rate,
                                                     const InstrumentTable& instruments) {
  const PendingEvents pending =
      compile_pending_events(view, instruments, standard_note_source());

  struct Timed {
    std::uint64_t sample;
    double time;
    std::uint32_t index;
    std::uint8_t rank;
  };
  std::vector<Timed> timed;
  daw::reserve_with_huge_pages(timed, pending.events.size());
  for (std::size_t i = 0; i < pending.events.size(); ++i) {
    const PendingEvent& event = pending.events[i];
    std::uint64_t sample = tempo_map.quarters_to_samples(event.time, sample_rate);
    // A note-off comes right after its own note-on. One that rounds onto or before the
    // note-on's sample would sort first and leave the note hanging; it goes one sample after.
    if (event.kind == EventKind::NoteOff && i > 0 &&
        pending.events[i - 1].kind == EventKind::NoteOn) {
      const std::uint64_t on_sample = timed.back().sample;
      if (sample <= on_sample && on_sample != std::numeric_limits<std::uint64_t>::max()) {
        sample = on_sample + 1;
      }
    }
    timed.push_back(Timed{sample, event.time, static_cast<std::uint32_t>(i), kind_rank(event.kind)});
  }
  // Sorting by sample after sorting by quarters orders events that share a sample and a kind
  // rank by their quarters; one sort on all three keys gives the same order.
  std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) {
    if (a.sample != b.sample) return a.sample < b.sample;
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.time < b.time;
  });

  std::vector<ScheduledEvent> events;
  daw::reserve_with_huge_pages(events, timed.size());
  for (const Timed& entry : timed) {
    const PendingEvent& event = pending.events[entry.index];
    events.push_back(ScheduledEvent{pending.clip_id(event), pending.targets[event.target],
                                    entry.sample, event.kind, event.channel, event.data1,
                                    event.data2, 0});
  }
  return events;
}

std::vector<RuntimeMidiEvent> to_runtime_midi_events(std::vector<CompiledEvent> events) {
  std::vector<RuntimeMidiEvent> out;
  out.reserve(static_cast<std::size_t>(std::count_if(events.begin(), events.end(), is_port_note)));
  for (CompiledEvent& event : events) {
    if (!is_port_note(event)) continue;
    auto& target = std::get<EventTarget::Port>(event.target.value);
    const bool note_on = event.kind == EventKind::NoteOn;
    out.push_back(RuntimeMidiEvent{std::move(target.port), std::move(event.clip_id), event.time,
                                   note_status(event.kind, target.channel), event.data1,
                                   note_on ? event.data2 : std::uint8_t{0}, 3});
  }
  return out;
}

std::vector<RuntimeMidiEvent> compile_project_for_runtime(const ProjectPlaybackView& view,
                                                          NoteSource note_source) {
  // Without instruments only MIDI tracks play, and only their notes.
  const InstrumentTable no_instruments;
  PendingEvents pending = compile_pending_events(view, no_instruments, note_source);

  PortTable ports;
  ports.reserve(pending.targets.size());
  // Without instruments every target is a MIDI track's port.
  for (const EventTarget& target : pending.targets) {
    ports.push_back(&std::get<EventTarget::Port>(target.value).port);
  }

  std::vector<PendingMessage> messages;
  messages.reserve(pending.events.size());
  for (const PendingEvent& event : pending.events) {
    const std::uint8_t channel =
        std::get<EventTarget::Port>(pending.targets[event.target].value).channel;
    messages.push_back(PendingMessage{event.time, event.clip, event.target,
                                      note_status(event.kind, channel), event.data1,
                                      event.kind == EventKind::NoteOn ? event.data2
                                                                      : std::uint8_t{0},
                                      3});
  }

  // The controllers name their port in a table of their own tracks' ports.
  std::vector<std::optional<std::string>> controller_ports;
  std::vector<std::pair<const MidiTrack*, std::size_t>> controller_tracks;
  if (const project::Arrangement* arrangement =
          project::find_active_arrangement(view.arrangements, view.active_arrangement_id)) {
    const bool any_solo = any_track_solo(view.tracks);
    for (const project::Track& track : view.tracks) {
      const auto* midi = std::get_if<MidiTrack>(&track);
      if (midi == nullptr || !track_plays(midi->mute, midi->solo, any_solo) ||
          midi->midi_output == kMidiOutputOff) {
        continue;
      }
      std::optional<std::string> port;
      if (midi->midi_output.has_value() && !midi->midi_output->empty()) port = midi->midi_output;
      controller_ports.push_back(std::move(port));
      controller_tracks.emplace_back(midi, controller_ports.size() - 1);
    }
    const auto first_controller_port = static_cast<std::uint32_t>(ports.size());
    for (const std::optional<std::string>& port : controller_ports) ports.push_back(&port);
    for (const auto& [midi, index] : controller_tracks) {
      append_track_controllers(*arrangement, *midi,
                               first_controller_port + static_cast<std::uint32_t>(index),
                               pending, messages);
    }
  }

  // The notes are sorted together with the controllers: sorting the notes first (by time,
  // note-offs first) and then everything (by time and status class) gives the same order.
  // Times that do not compare (NaN) count as equal, as in runtime_midi_event_before.
  std::stable_sort(messages.begin(), messages.end(),
                   [](const PendingMessage& a, const PendingMessage& b) {
                     return daw::scheduler::runtime_midi_event_before(a.time, a.status, b.time,
                                                                      b.status);
                   });

  std::vector<RuntimeMidiEvent> out;
  daw::reserve_with_huge_pages(out, messages.size());
  for (const PendingMessage& message : messages) {
    out.push_back(RuntimeMidiEvent{*ports[message.port],
                                   message.clip == PendingEvent::kNoClip
                                       ? std::nullopt
                                       : std::optional<std::string>(*pending.clip_ids[message.clip]),
                                   message.time, message.status, message.data1, message.data2,
                                   message.length});
  }
  return out;
}

}  // namespace korvanel::playback
