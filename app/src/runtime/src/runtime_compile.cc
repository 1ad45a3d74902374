/*
 * Compiles a project into the snapshot the runtime plays from. One tempo map drives both the
 * automation compilation and the scheduled-event compilation at the given sample rate. Runtime
 * MIDI and the sorted automation breakpoints are derived alongside them. The project tempo is
 * stored as an integer count of thousandths of a BPM.
 */
#include "korvanel/runtime/runtime_compile.h"

#include <cmath>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/saturating.h"

namespace korvanel::runtime {

std::uint32_t tempo_milli_bpm(double bpm) noexcept {
  // Zero, negative and NaN tempos all give 0, because the negated comparison is true for NaN.
  if (!(bpm > 0.0)) return 0;
  // Rounds to the nearest thousandth, so 120.5 BPM gives 120500, and the result is passed through
  // daw::saturating_cast to fit a uint32.
  return daw::saturating_cast<std::uint32_t>(std::round(bpm * 1000.0));
}

CompiledPlaybackSnapshot compile_project_for_runtime_state(
    const project::ProjectModel& project, std::uint32_t sample_rate,
    const playback::InstrumentTable& instrument_nodes) {
  daw::TempoMap tempo = playback::tempo_map_of(project);
  const playback::AutomationCompileContext context(tempo, sample_rate, instrument_nodes,
                                                   daw::audio_graph::track_input_node_id);
  playback::AutomationTable automation = playback::compile_automation_for_render(project, context);
  const playback::ProjectPlaybackView view = playback::ProjectPlaybackView::of(project);
  auto scheduled = playback::compile_scheduled_events(view, tempo, sample_rate, instrument_nodes);
  auto runtime_midi = playback::compile_project_for_runtime(view, playback::standard_note_source());
  // Breakpoints are collected here, before the automation table is moved into the snapshot below.
  auto breakpoints = playback::collect_sorted_breakpoints(automation);
  return CompiledPlaybackSnapshot{std::move(tempo),
                                  std::move(scheduled),
                                  std::move(runtime_midi),
                                  std::move(breakpoints),
                                  instrument_nodes,
                                  std::move(automation),
                                  sample_rate,
                                  tempo_milli_bpm(project.bpm)};
}

}  // namespace korvanel::runtime
