#include "korvanel/runtime/metronome_command.h"

#include <algorithm>
#include <cmath>

#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::runtime {

AudioCommand metronome_settings_command(std::uint32_t sample_rate, bool enabled, float bpm,
                                        std::uint32_t beats_per_bar,
                                        std::vector<MetronomeClick> schedule) {
  MetronomeSettings settings;
  settings.enabled = enabled;
  settings.beats_per_bar = std::max<std::uint32_t>(beats_per_bar, 1);
  // NaN fails the comparison and becomes 1 as well.
  settings.bpm = bpm >= 1.0f ? bpm : 1.0f;
  settings.accent_downbeats = true;
  settings.schedule = std::make_shared<const std::vector<MetronomeClick>>(std::move(schedule));
  cmd::ConfigureMetronome command;
  command.metronome = Metronome::configured(sample_rate, std::move(settings));
  // Node 0 is there after every reseed; should it not be, its effect chain comes from here
  // rather than from an allocation on the audio thread.
  command.parts.effects = daw::mixer::NodeParts::complete().effects;
  return command;
}

daw::Status metronome_set_enabled_body(
    bool enabled, float bpm, std::uint32_t beats_per_bar,
    const std::optional<std::vector<daw::TempoPoint>>& tempo_map,
    const std::optional<std::vector<daw::TimeSignaturePoint>>& time_signature_map,
    std::optional<double> total_beats, AudioEngineState& state) {
  const std::uint32_t bar = std::max<std::uint32_t>(beats_per_bar, 1);
  const std::uint32_t rate = state.current_sample_rate();
  std::vector<MetronomeClick> schedule =
      build_metronome_schedule(bpm, bar, tempo_map, time_signature_map, total_beats, rate);
  return state.send_audio_command(
      metronome_settings_command(rate, enabled, bpm, bar, std::move(schedule)));
}

}  // namespace korvanel::runtime
