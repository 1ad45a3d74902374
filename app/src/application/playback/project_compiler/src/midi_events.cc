#include "korvanel/playback/midi_events.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>

#include "controller_points.h"
#include "daw/core/huge_pages.h"
#include "korvanel/project/arrangement.h"
#include "pending_events.h"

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

bool is_port_note(const CompiledEvent& event) {
  return event.target.is<EventTarget::Port>() &&
         (event.kind == EventKind::NoteOn || event.kind == EventKind::NoteOff);
}

std::uint8_t note_status(EventKind kind, std::uint8_t channel) {
  return (kind == EventKind::NoteOn ? kMidiNoteOnStatus : kMidiNoteOffStatus) | (channel & 0x0F);
}

// A message for an external output while compiling: clip and target (the MIDI track's port)
// by index, as PendingEvent.
struct PendingMessage {
  double time = 0.0;
  std::uint32_t clip = PendingEvent::kNoClip;
  std::uint32_t target = 0;
  std::uint8_t status = 0;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
  std::uint8_t length = 3;
};

static_assert(sizeof(PendingMessage) == 24);

PendingMessage lane_message(std::uint32_t target, std::uint32_t clip, double time,
                            const project::ClipCcLane& lane, std::uint8_t channel,
                            std::uint16_t value) {
  PendingMessage message{time, clip, target, 0, 0, 0, 3};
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

// The clip-lane controllers and controller automation of one MIDI track that plays. Where an
// automation clip owns a controller on a channel, the lanes' control changes of that controller
// on that channel inside its range are dropped.
void append_track_controllers(const MidiTrack& track, std::uint32_t target, PendingEvents& pending,
                              std::vector<PendingMessage>& out) {
  const std::uint8_t channel = track.midi_channel & 0x0F;

  const std::size_t lanes_begin = out.size();
  sample_clip_lanes(
      project::track_midi_clips(*pending.arrangement, track.id),
      [&](const MidiClip& clip, const project::ClipCcLane& lane, double time, std::uint16_t value) {
        out.push_back(lane_message(target, pending.add_clip(clip.id), time, lane, channel, value));
      });

  const std::vector<const AutomationClip*> automation =
      project::track_midi_cc_automation_clips(*pending.arrangement, track.id);
  if (automation.empty()) return;
  const std::vector<CcOverrideRange> ranges = cc_override_ranges(automation, channel);
  const auto overridden = std::remove_if(
      out.begin() + static_cast<std::ptrdiff_t>(lanes_begin), out.end(),
      [&](const PendingMessage& message) {
        return (message.status & 0xF0) == kMidiControlChangeStatus &&
               cc_overridden(ranges, message.data1, message.status & 0x0F, message.time);
      });
  out.erase(overridden, out.end());

  sample_cc_automation(automation, [&](std::size_t clip, double time, std::uint8_t value) {
    out.push_back(
        PendingMessage{time, PendingEvent::kNoClip, target,
                       static_cast<std::uint8_t>(kMidiControlChangeStatus | ranges[clip].channel),
                       ranges[clip].cc_number, static_cast<std::uint8_t>(value & 0x7F), 3});
  });
}

}  // namespace

std::vector<ScheduledEvent> compile_scheduled_events(const ProjectPlaybackView& view,
                                                     const daw::TempoMap& tempo_map,
                                                     std::uint32_t sample_rate,
                                                     const InstrumentTable& instruments) {
  const PendingEvents pending = compile_pending_events(view, instruments, standard_note_source());

  // The events carry their sample along, so that building the output reads them in order.
  struct TimedEvent {
    std::uint64_t sample;
    PendingEvent event;
  };
  static_assert(sizeof(TimedEvent) == 32);
  std::vector<TimedEvent> timed;
  daw::reserve_with_huge_pages(timed, pending.events.size());
  for (const PendingEvent& event : pending.events) {
    std::uint64_t sample = tempo_map.quarters_to_samples(event.time, sample_rate);
    // A note-off comes right after its own note-on. One that rounds onto or before the
    // note-on's sample would sort first and leave the note hanging; it goes one sample after.
    if (event.kind == EventKind::NoteOff && !timed.empty() &&
        timed.back().event.kind == EventKind::NoteOn) {
      const std::uint64_t on_sample = timed.back().sample;
      if (sample <= on_sample && on_sample != std::numeric_limits<std::uint64_t>::max()) {
        sample = on_sample + 1;
      }
    }
    timed.push_back(TimedEvent{sample, event});
  }
  // Sorting by sample after sorting by quarters orders events that share a sample and a kind
  // rank by their quarters; one sort on all three keys gives the same order.
  std::stable_sort(timed.begin(), timed.end(), [](const TimedEvent& a, const TimedEvent& b) {
    if (a.sample != b.sample) return a.sample < b.sample;
    const std::uint8_t rank_a = kind_rank(a.event.kind);
    const std::uint8_t rank_b = kind_rank(b.event.kind);
    if (rank_a != rank_b) return rank_a < rank_b;
    return a.event.time < b.event.time;
  });

  std::vector<ScheduledEvent> events;
  daw::reserve_with_huge_pages(events, timed.size());
  for (const auto& [sample, event] : timed) {
    events.push_back(ScheduledEvent{pending.clip_id(event.clip), pending.targets[event.target],
                                    sample, event.kind, event.channel, event.data1, event.data2,
                                    0});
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
  // Without instruments only MIDI tracks play, and only their notes: every target is the port
  // of a MIDI track that plays, and those tracks also send their controllers.
  const InstrumentTable no_instruments;
  PendingEvents pending = compile_pending_events(view, no_instruments, note_source);
  const auto port_of = [&](std::uint32_t target) -> const EventTarget::Port& {
    return std::get<EventTarget::Port>(pending.targets[target].value);
  };

  std::vector<PendingMessage> messages;
  messages.reserve(pending.events.size());
  for (const PendingEvent& event : pending.events) {
    messages.push_back(
        PendingMessage{event.time, event.clip, event.target,
                       note_status(event.kind, port_of(event.target).channel), event.data1,
                       event.kind == EventKind::NoteOn ? event.data2 : std::uint8_t{0}, 3});
  }
  for (std::uint32_t target = 0; target < pending.targets.size(); ++target) {
    append_track_controllers(std::get<MidiTrack>(*pending.target_tracks[target]), target, pending,
                             messages);
  }

  // The notes are sorted together with the controllers: sorting the notes first (by time,
  // note-offs first) and then everything (by time and status class) gives the same order.
  // Times that do not compare (NaN) count as equal, as in runtime_midi_event_before.
  std::stable_sort(
      messages.begin(), messages.end(), [](const PendingMessage& a, const PendingMessage& b) {
        return daw::scheduler::runtime_midi_event_before(a.time, a.status, b.time, b.status);
      });

  std::vector<RuntimeMidiEvent> out;
  daw::reserve_with_huge_pages(out, messages.size());
  for (const PendingMessage& message : messages) {
    out.push_back(RuntimeMidiEvent{port_of(message.target).port, pending.clip_id(message.clip),
                                   message.time, message.status, message.data1, message.data2,
                                   message.length});
  }
  return out;
}

}  // namespace korvanel::playback
