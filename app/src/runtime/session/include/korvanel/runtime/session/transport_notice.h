#pragma once

// What the engine thread's session asks of the audio thread after a transport move. The
// session only queues notices; the engine thread turns each into its audio command.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daw/audio_api/process_timeline.h"
#include "daw/midi/midi_event_block.h"
#include "daw/midi/midi_out_command.h"

namespace korvanel::runtime {

enum class TransportNoticeKind : std::uint8_t {
  Play = 0,  // PlayFrom at the sample of `seconds`
  Pause = 1,
  Stop = 2,
  Seek = 3,             // Seek to the sample of `seconds`
  ProjectRevision = 4,  // the MIDI block epoch becomes `revision`
  Timeline = 5,         // the audio thread's timeline becomes `timeline`
};

struct TransportNotice {
  TransportNoticeKind kind = TransportNoticeKind::Stop;
  double quarters = 0.0;
  double seconds = 0.0;
  std::uint64_t revision = 0;
  std::unique_ptr<daw::ProcessTimeline> timeline;
  std::uint64_t jump = 0;  // Play and Seek: the session's number for this jump

  static TransportNotice play(double quarters, double seconds) {
    return {TransportNoticeKind::Play, quarters, seconds, 0, nullptr};
  }
  static TransportNotice seek(double quarters, double seconds) {
    return {TransportNoticeKind::Seek, quarters, seconds, 0, nullptr};
  }
  static TransportNotice plain(TransportNoticeKind kind) { return {kind, 0.0, 0.0, 0, nullptr}; }
  static TransportNotice project_revision(std::uint64_t revision) {
    return {TransportNoticeKind::ProjectRevision, 0.0, 0.0, revision, nullptr};
  }
  static TransportNotice process_timeline(const daw::ProcessTimeline& timeline) {
    return {TransportNoticeKind::Timeline, 0.0, 0.0, timeline.revision(),
            std::make_unique<daw::ProcessTimeline>(timeline)};
  }
};

struct InstrumentMidiBlock {
  std::string instrument_track_id;
  daw::midi::MidiEventBlock block;
};

// Sample positions [start, end) at the clock's rate.
struct SampleWindow {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const SampleWindow&) const = default;
};

// The work a session operation leaves for the engine thread, moved out whole once a turn.
struct SessionOutputs {
  std::vector<TransportNotice> notices;
  std::vector<daw::midi::MidiOutCommand> midi_messages;
  std::vector<InstrumentMidiBlock> instrument_blocks;
  std::shared_ptr<const daw::ProcessTimeline> pending_timeline;
  // After a loop wrap: the instruments' events from the loop start up to where the transport
  // went on, rendered into blocks by the engine thread.
  std::optional<SampleWindow> wrap_window;
  bool jumped = false;    // the transport moved other than by playing: resync the instruments
  bool advanced = false;  // the transport played on: render this turn's window
};

}  // namespace korvanel::runtime
