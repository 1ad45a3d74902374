// Compiling a large project into what the engine plays: 200 tracks (instrument and MIDI tracks)
// holding a million notes in 20 clips each, with controller lanes, controller and mixer
// automation, chords followed by some tracks and a tempo change with a ramp.
//
// BM_CompileNotes is the engine's full path for the instrument scheduler
// (compile_scheduled_events: notes and controllers, sample positions, sorting), per note of the
// project. BM_CompileRuntime is the list for the external MIDI outputs, per note of the MIDI
// tracks. BM_CompileAutomation compiles every automation clip and sorts the whole table into
// the automation player's list, per breakpoint. The project is built once, in memory; the
// timed loops include freeing each result, as the engine does when it replaces a schedule.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "daw/core/chord.h"
#include "daw/core/tempo_map.h"
#include "korvanel/playback/compile.h"
#include "korvanel/project/project.h"
#include "uuid_like.h"

namespace {

namespace playback = korvanel::playback;
namespace project = korvanel::project;

constexpr std::size_t kTracks = 200;
constexpr std::size_t kClipsPerTrack = 20;
constexpr std::size_t kNotesPerClip = 250;
// 200 × 20 × 250 = 1,000,000 notes.
constexpr std::size_t kNotes = kTracks * kClipsPerTrack * kNotesPerClip;
constexpr double kClipBeats = 32.0;
constexpr std::uint32_t kSampleRate = 48'000;

using korvanel::bench::uuid_like;

// Three of every five tracks are instrument tracks.
bool is_instrument_track(std::size_t index) {
  // Indices 0, 1 and 2 out of each five: 120 instrument tracks and 80 MIDI tracks out of 200.
  return index % 5 < 3;
}

// Every value comes from one generator with a fixed seed, drawn in a fixed order, so make() builds
// the same project on every run; next_clip_ numbers MIDI and automation clips alike, so their ids
// never repeat.
class Generator {
 public:
  project::ProjectModel make() {
    project::ProjectModel model;
    model.name = "Compiler benchmark";
    model.bpm = 120.0f;
    model.length_bars = 160;
    // A step down at bar 64, a ramp back up over 16 bars, then steady.
    model.tempo_map = {{"tempo-0", 0.0, 120.0, daw::TempoCurve::step},
                       {"tempo-1", 256.0, 100.0, daw::TempoCurve::linear},
                       {"tempo-2", 320.0, 140.0, daw::TempoCurve::step}};
    // Eighty chords, one every 8 beats, cover 640 beats, the 160 bars of the project at four beats
    // a bar; root 0–11 and one of the first four qualities are drawn at random.
    for (int i = 0; i < 80; ++i) {
      const daw::Chord chord{static_cast<std::uint8_t>(below(12)),
                             static_cast<daw::ChordQuality>(below(4)), std::nullopt};
      model.chord_events.push_back({"chord-" + std::to_string(i), 8.0 * i, chord});
    }
    model.scale = project::ProjectScale{2, "dorian"};

    project::Arrangement& main = model.arrangements.emplace_back();
    main.id = "arr-main";
    main.name = "Main";
    model.active_arrangement_id = main.id;
    for (std::size_t t = 0; t < kTracks; ++t) {
      // The first argument of uuid_like is 1 for tracks, 2 for MIDI clips and 3 for automation
      // clips, so ids of different kinds differ.
      const std::string id = uuid_like(1, t);
      if (is_instrument_track(t)) {
        model.tracks.push_back(instrument_track(id, t));
      } else {
        model.tracks.push_back(midi_track(id, t));
      }
      // clips_by_track is filled in track order, so entry t belongs to track t; corpus() counts
      // notes by that index.
      main.clips_by_track.emplace_back(clips_for(id, t));
    }
    return model;
  }

 private:
  double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }
  // Uniform over [0, n) by remainder; n must not be 0.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(random_() % n); }

  static project::TrackPlugin plugin(std::string id) {
    project::TrackPlugin slot;
    slot.id = std::move(id);
    slot.identifier = daw::plugin::Vst3PluginIdentifier{"/usr/lib/vst3/Synth.vst3", "ABCDEF01"};
    return slot;
  }

  static project::Track instrument_track(const std::string& id, std::size_t index) {
    project::InstrumentTrack track;
    track.id = id;
    track.name = "Instrument " + id;
    track.instrument = plugin(id + "-synth");
    track.effects.push_back(plugin(id + "-fx"));
    // Of instrument tracks, index % 10 of 0 and 1 give 20 tracks each following chords in parallel
    // or by bass.
    if (index % 10 == 0) track.chord_follow = daw::ChordFollow::parallel;
    if (index % 10 == 1) track.chord_follow = daw::ChordFollow::bass;
    return track;
  }

  static project::Track midi_track(const std::string& id, std::size_t index) {
    project::MidiTrack track;
    track.id = id;
    track.name = "MIDI " + id;
    track.midi_channel = static_cast<std::uint8_t>(index % 16);
    track.midi_output = "IAC Bus " + std::to_string(index % 4);
    // Index % 10 == 4 always falls on a MIDI track (4 % 5 is 4), so 20 MIDI tracks follow chords.
    if (index % 10 == 4) track.chord_follow = daw::ChordFollow::narrow;
    return track;
  }

  project::MidiNote note(std::size_t index, bool played_in) {
    project::MidiNote n;
    n.id = "n" + std::to_string(index);
    // Pitches 36–95, velocities 1–127.
    n.pitch = static_cast<std::uint8_t>(36 + below(60));
    n.velocity = static_cast<std::uint8_t>(1 + below(127));
    if (played_in) {
      // Played-in notes start anywhere in the 32-beat clip and last 0.05 to 1.05 beats.
      n.start_beat = unit() * kClipBeats;
      n.length_beats = 0.05 + unit();
    } else {
      // Otherwise on an eighth-beat grid: starts 0 to 31.875, lengths 0.125 to 2 beats, so a note
      // that starts late can run past the clip's end.
      n.start_beat = 0.125 * below(static_cast<std::uint32_t>(kClipBeats * 8));
      n.length_beats = 0.125 * (1 + below(16));
    }
    return n;
  }

  project::ClipCcLane lane(std::string id, project::CcMessageType type, std::uint8_t number,
                           int points, std::uint16_t max_value) {
    project::ClipCcLane result;
    result.id = std::move(id);
    result.message_type = type;
    result.cc_number = number;
    for (int i = 0; i < points; ++i) {
      // The curve cycles through the five CcCurve values in turn.
      const auto curve = static_cast<project::CcCurve>(i % 5);
      // Events are evenly spaced over the clip, at 32 × i / points beats, with values from 0 to
      // max_value inclusive.
      result.events.push_back({"e" + std::to_string(i), kClipBeats * i / points,
                               static_cast<std::uint16_t>(below(max_value + 1u)), curve});
    }
    return result;
  }

  project::MidiClip midi_clip(std::size_t index) {
    project::MidiClip clip;
    clip.id = uuid_like(2, next_clip_++);
    // Clip c starts at beat 32c, so twenty clips fill beats 0 to 640.
    clip.start_beat = kClipBeats * static_cast<double>(index);
    clip.length_beats = kClipBeats;
    // Clips 0, 3, 6 … 18 (seven of twenty) are played in; the rest are on the grid.
    const bool played_in = index % 3 == 0;
    clip.notes.reserve(kNotesPerClip);
    for (std::size_t i = 0; i < kNotesPerClip; ++i)
      clip.notes.push_back(note(i, played_in));
    // Modulation lanes on clips 0, 4, 8, 12 and 16; pitch-bend lanes (0–16383) on clips 3, 11 and
    // 19.
    if (index % 4 == 0) {
      clip.cc_lanes.push_back(lane("mod", project::CcMessageType::Cc, 1, 16, 127));
    }
    if (index % 8 == 3) {
      clip.cc_lanes.push_back(lane("bend", project::CcMessageType::PitchBend, 0, 8, 16383));
    }
    return clip;
  }

  project::AutomationClip automation_clip(const std::string& track_id, std::string kind,
                                          std::size_t index, int points) {
    project::AutomationClip clip;
    clip.id = uuid_like(3, next_clip_++);
    clip.target.track_id = track_id;
    clip.target.kind = std::move(kind);
    // Clip index i spans beats 64i to 64i + 64; its points are evenly spaced, with values in [0,
    // 1) and curves drawn from the five names.
    clip.start_beat = 64.0 * static_cast<double>(index);
    clip.length_beats = 64.0;
    // The curves are chosen by name, so their text is read during the compile.
    static const char* const kCurves[] = {"linear", "exp", "expInv", "scurve", "hold"};
    for (int i = 0; i < points; ++i) {
      const char* curve = kCurves[below(5)];
      clip.points.push_back({"p" + std::to_string(i), 64.0 * i / points, unit(), curve});
    }
    return clip;
  }

  // Every track gets its 20 MIDI clips and two controller automation clips (beats 0–64 and
  // 192–256); instrument tracks get four more at slots 1, 2, 4 and 5.
  project::SharedRecord<project::ArrangementClipsForTrack> clips_for(const std::string& track_id,
                                                                     std::size_t index) {
    project::ArrangementClipsForTrack entry;
    entry.track_id = track_id;
    for (std::size_t c = 0; c < kClipsPerTrack; ++c)
      entry.midi_clips.emplace_back(midi_clip(c));

    // Controller automation: expression over the first stretch, modulation (overriding the
    // clips' lanes) further on.
    project::AutomationClip expression = automation_clip(track_id, "midiCc", 0, 16);
    expression.target.cc_number = 11;
    entry.automation_clips.push_back(std::move(expression));
    project::AutomationClip modulation = automation_clip(track_id, "midiCc", 3, 16);
    modulation.target.cc_number = 1;
    entry.automation_clips.push_back(std::move(modulation));

    // Mixer and plug-in automation plays on instrument tracks only (MIDI tracks have no strip).
    if (is_instrument_track(index)) {
      entry.automation_clips.push_back(automation_clip(track_id, "gain", 1, 32));
      entry.automation_clips.push_back(automation_clip(track_id, "pan", 2, 32));
      project::AutomationClip param = automation_clip(track_id, "pluginParam", 4, 32);
      param.target.plugin_instance_id = track_id + "-fx";
      param.target.param_id = 7;
      entry.automation_clips.push_back(std::move(param));
      entry.automation_clips.push_back(automation_clip(track_id, "mute", 5, 8));
    }
    return project::SharedRecord<project::ArrangementClipsForTrack>(std::move(entry));
  }

  // A fixed seed, so the corpus and the counts printed are the same on every run.
  std::mt19937_64 random_{20240917};
  std::uint64_t next_clip_ = 0;
};

struct Corpus {
  // Members are initialised in declaration order, so model must stay declared first: the view,
  // instrument table and tempo map are all derived from it.
  explicit Corpus(project::ProjectModel generated)
      : model(std::move(generated)),
        view(playback::ProjectPlaybackView::of(model)),
        instruments(playback::instrument_table_of(model.tracks)),
        tempo_map(playback::tempo_map_of(model)) {}

  project::ProjectModel model;
  playback::ProjectPlaybackView view;
  playback::InstrumentTable instruments;
  daw::TempoMap tempo_map;
  // Filled in by corpus() after construction; BM_CompileRuntime counts its items with it.
  std::size_t midi_track_notes = 0;
};

const Corpus& corpus() {
  // Built once on the first call and never destroyed; the counts are printed to stderr so a run
  // shows the project it measured.
  static const Corpus* instance = [] {
    auto* c = new Corpus(Generator().make());
    std::size_t notes = 0;
    for (std::size_t t = 0; t < c->model.tracks.size(); ++t) {
      // Reads the first arrangement, the only one make() builds, and relies on clips_by_track
      // lining up with tracks.
      for (const auto& clip : c->model.arrangements.front().clips_by_track[t]->midi_clips) {
        notes += clip->notes.size();
        if (!is_instrument_track(t)) c->midi_track_notes += clip->notes.size();
      }
    }
    std::fprintf(stderr, "compiler project: %zu tracks, %zu notes (%zu on MIDI tracks)\n",
                 c->model.tracks.size(), notes, c->midi_track_notes);
    return c;
  }();
  return *instance;
}

// Times `compile` (result freed inside the loop) after one untimed warm-up run; returns the
// size of the warm-up result.
template <typename Compile>
std::size_t time_compile(benchmark::State& state, const Compile& compile) {
  // The warm-up size is reported from a run outside the timing.
  const std::size_t size = compile().size();
  for (auto _ : state) {
    // result goes out of scope inside the loop body, so freeing it is part of each timed
    // iteration.
    auto result = compile();
    benchmark::DoNotOptimize(result.data());
  }
  return size;
}

void BM_CompileNotes(benchmark::State& state) {
  const Corpus& c = corpus();
  const std::size_t events = time_compile(state, [&] {
    return playback::compile_scheduled_events(c.view, c.tempo_map, kSampleRate, c.instruments);
  });
  // Items are always kNotes per iteration, whatever number of events the compile yields; that
  // number is shown in the events counter.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kNotes));
  state.counters["events"] = static_cast<double>(events);
}

void BM_CompileRuntime(benchmark::State& state) {
  const Corpus& c = corpus();
  const std::size_t events = time_compile(state, [&] {
    return playback::compile_project_for_runtime(c.view, playback::standard_note_source());
  });
  // Per note on MIDI tracks only, the ones this list serves.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.midi_track_notes));
  state.counters["events"] = static_cast<double>(events);
}

void BM_CompileAutomation(benchmark::State& state) {
  const Corpus& c = corpus();
  // The context is built once, outside the timing.
  const playback::AutomationCompileContext context(c.tempo_map, kSampleRate, c.instruments);
  const std::size_t breakpoints = time_compile(state, [&] {
    // Both the per-clip compile and the sort into one list are timed.
    return playback::collect_sorted_breakpoints(
        playback::compile_automation_for_render(c.model, context));
  });
  // Items per iteration are the breakpoints the warm-up run produced.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * breakpoints));
  state.counters["breakpoints"] = static_cast<double>(breakpoints);
}

}  // namespace

BENCHMARK(BM_CompileNotes)->Name("BM_CompileNotes/korvanel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileRuntime)->Name("BM_CompileRuntime/korvanel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileAutomation)
    ->Name("BM_CompileAutomation/korvanel")
    ->Unit(benchmark::kMillisecond);
