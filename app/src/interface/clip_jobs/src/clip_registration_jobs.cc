/*
 * Runs the clip operations against the audio engine. Each job either returns early because the
 * generation it captured no longer matches the engine state's, or derives a sample window, fades
 * and gain envelope from a tempo map rebuilt from its input and sends engine commands.
 * Registration decodes the audio and compiles the clip player before taking the operation lock. It
 * then swaps the source registry's entry around the send, so a refused send leaves the earlier
 * entry in place. The start_ and _task functions capture the generation at issue time and queue
 * the job under the clip's turn, so jobs of one clip run in issue order.
 */
#include "korvanel/interface/clip_jobs/clip_registration_jobs.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "daw/core/default_hash.h"
#include "daw/core/log.h"
#include "daw/core/saturating.h"
#include "daw/core/tempo_map.h"
#include "korvanel/audio/clip/clip_player_factory.h"
#include "korvanel/audio/clip/clip_player_setup.h"
#include "korvanel/audio/media/app_folders.h"
#include "korvanel/audio/media/clip_command_services.h"
#include "korvanel/interface/strip_commands/strip_builders.h"
#include "korvanel/runtime/audio_command.h"

namespace korvanel::interface::clip_jobs {
namespace {

namespace cmd = runtime::cmd;
using protocol::RegisterAudioClipInput;
using protocol::UpdateAudioClipPlacementInput;
using protocol::UpdateAudioClipShapeInput;
using runtime::AudioEngineState;

// The tempo map of a clip operation: the page's points over a fallback tempo of at least 1.
daw::TempoMap operation_tempo(const std::vector<project::TempoPoint>& points, float bpm) {
  // The isnan test comes first because a NaN bpm compares false with 1.0f and would otherwise pass
  // through. For example, a bpm of NaN or 0.5 both give a fallback of 1.0, while 120 stays 120.
  const double fallback = std::isnan(bpm) || bpm < 1.0f ? 1.0 : static_cast<double>(bpm);
  return daw::TempoMap(points, fallback);
}

// The smaller of two lengths; a length that is not a number yields to the other.
double min_length(double a, double b) {
  // Used for crossfade lengths. A NaN crossfade falls back to the whole clip length, and a NaN
  // clip length leaves the crossfade as given.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

// Where a clip lies on the timeline in samples at `rate`.
struct ClipWindow {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// Both the start and the end go through the tempo map, rather than scaling the length, so a clip
// that spans a tempo change gets its real sample length. saturating_sub keeps the length from
// wrapping below zero. Example: at 120 bpm and 48000 Hz a quarter is 24000 samples, so start_beat
// 0.5 with length 1 gives start 12000 and length 24000.
ClipWindow clip_window(const daw::TempoMap& tempo, double start_beat, double length_beats,
                       std::uint32_t rate) {
  const std::uint64_t start = tempo.quarters_to_samples(start_beat, rate);
  const std::uint64_t end = tempo.quarters_to_samples(start_beat + length_beats, rate);
  return {start, daw::saturating_sub(end, start)};
}

struct Fade {
  std::uint64_t samples = 0;
  std::uint8_t curve = daw::audio_graph::kFadeCurveLinear;
};

// The fields the fade rule reads; registration and shape updates both carry them.
struct FadeFields {
  std::optional<std::uint32_t> fade_in_samples;
  std::optional<std::uint32_t> fade_out_samples;
  std::optional<project::FadeCurve> fade_in_curve;
  std::optional<project::FadeCurve> fade_out_curve;
  std::optional<double> crossfade_in_beats;
  std::optional<double> crossfade_out_beats;
  std::optional<project::FadeCurve> crossfade_in_curve;
  std::optional<project::FadeCurve> crossfade_out_curve;
  double start_beat = 0.0;
  double length_beats = 0.0;
};

// Lets registration and shape inputs share clip_fades without a common base type. Any input that
// has these ten fields works.
template <typename Input>
FadeFields fade_fields(const Input& input) {
  return {input.fade_in_samples,    input.fade_out_samples,    input.fade_in_curve,
          input.fade_out_curve,     input.crossfade_in_beats,  input.crossfade_out_beats,
          input.crossfade_in_curve, input.crossfade_out_curve, input.start_beat,
          input.length_beats};
}

std::uint8_t curve_or(const std::optional<project::FadeCurve>& curve, project::FadeCurve absent) {
  return audio::clip::fade_curve_code(curve.value_or(absent));
}

// A crossfade, when given, replaces the plain fade of its side; crossfades default to
// equal power, plain fades to linear.
std::pair<Fade, Fade> clip_fades(const FadeFields& f, const daw::TempoMap& tempo,
                                 std::uint64_t start, std::uint32_t rate) {
  Fade in;
  Fade out;
  // A crossfade is given in beats. It is converted through the tempo map from the clip start and
  // measured relative to `start`, so the result is a sample count. A crossfade longer than the
  // clip is cut to the clip length.
  if (f.crossfade_in_beats) {
    const double beats = min_length(*f.crossfade_in_beats, f.length_beats);
    in.samples = daw::saturating_sub(tempo.quarters_to_samples(f.start_beat + beats, rate), start);
    in.curve = curve_or(f.crossfade_in_curve, project::FadeCurve::equal_power);
  } else {
    in.samples = f.fade_in_samples.value_or(0);
    in.curve = curve_or(f.fade_in_curve, project::FadeCurve::linear);
  }
  // The fade-out is measured back from the clip end. At 120 bpm and 48 kHz, a clip from beat 0.5
  // of length 1 with a 0.25-beat crossfade spans 36000 − 30000 = 6000 samples.
  if (f.crossfade_out_beats) {
    const double end_beat = f.start_beat + f.length_beats;
    const double beats = min_length(*f.crossfade_out_beats, f.length_beats);
    out.samples = daw::saturating_sub(tempo.quarters_to_samples(end_beat, rate),
                                      tempo.quarters_to_samples(end_beat - beats, rate));
    out.curve = curve_or(f.crossfade_out_curve, project::FadeCurve::equal_power);
  } else {
    out.samples = f.fade_out_samples.value_or(0);
    out.curve = curve_or(f.fade_out_curve, project::FadeCurve::linear);
  }
  return {in, out};
}

std::vector<daw::audio_graph::ClipGainPoint> gain_envelope(
    const std::optional<std::vector<project::AudioClipGainPoint>>& points,
    const daw::TempoMap& tempo, double start_beat, std::uint32_t rate) {
  // Builds a throwaway AudioClip that carries only the start and the envelope, so registration and
  // shape updates can share the same clip_gain_points conversion.
  project::AudioClip clip;
  clip.start_beat = start_beat;
  clip.gain_envelope = points;
  return audio::clip::clip_gain_points(clip, tempo, rate);
}

daw::Status send(AudioEngineState& engine, runtime::AudioCommand command) {
  return engine.send_audio_command(std::move(command));
}

// The node's strip, copied from its track's settings.
cmd::ClipStrip clip_strip(const RegisterAudioClipInput& input) {
  cmd::ClipStrip strip;
  strip.volume_db = input.track_gain_db;
  strip.pan = input.track_pan;
  strip.muted = input.track_mute;
  strip.soloed = input.track_solo;
  // A present folder index selects output kind 1 with the index as the slot; without one, the kind
  // and the slot are both 0.
  strip.output_kind = input.folder_index ? 1 : 0;
  strip.output_slot = input.folder_index.value_or(0);
  return strip;
}

// Whether the operation still belongs to the engine state's current project and routing.
bool current(AudioEngineState& engine, std::uint64_t generation) {
  // Every job calls this after taking the operation lock and before touching the registry. A
  // mismatch makes the job return success without sending anything.
  return engine.project_generation()->load(std::memory_order_acquire) == generation;
}

}  // namespace

// Read by the start_ and _task functions when the command is issued, not when the job runs, so a
// project load between the command and its job makes the job stale.
std::uint64_t clip_generation(AudioEngineState& engine) {
  return engine.project_generation()->load(std::memory_order_acquire);
}

daw::Status register_audio_clip_job(const RegisterAudioClipInput& input,
                                    ClipRegistrationServices& services,
                                    std::uint64_t generation) {
  AudioEngineState& engine = services.engine;
  // Everything costly comes first, outside the operation lock.
  const std::optional<std::filesystem::path> project_file =
      input.project_path ? std::optional<std::filesystem::path>(*input.project_path)
                         : std::nullopt;
  const project::AudioFolders folders =
      services.folders != nullptr ? audio::media::resolve_audio_dirs(*services.folders, project_file)
                                  : project::AudioFolders{};
  // The audio is loaded at the engine's current rate, so the PCM, the playback_rate and the sample
  // windows below all use the same rate.
  const std::uint32_t rate = engine.current_sample_rate();
  auto pcm = audio::media::load_audio_ref_pcm(*services.pcm_cache, input.audio_file, folders, rate,
                                              false);
  // A load failure returns before any lock is taken or the registry changes, so an earlier
  // registration of the same clip keeps its entry.
  if (!pcm) return daw::fail("load_audio_clip: " + pcm.error().to_string());

  const daw::TempoMap tempo = operation_tempo(input.tempo_map, input.bpm);
  const ClipWindow window = clip_window(tempo, input.start_beat, input.length_beats, rate);
  // The node id is a hash of the clip id, so the same clip id always gives the same node.
  // Unregistration can therefore recompute it when the registry has no entry.
  const std::uint64_t node = daw::default_hash_bytes(input.clip_id);
  const auto [fade_in, fade_out] = clip_fades(fade_fields(input), tempo, window.start, rate);

  audio::clip::ClipPlayerSetup player;
  player.gain_points = gain_envelope(input.gain_envelope, tempo, input.start_beat, rate);
  player.name = input.clip_id;
  player.source_rate = pcm->source_sample_rate;
  player.pcm = std::move(pcm).value();
  player.start_beat = input.start_beat;
  player.length_beats = input.length_beats;
  player.timeline_start = window.start;
  player.timeline_length = window.length;
  player.source_offset = input.source_offset_samples;
  player.fade_in = fade_in.samples;
  player.fade_in_curve = fade_in.curve;
  player.fade_out = fade_out.samples;
  player.fade_out_curve = fade_out.curve;
  player.warp = input.warp ? &*input.warp : nullptr;
  player.playback_rate = rate;
  player.gain_db = input.gain_db;
  daw::mixer::SourcePtr source = audio::clip::compile_clip_player(std::move(player), tempo, false);

  // With a meter registry the node shares its track's meter cell, so clip and track are metered
  // together. Without one, the node gets a fresh cell of its own.
  daw::mixer::SharedMeterCell cell =
      services.meters != nullptr
          ? services.meters->meter_for(daw::mixer::StripMeterKey::track(input.track_id))
          : std::make_shared<daw::mixer::MeterCell>();
  cmd::RegisterClipNode command{node,
                                std::move(source),
                                daw::mixer::NodeParts::complete(),
                                daw::mixer::make_shared_text(input.track_id),
                                daw::mixer::NodeParts::complete(),
                                std::move(cell),
                                clip_strip(input),
                                strip_commands::to_mixer_sends(input.track_sends)};

  // The lock is shared, so clip jobs can run side by side. The generation check has to come after
  // the lock is taken, so that it and the send see the same engine state.
  std::shared_lock operation(engine.operation_lock());
  if (!current(engine, generation)) return {};
  runtime::SourceRegistry& registry = engine.source_registry();
  // The old entry is removed before the send and kept aside. On success it is replaced by the new
  // node, under the possibly new track id; on failure it is put back.
  std::optional<std::pair<std::string, std::uint64_t>> previous =
      registry.remove_source(input.clip_id);
  if (auto sent = send(engine, std::move(command)); !sent) {
    // The earlier registration's node still plays: keep it reachable for later updates.
    if (previous) registry.insert(input.clip_id, std::move(previous->first), previous->second);
    return sent;
  }
  // The new entry is inserted only once the send succeeded, so a refused send leaves no entry for
  // a node the engine did not take.
  registry.insert(input.clip_id, input.track_id, node);
  return {};
}

daw::Status update_audio_clip_shape_job(const UpdateAudioClipShapeInput& input,
                                        AudioEngineState& engine, std::uint64_t generation) {
  std::shared_lock operation(engine.operation_lock());
  // Stale shape updates report success, so the caller's answer does not distinguish them from
  // applied ones.
  if (!current(engine, generation)) return {};
  const std::optional<std::uint64_t> node = engine.source_registry().get(input.clip_id);
  // A clip that was never registered, or is already removed, is not an error: nothing is sent.
  if (!node) return {};
  const std::uint32_t rate = engine.current_sample_rate();
  const daw::TempoMap tempo = operation_tempo(input.tempo_map, input.bpm);
  const ClipWindow window = clip_window(tempo, input.start_beat, input.length_beats, rate);
  const auto [fade_in, fade_out] = clip_fades(fade_fields(input), tempo, window.start, rate);

  daw::audio_graph::ClipGainShape shape;
  shape.gain_points = gain_envelope(input.gain_envelope, tempo, input.start_beat, rate);
  // Fades are clamped to the window, so a 30000-sample fade-in on a 24000-sample clip becomes
  // 24000.
  shape.fade_in_frames = std::min(fade_in.samples, window.length);
  shape.fade_out_frames = std::min(fade_out.samples, window.length);
  // 0 dB maps to exactly 1.0 instead of pow's rounded result. Other values convert dB to linear
  // amplitude, so -6 dB gives about 0.501.
  shape.gain = std::abs(input.gain_db) < std::numeric_limits<float>::epsilon()
                   ? 1.0f
                   : std::pow(10.0f, input.gain_db / 20.0f);
  shape.fade_in_curve = fade_in.curve;
  shape.fade_out_curve = fade_out.curve;
  return send(engine, cmd::UpdateSourceWindow{*node, std::move(shape)});
}

daw::Status update_audio_clip_placement_job(const UpdateAudioClipPlacementInput& input,
                                            AudioEngineState& engine, std::uint64_t generation) {
  std::shared_lock operation(engine.operation_lock());
  if (!current(engine, generation)) return {};
  const std::optional<std::uint64_t> node = engine.source_registry().get(input.clip_id);
  if (!node) return {};
  const std::uint32_t rate = engine.current_sample_rate();
  const daw::TempoMap tempo = operation_tempo(input.tempo_map, input.bpm);
  const ClipWindow window = clip_window(tempo, input.start_beat, input.length_beats, rate);
  // Only the window and the source offset change; the shape and the audio stay as registered.
  return send(engine, cmd::UpdateSourceWindow{
                          *node, cmd::SourcePlacement{window.start, window.length,
                                                      input.source_offset_samples}});
}

void unregister_audio_clip_job(std::string_view clip_id, AudioEngineState& engine,
                               std::uint64_t generation) {
  std::shared_lock operation(engine.operation_lock());
  if (!current(engine, generation)) return;
  const auto removed = engine.source_registry().remove_source(clip_id);
  // Without a registry entry, the node id is recomputed from the clip id, so both remove commands
  // still target the node a registration of this id would have created.
  const std::uint64_t node = removed ? removed->second : daw::default_hash_bytes(clip_id);
  (void)send(engine, cmd::RemoveLink{node});
  (void)send(engine, cmd::RemoveNode{node});
}

void report_clip_register_failure(daw::PageEventEmitter* events, std::string_view clip_id,
                                  const std::string& message) {
  // The failure is logged before any emit, so the log line appears even when there is no emitter
  // or the event cannot be built.
  daw::log_line("[audio] ", "register_audio_clip failed (" + std::string(clip_id) + "): " + message);
  if (events == nullptr) return;
  auto event = protocol::audio_clip_register_error_event({std::string(clip_id), message});
  if (event) (void)events->emit(event->name, event->payload);
}

void start_register_audio_clip(dispatch::AsyncRuntime& runtime, dispatch::ClipTurnLock& turns,
                               ClipRegistrationServices services,
                               RegisterAudioClipInput input) {
  // The id is copied before `input` is moved into the closure, because the order in which
  // start_clip_job's arguments are evaluated is unspecified.
  const std::string clip_id = input.clip_id;
  // Captured now, on the issuing side, so the job later compares against the generation of the
  // moment the command was made.
  const std::uint64_t generation = clip_generation(services.engine);
  dispatch::start_clip_job(
      runtime, turns, clip_id,
      [services = std::move(services), input = std::move(input), generation]() mutable {
        std::string failure;
        // Exceptions thrown on the worker are caught here and reported the same way as failed
        // statuses, with a "panicked" prefix instead of the status text.
        try {
          daw::Status done = register_audio_clip_job(input, services, generation);
          if (done) return;
          failure = done.error();
        } catch (const std::exception& error) {
          failure = std::string("register_audio_clip panicked: ") + error.what();
        }
        report_clip_register_failure(services.events, input.clip_id, failure);
      });
}

void start_unregister_audio_clip(dispatch::AsyncRuntime& runtime, dispatch::ClipTurnLock& turns,
                                 AudioEngineState engine, std::string clip_id) {
  const std::uint64_t generation = clip_generation(engine);
  // Copied for the same reason as in registration: clip_id is moved into the closure in the same
  // call.
  std::string key = clip_id;
  dispatch::start_clip_job(runtime, turns, key,
                           [engine = std::move(engine), clip_id = std::move(clip_id),
                            generation]() mutable {
                             unregister_audio_clip_job(clip_id, engine, generation);
                           });
}

dispatch::Task<daw::Status> update_audio_clip_shape_task(dispatch::AsyncRuntime& runtime,
                                                         dispatch::ClipTurnLock& turns,
                                                         AudioEngineState engine,
                                                         UpdateAudioClipShapeInput input) {
  const std::uint64_t generation = clip_generation(engine);
  std::string clip_id = input.clip_id;
  // Unlike registration, this job runs inside a task the caller awaits, so the job's status
  // becomes the command's answer.
  return dispatch::await_clip_shape_job(
      runtime, turns, clip_id,
      [engine = std::move(engine), input = std::move(input), generation]() mutable {
        return update_audio_clip_shape_job(input, engine, generation);
      });
}

dispatch::Task<daw::Status> update_audio_clip_placement_task(
    dispatch::AsyncRuntime& runtime, dispatch::ClipTurnLock& turns, AudioEngineState engine,
    UpdateAudioClipPlacementInput input) {
  const std::uint64_t generation = clip_generation(engine);
  std::string clip_id = input.clip_id;
  return dispatch::await_clip_placement_job(
      runtime, turns, clip_id,
      [engine = std::move(engine), input = std::move(input), generation]() mutable {
        return update_audio_clip_placement_job(input, engine, generation);
      });
}

}  // namespace korvanel::interface::clip_jobs
