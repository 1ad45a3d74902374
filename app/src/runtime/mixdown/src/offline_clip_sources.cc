/*
 * Adds one audio track's clips to an offline mixer as clip-player sources. Each clip that is not
 * on a take lane is loaded, paired with its crossfades, compiled into a high-quality player and
 * inserted under a node id derived from the clip id, under the track's key. Outside a bounce, each
 * clip node also gets the track's strip settings, sends and output slot, and the track's effects
 * are appended once to the track-input chain. The first clip that fails to load ends the build
 * with its error.
 */
#include "korvanel/runtime/mixdown/offline_clip_sources.h"

#include <string>
#include <utility>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/runtime_id.h"
#include "korvanel/audio/clip/clip_player_factory.h"
#include "korvanel/audio/clip/clip_player_setup.h"
#include "korvanel/runtime/mixdown/offline_plugins.h"

namespace korvanel::runtime::mixdown {

daw::Status build_offline_clip_sources(const OfflineBuildContext& context,
                                       daw::mixer::Mixer& mixer, const project::AudioTrack& track,
                                       std::span<const project::AudioClip> clips,
                                       std::span<const project::AudioClipCrossfade> crossfades,
                                       const ReturnSlots& returns, OutputSlot output) {
  // Computed once for the whole track; sends to buses that are not in returns are left out.
  const auto sends = collect_offline_sends(track.sends, returns);
  // Every clip node of the track is attached under this one key.
  const daw::mixer::SharedText key = daw::mixer::make_shared_text(track.id);
  bool any_clip = false;
  for (const project::AudioClip& clip : clips) {
    if (clip.take_lane_id) continue;  // alternative takes are not rendered
    auto pcm = context.load_clip_audio(clip.audio_file, context.folders, context.sample_rate);
    // Clips already inserted stay in the mixer when a later clip fails.
    if (!pcm) {
      return daw::fail("load audio clip " + clip.id + " (" + clip.audio_file.path +
                       "): " + pcm.error().to_string());
    }
    const project::ClipCrossfades fades = project::find_clip_crossfades(crossfades, clip.id);
    audio::clip::ClipPlayerSetup setup = audio::clip::make_clip_player_setup(
        clip, std::move(*pcm), context.tempo_map, context.sample_rate, fades);
    auto source = audio::clip::compile_clip_player(std::move(setup), context.tempo_map,
                                                   /*high_quality=*/true);
    // The insert and attach results are ignored, so a clash on a clip-derived id passes silently.
    const std::uint64_t node = daw::runtime_id_from_str(clip.id);
    (void)mixer.insert_source(node, std::move(source), daw::mixer::NodeParts::complete());
    (void)mixer.attach_node(node, key);
    if (!context.bounce) {
      apply_offline_strip_settings(mixer, node, track.gain_db, track.pan, track.mute, track.solo,
                                   sends);
      // Slot kind 1 with output.slot sends the clip to that folder bus; kind 0 is used when the
      // track's bus has no folder slot.
      mixer.set_node_output(node, output.found ? 1 : 0, output.slot);
    }
    any_clip = true;
  }
  // The track's effects run over the sum of its clips, as they do live. A bounce renders the
  // clips alone.
  if (any_clip && !context.bounce && !track.effects.empty()) {
    // If the track-input node has no effect chain, the track's effects are skipped without an
    // error. A track whose only clips are takes never reaches this point.
    daw::engine::EffectProcessor* chain =
        mixer.effect_processor_mut(daw::audio_graph::track_input_node_id(track.id));
    if (chain != nullptr) {
      if (auto added = append_offline_effects(*chain, track.effects, context.host.get(),
                                              context.sample_rate);
          !added) {
        return added;
      }
    }
  }
  return {};
}

}  // namespace korvanel::runtime::mixdown
