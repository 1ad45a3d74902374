/*
 * Renders a project offline into an output file, block by block. The sample range comes from the
 * export range or the active arrangement's end, plus a tail. The built graph's mixer is lent to an
 * OfflineRenderState and given back on exit. Each block feeds scheduled MIDI to the instrument
 * nodes, applies due automation, then renders, writes and frees the nodes' MIDI blocks.
 * Cancellation is polled during warm-up and before each block, and the file is left uncommitted
 * for the caller to commit.
 */
#include "korvanel/runtime/mixdown/offline_render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "daw/audio_api/process_timeline.h"
#include "daw/core/number_text.h"
#include "daw/core/saturating.h"
#include "daw/core/time_signature_map.h"
#include "daw/engine/plugin_instrument_node.h"
#include "daw/scheduler/automation_player.h"
#include "daw/scheduler/instrument_scheduler.h"
#include "korvanel/playback/midi_events.h"
#include "korvanel/runtime/mixdown/mixdown_output_file.h"
#include "korvanel/runtime/mixdown/offline_automation.h"
#include "korvanel/runtime/mixdown/offline_graph.h"
#include "korvanel/runtime/mixdown/offline_plugins.h"
#include "korvanel/runtime/session/automation_commands.h"

namespace korvanel::runtime::mixdown {
namespace {

using daw::engine::PluginInstrumentNode;

// Capacity of the instrument block list that is refilled for every block.
constexpr std::size_t kWindowRecords = 256;
// Capacity of the automation point list; when more points fall due, advance reports more and the
// loops drain them in batches.
constexpr std::size_t kAutomationPoints = 4096;
// Upper bound on the requested warm-up, in seconds.
constexpr double kLongestWarmupSeconds = 10.0;

// start is the first sample of the range; total_frames covers the range plus the tail.
struct SampleRange {
  std::uint64_t start = 0;
  std::uint64_t total_frames = 0;
};

PluginInstrumentNode* instrument_at(daw::mixer::Mixer& mixer, std::uint64_t node) {
  daw::MixerSource* source = mixer.source_by_node_id(node);
  // Null when the node id has no source or the source is not a PluginInstrumentNode.
  return source == nullptr ? nullptr : source->as_any().as<PluginInstrumentNode>();
}

daw::Result<SampleRange> sample_range(const project::ProjectModel& project,
                                      const daw::TempoMap& tempo, std::uint32_t rate,
                                      const MixdownRenderOptions& options) {
  double start_beat = 0.0;
  double end_beat = 0.0;
  if (options.range) {
    start_beat = options.range->start_beat;
    end_beat = options.range->end_beat;
    // The negated comparisons reject start >= end and a negative start.
    if (!std::isfinite(start_beat) || !std::isfinite(end_beat) || !(start_beat < end_beat) ||
        !(start_beat >= 0.0)) {
      return daw::fail("invalid export range: " + daw::number_text(start_beat) + " .. " +
                       daw::number_text(end_beat));
    }
  } else {
    end_beat = active_arrangement_end_beat(project);
    // The end is zero when the active arrangement has no clip ending past beat 0.
    if (!(end_beat > 0.0)) return daw::fail("project has no clips to render");
  }
  const std::uint64_t start = tempo.quarters_to_samples(start_beat, rate);
  const std::uint64_t end = tempo.quarters_to_samples(end_beat, rate);
  // Catches ranges whose two beats round to the same sample.
  if (end <= start) return daw::fail("export range is shorter than one sample");
  const double tail = static_cast<double>(rate) * std::max(options.tail_seconds, 0.0);
  // std::max passes a NaN tail_seconds through, so NaN is mapped to zero here; large values
  // saturate instead of wrapping.
  const auto tail_frames = daw::saturating_cast<std::uint64_t>(std::isnan(tail) ? 0.0 : tail);
  const std::uint64_t length = end - start;
  // Rejects a tail so long that range plus tail would exceed 64 bits.
  if (tail_frames > std::numeric_limits<std::uint64_t>::max() - length) {
    return daw::fail("render length overflow");
  }
  return SampleRange{start, length + tail_frames};
}

// Lets plug-ins settle in wall-clock time; false when cancelled meanwhile. The transport
// stands still meanwhile, as before a live start: clips do not play, so neither they nor
// their declick carry anything of it into the first block, and the plug-ins settle on what
// they hear before the range starts.
bool warm_up(daw::mixer::Mixer& mixer, std::uint64_t start, std::uint32_t rate, double seconds,
             const std::atomic<bool>& cancel) {
  // Going through duration<double> allows fractional seconds.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  // Interleaved stereo, one block long; its output is thrown away.
  std::vector<float> scratch(2 * kOfflineBlockFrames, 0.0f);
  mixer.prepare_render_plan();
  while (std::chrono::steady_clock::now() < deadline) {
    if (cancel.load(std::memory_order_relaxed)) return false;
    // Every pass renders the same start position in the stopped phase, so the timeline never
    // advances during warm-up.
    mixer.process(start, rate, scratch, daw::mixer::Mixer::TransportPhase::kStopped);
    // The pause makes warm-up take wall-clock time without spinning; a cancel is seen within about
    // one pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void apply_points(daw::mixer::Mixer& mixer, std::span<const std::uint64_t> instrument_nodes,
                  const daw::scheduler::AutomationPointList& points) {
  for (const daw::scheduler::AutomationPointEvent& point : points) {
    // Each point keeps its frame offset inside the block, so the command lands mid-block.
    AudioCommand command = automation_point_to_audio_command(point.breakpoint, point.frame_offset);
    apply_offline_audio_command(mixer, instrument_nodes, command);
  }
}

}  // namespace

// Returns the latest clip end in beats over the MIDI and audio clips of every track on the active
// arrangement. Negative lengths count as zero and NaN ends are skipped. Example: a clip at beat 1
// of length 1 and one at beat 0 of length 3 give 3. The result is 0 when no arrangement has the
// active id.
double active_arrangement_end_beat(const project::ProjectModel& project) {
  double end = 0.0;
  for (const project::Arrangement& arrangement : project.arrangements) {
    if (arrangement.id != project.active_arrangement_id) continue;
    const auto take = [&](double start, double length) {
      const double clip_end = start + std::max(length, 0.0);
      if (!std::isnan(clip_end)) end = std::max(end, clip_end);
    };
    for (const auto& entry : arrangement.clips_by_track) {
      for (const auto& clip : entry->midi_clips) take(clip->start_beat, clip->length_beats);
      for (const auto& clip : entry->audio_clips) take(clip.start_beat, clip.length_beats);
    }
    // Only the first arrangement with the active id is read.
    break;
  }
  return end;
}

// True when the master, a return bus or an instrument track carries any plug-in; an audio track's
// own effects are not looked at here.
bool project_needs_plugin_warmup(const project::ProjectModel& project) {
  if (!project.master_bus.effects.empty()) return true;
  for (const project::BusTrack& bus : project.return_buses) {
    if (!bus.effects.empty()) return true;
  }
  for (const project::Track& track : project.tracks) {
    if (const auto* instrument = std::get_if<project::InstrumentTrack>(&track)) {
      if (instrument->instrument || !instrument->effects.empty()) return true;
    }
  }
  return false;
}

daw::Result<MixdownRenderOutcome> render_offline_mix(const OfflineRenderRequest& request) {
  auto rendered = render_offline_mix_uncommitted(request);
  if (!rendered) return daw::fail(std::move(rendered).error());
  // An empty optional means the render was cancelled, and its file was already discarded.
  if (!*rendered) return MixdownRenderOutcome::cancelled();
  if (auto committed = (*rendered)->file.commit(); !committed) {
    return daw::fail(std::move(committed).error());
  }
  return MixdownRenderOutcome::completed((*rendered)->total_frames);
}

// Setup errors (rate, range, graph, timeline) all return before the output file is created, so
// they leave nothing on disk. After the file exists, cancellation and write errors discard it
// before returning.
daw::Result<std::optional<UncommittedMix>> render_offline_mix_uncommitted(
    const OfflineRenderRequest& request) {
  const project::ProjectModel& project = request.project;
  const std::uint32_t rate = request.sample_rate;
  if (rate == 0) return daw::fail("invalid sample rate");
  const daw::TempoMap tempo = playback::tempo_map_of(project);
  auto range = sample_range(project, tempo, rate, request.options);
  if (!range) return daw::fail(std::move(range).error());
  const std::uint64_t total = range->total_frames;

  const OfflineBuildContext context{project,           request.host, request.folders, rate,
                                    tempo,             request.bounce,
                                    request.load_clip_audio};
  auto built = build_offline_graph(context);
  if (!built) return daw::fail(std::move(built).error());
  OfflineGraph& graph = *built;
  daw::mixer::Mixer& mixer = graph.mixer();

  auto timeline = daw::ProcessTimeline::from_maps(
      tempo,
      daw::TimeSignatureMap(project.time_signature_map, project.time_signature.numerator,
                            project.time_signature.denominator),
      std::nullopt);
  if (!timeline) {
    return daw::fail("build offline process timeline: " + timeline.error().to_string());
  }
  (void)mixer.replace_timeline(std::make_unique<daw::ProcessTimeline>(std::move(*timeline)));

  // Instrument latencies: notes and parameter changes go that much earlier.
  std::map<std::uint64_t, std::uint32_t> latencies;
  // Only nodes with non-zero latency are stored; latency_of answers 0 for the rest.
  for (const std::uint64_t node : graph.instrument_nodes) {
    if (PluginInstrumentNode* instrument = instrument_at(mixer, node)) {
      if (const std::uint32_t latency = instrument->latency_samples(); latency != 0) {
        latencies[node] = latency;
      }
    }
  }
  const auto latency_of = [&latencies](std::uint64_t node) -> std::uint32_t {
    const auto found = latencies.find(node);
    return found == latencies.end() ? 0 : found->second;
  };

  daw::scheduler::InstrumentScheduler scheduler = daw::scheduler::InstrumentScheduler::create();
  std::vector<daw::scheduler::InstrumentBinding> bindings;
  for (const auto& [track_id, node] : graph.instruments) bindings.push_back({track_id, node});
  {
    // Events are compiled against the tempo map and rate, then loaded at the range's start beat,
    // which is beat 0 without a range.
    const auto events = playback::compile_scheduled_events(playback::ProjectPlaybackView::of(project),
                                                           tempo, rate, graph.instruments);
    const double start_beat = request.options.range ? request.options.range->start_beat : 0.0;
    scheduler.load_schedule(events, start_beat, tempo, rate);
  }
  daw::scheduler::InstrumentBlockList windows(kWindowRecords);

  daw::scheduler::AutomationPlayer automation;
  daw::scheduler::AutomationPointList points(kAutomationPoints);
  // A bounce loads no automation, and the automation steps below are skipped for it as well.
  if (!request.bounce) {
    const auto breakpoints = compile_offline_automation(project, tempo, rate, graph.instruments);
    automation.load(daw::scheduler::sort_automation_breakpoints(breakpoints, latency_of), 0);
  }

  // Created only after everything above succeeded.
  auto file = MixdownOutputFile::create(request.output, rate);
  if (!file) return daw::fail(std::move(file).error());

  // The renderer owns the mixer from here; live refers to it, while graph.mixer() is moved-from
  // until GiveBack returns it.
  daw::mixer::OfflineRenderState renderer{std::move(mixer), range->start, rate};
  daw::mixer::Mixer& live = renderer.mixer;
  // The graph tears down what the renderer holds when the render ends.
  struct GiveBack {
    daw::mixer::OfflineRenderState& renderer;
    daw::mixer::Mixer& home;
    // Runs on every return path, errors and cancellation included. It runs before renderer is
    // destroyed because it is declared after it.
    ~GiveBack() { home = std::move(renderer.mixer); }
  } give_back{renderer, graph.mixer()};

  // The values in force at the range start, before the warm-up: the plug-ins settle with
  // them and the strips start from them, as they would without a warm-up.
  if (!request.bounce) {
    // The one-sample window [start, start + 1) picks up the points due at the first sample. The
    // loop repeats while advance reports that the fixed-size list could not hold them all.
    for (bool more = true; more;) {
      points.clear();
      more = automation.advance(range->start, range->start + 1, points);
      apply_points(live, graph.instrument_nodes, points);
    }
  }

  // Clamped to 0..10 seconds; a NaN request survives the clamp but fails the > 0 test, so warm-up
  // is skipped.
  const double warmup = std::min(std::max(request.options.warmup_seconds, 0.0),
                                 kLongestWarmupSeconds);
  if (warmup > 0.0 && project_needs_plugin_warmup(project)) {
    if (!warm_up(live, range->start, rate, warmup, request.cancel)) {
      file->discard();
      // Cancellation during warm-up is not an error: a discarded file and an empty optional report
      // it.
      return std::nullopt;
    }
  }

  std::vector<float> block(2 * kOfflineBlockFrames, 0.0f);
  const auto report = [&](std::uint64_t rendered) {
    if (request.progress) request.progress(rendered, total);
  };
  // Progress starts at zero before the first block.
  report(0);
  std::uint64_t rendered = 0;
  std::uint64_t last_reported = 0;
  while (rendered < total) {
    if (request.cancel.load(std::memory_order_relaxed)) {
      file->discard();
      return std::nullopt;
    }
    // Blocks are full kOfflineBlockFrames until the last, which carries the remainder of total.
    const auto frames =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(total - rendered, kOfflineBlockFrames));
    const std::uint64_t position = renderer.position;

    windows.clear();
    // Fills windows with this block's MIDI for each bound instrument; the list is cleared again
    // once the blocks are handed over.
    scheduler.render_window(position, frames, bindings, 0, latency_of, false, 0, windows);
    for (daw::scheduler::InstrumentBlock& window : windows.blocks()) {
      // A block whose node cannot be found is freed when taken leaves scope.
      auto taken = std::make_unique<daw::midi::MidiEventBlock>(std::move(window.block));
      if (PluginInstrumentNode* node = instrument_at(live, window.runtime_id)) {
        (void)node->swap_pending_block(std::move(taken));
      }
    }
    windows.clear();

    // Skips automation for a block whose end would overflow 64 bits.
    if (!request.bounce && position <= std::numeric_limits<std::uint64_t>::max() - frames) {
      for (bool more = true; more;) {
        points.clear();
        more = automation.advance(position, position + frames, points);
        apply_points(live, graph.instrument_nodes, points);
      }
    }

    // Prepared again before every block, after this block's MIDI and automation were applied.
    live.prepare_render_plan();
    // Only frames stereo pairs are passed, so a shorter last block writes no stale samples left
    // from the block before.
    const std::span<float> samples = std::span<float>(block).first(2 * std::size_t{frames});
    daw::mixer::render_offline_chunked(renderer, samples);
    if (auto written = file->write(samples); !written) {
      file->discard();
      return daw::fail(std::move(written).error());
    }
    // Blocks the node still holds (pending, or retired once played) are freed here, as the
    // engine's reclaim path frees them live; a node holding a retired block takes no other.
    for (const std::uint64_t node : graph.instrument_nodes) {
      if (PluginInstrumentNode* instrument = instrument_at(live, node)) {
        (void)instrument->take_pending_block();
        (void)instrument->take_retired_block();
      }
    }

    rendered += frames;
    // Progress is throttled to steps of kProgressFrameStep frames, and the final count is always
    // reported.
    if (rendered == total || rendered - last_reported >= kProgressFrameStep) {
      report(rendered);
      last_reported = rendered;
    }
  }

  // The file is fully written but not yet committed.
  return UncommittedMix{std::move(*file), total};
}

}  // namespace korvanel::runtime::mixdown
