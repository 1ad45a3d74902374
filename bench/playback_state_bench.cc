// Building what the engine thread plays from: the runtime playback state of a 200-track
// project holding a million notes (million_note_project.h, gain and pan automation clips on
// every instrument track).
//
// BM_RuntimeBuild/korvanel is the full build (track records and lookup maps, the instrument
// schedule, the MIDI output list, the automation table), per note. BM_RuntimeBuild/compiler
// is the reference: the playback compiler's two event lists for the same project, per note.
// BM_MidiClipPatch/korvanel changes one 100-note clip of that project and patches the
// installed state (the state copied, which shares its event lists, and the clip compiled on its
// own), per note of the project: the patch has to fit one engine turn.
// BM_MidiClipPatchRead/korvanel is the same patch followed by a read of the whole event lists,
// which merges the clip into them once: what a full reload of the players after a patch costs.
// BM_MidiClipPatchInstallRead/korvanel does the same after the patched state replaced the one it
// was made from, as the engine installs it: the merge then moves the events instead of copying.
// BM_InstallCompareAfterPatch/korvanel compares a patched state's lists, unmerged, with whole
// lists of the same content, as an install after patches does.
//
// The build benchmarks warm up first: their lists are large enough that the first run mostly
// measures the kernel handing out fresh pages.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "korvanel/playback/compile.h"
#include "korvanel/project/project.h"
#include "korvanel/runtime/session/runtime_playback_state.h"
#include "million_note_project.h"

namespace {

namespace playback = korvanel::playback;
namespace project = korvanel::project;
namespace runtime = korvanel::runtime;

using korvanel::bench::MillionNoteProject;

constexpr std::size_t kClipsPerTrack = MillionNoteProject::kClipsPerTrack;
constexpr std::size_t kNotes = MillionNoteProject::kNotes;
constexpr std::uint32_t kSampleRate = 48'000;

const std::shared_ptr<const project::Project>& corpus() {
  static const auto* instance = new std::shared_ptr<const project::Project>(
      std::make_shared<project::Project>(MillionNoteProject{}.make()));
  return *instance;
}

void BM_RuntimeBuild(benchmark::State& state) {
  const auto& project = corpus();
  {
    const auto warm = runtime::build_runtime_playback_state(project, kSampleRate, 1);
    state.counters["events"] = static_cast<double>(warm->compiled.scheduled_events.size() +
                                                   warm->compiled.runtime_midi_events.size());
  }
  for (auto _ : state) {
    auto built = runtime::build_runtime_playback_state(project, kSampleRate, 1);
    benchmark::DoNotOptimize(built);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kNotes));
}

void BM_RuntimeBuildCompiler(benchmark::State& state) {
  const auto& project = corpus();
  const playback::ProjectPlaybackView view = playback::ProjectPlaybackView::of(project->model);
  const playback::InstrumentTable instruments =
      playback::instrument_table_of(project->model.tracks);
  const daw::TempoMap tempo_map = playback::tempo_map_of(project->model);
  auto compile = [&] {
    auto runtime_midi =
        playback::compile_project_for_runtime(view, playback::standard_note_source());
    auto scheduled = playback::compile_scheduled_events(view, tempo_map, kSampleRate, instruments);
    benchmark::DoNotOptimize(runtime_midi.data());
    benchmark::DoNotOptimize(scheduled.data());
    return runtime_midi.size() + scheduled.size();
  };
  state.counters["events"] = static_cast<double>(compile());
  for (auto _ : state)
    compile();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kNotes));
}

// The edit every patch benchmark makes: the middle MIDI track's middle clip, its notes moved by
// an eighth.
struct ClipEdit {
  std::shared_ptr<const project::Project> project;
  const project::Track* track = nullptr;
  std::vector<project::SharedRecord<project::MidiClip>> changed;
  std::string clip_id;

  runtime::RuntimePlaybackState patch(const runtime::RuntimePlaybackState& installed) const {
    return runtime::recompile_clip_in_runtime_state(installed, project, *track, changed, clip_id,
                                                    true, 2);
  }
};

ClipEdit clip_edit(const project::Project& original) {
  const std::size_t track_index = 101;
  auto edited = std::make_shared<project::Project>(original);
  auto& entry = edited->model.arrangements.front().clips_by_track[track_index].mutate();
  project::MidiClip& clip = entry.midi_clips[kClipsPerTrack / 2].mutate();
  for (project::MidiNote& note : clip.notes)
    note.start_beat += 0.125;
  ClipEdit edit;
  edit.clip_id = clip.id;
  edit.project = edited;
  edit.track = &edit.project->model.tracks[track_index];
  edit.changed = {edit.project->model.arrangements.front()
                      .clips_by_track[track_index]
                      ->midi_clips[kClipsPerTrack / 2]};
  return edit;
}

void clip_patch(benchmark::State& state, bool read_whole_lists) {
  const auto& original = corpus();
  const runtime::RuntimePlaybackState installed =
      runtime::build_runtime_playback_state(original, kSampleRate, 1).value();
  const ClipEdit edit = clip_edit(*original);
  for (auto _ : state) {
    auto next = edit.patch(installed);
    benchmark::DoNotOptimize(next);
    if (read_whole_lists) {
      benchmark::DoNotOptimize(next.compiled.scheduled_events.data());
      benchmark::DoNotOptimize(next.compiled.runtime_midi_events.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kNotes));
}

void BM_MidiClipPatch(benchmark::State& state) {
  clip_patch(state, false);
}

// What an install after a patch pays: the patched (unmerged) lists compared with whole lists of
// the same content, as the install compares the playing state with its new build.
void BM_InstallCompareAfterPatch(benchmark::State& state) {
  const auto& original = corpus();
  const runtime::RuntimePlaybackState installed =
      runtime::build_runtime_playback_state(original, kSampleRate, 1).value();
  const ClipEdit edit = clip_edit(*original);
  const auto playing = edit.patch(installed);
  const auto whole = edit.patch(installed);
  (void)whole.compiled.scheduled_events.events();  // merged once, as a new build's lists are
  (void)whole.compiled.runtime_midi_events.events();
  for (auto _ : state) {
    const bool same = playing.compiled.scheduled_events == whole.compiled.scheduled_events &&
                      playing.compiled.runtime_midi_events == whole.compiled.runtime_midi_events;
    if (!same) state.SkipWithError("the patched lists differ");
    benchmark::DoNotOptimize(same);
  }
  state.counters["pending"] =
      static_cast<double>(playing.compiled.scheduled_events.pending_patches());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kNotes));
}

void BM_MidiClipPatchRead(benchmark::State& state) {
  clip_patch(state, true);
}

// The engine's way: the patched state replaces the installed one, then the whole lists are read.
void BM_MidiClipPatchInstallRead(benchmark::State& state) {
  const auto& original = corpus();
  const ClipEdit edit = clip_edit(*original);
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<runtime::RuntimePlaybackState> installed =
        runtime::build_runtime_playback_state(original, kSampleRate, 1).value();
    state.ResumeTiming();
    auto next = edit.patch(*installed);
    installed = std::move(next);
    benchmark::DoNotOptimize(installed->compiled.scheduled_events.data());
    benchmark::DoNotOptimize(installed->compiled.runtime_midi_events.data());
    state.PauseTiming();
    installed.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kNotes));
}

}  // namespace

BENCHMARK(BM_RuntimeBuild)->Name("BM_RuntimeBuild/korvanel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RuntimeBuildCompiler)->Name("BM_RuntimeBuild/compiler")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MidiClipPatch)->Name("BM_MidiClipPatch/korvanel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstallCompareAfterPatch)
    ->Name("BM_InstallCompareAfterPatch/korvanel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MidiClipPatchRead)
    ->Name("BM_MidiClipPatchRead/korvanel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MidiClipPatchInstallRead)
    ->Name("BM_MidiClipPatchInstallRead/korvanel")
    ->Unit(benchmark::kMillisecond);
