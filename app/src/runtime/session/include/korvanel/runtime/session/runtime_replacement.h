#pragma once

// What the engine thread does when a new project, or a piece of one, reaches it: a whole
// project installed (the transport's set-project, the first half of load-and-seek, the
// mirror's full compile), the mirror's three partial patches (MIDI clips, automation, input
// projection), and the seek that completes load-and-seek. Each builds a new runtime playback
// state, installs it when newer and brings the transport, the external MIDI cursor, the
// instrument schedule and the automation player in line, with note-offs for every note that
// must stop. The current project becomes the new one only once its state is installed.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "daw/midi/midi_output_sink.h"
#include "daw/midi/midi_recording_notes.h"
#include "korvanel/mirror/mirror_runtime_patch.h"
#include "korvanel/project/project.h"
#include "korvanel/runtime/session/engine_thread_state.h"

namespace korvanel::runtime {

// What the MIDI input routing needs of one MIDI or instrument track.
struct TrackMidiInputRoute {
  std::string track_id;
  std::optional<std::string> midi_input;
  bool armed = false;
  std::optional<std::uint8_t> midi_input_channel;
  bool operator==(const TrackMidiInputRoute&) const = default;
};

using MidiInputKeys = std::set<std::string, std::less<>>;

std::vector<TrackMidiInputRoute> midi_input_routes_from_records(
    std::span<const RuntimeTrackRecord> records);
// Every named input but "__all__" (any track port).
MidiInputKeys midi_input_keys_from_records(std::span<const RuntimeTrackRecord> records);

struct RuntimeApplyOutcome {
  std::vector<TrackMidiInputRoute> routes;
  MidiInputKeys keys;
  bool applied = false;
  // The project got shorter than where the transport stood: it moved and stopped.
  bool transport_reset = false;
  // The compiled content differs from what was installed.
  bool content_changed = false;
  bool operator==(const RuntimeApplyOutcome&) const = default;
};

// Whether two compiled snapshots play differently (rate, tempo, instruments, events,
// automation); a NaN anywhere counts as a difference.
bool compiled_content_differs(const CompiledPlaybackSnapshot& a, const CompiledPlaybackSnapshot& b);

// The transport kept within a project of `length_quarters` (NaN counts as 0): the end moves
// there, and a marker or position beyond it comes back, the latter stopping the transport.
// True when either moved.
bool fit_transport_to_length(EngineThreadState& engine, double length_quarters);

// Catches the transport and the cursor up with the clock under the current tempo, sending
// what falls due. A step that stopped or wrapped the transport is told to the audio thread as
// the turn's advance would.
void advance_to_now(EngineThreadState& engine, daw::midi::MidiOutputSink& sink);

// A failed build changes nothing and answers the installed state's routes, not applied.
RuntimeApplyOutcome install_project_runtime(EngineThreadState& engine,
                                            std::shared_ptr<const project::Project> project,
                                            daw::midi::MidiOutputSink& sink);

// The second half of load-and-seek: the transport, the cursor, the instruments (all notes off
// next turn) and the automation at `position` (quarters).
void seek_after_load(EngineThreadState& engine, double position, daw::midi::MidiOutputSink& sink,
                     daw::midi::RecordingNoteTracker& recording_notes);

// The install, then the seek, which runs whatever the install answered.
RuntimeApplyOutcome load_project_and_seek(EngineThreadState& engine,
                                          std::shared_ptr<const project::Project> project,
                                          double position, daw::midi::MidiOutputSink& sink,
                                          daw::midi::RecordingNoteTracker& recording_notes);

// The patches answer nothing when rejected; the engine is then left as it was.
std::optional<RuntimeApplyOutcome> apply_midi_clip_patch(
    EngineThreadState& engine, std::shared_ptr<const project::Project> project,
    std::span<const mirror::MidiClipPatchItem> items);
std::optional<RuntimeApplyOutcome> apply_automation_patch(
    EngineThreadState& engine, std::shared_ptr<const project::Project> project,
    std::span<const std::string> automation_clip_ids);
// Routes and keys change; nothing is sent and no event changes.
std::optional<RuntimeApplyOutcome> apply_input_projection_patch(
    EngineThreadState& engine, std::shared_ptr<const project::Project> project);

}  // namespace korvanel::runtime
