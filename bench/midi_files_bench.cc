// Standard MIDI Files: reading a file near the import cap against midicsv on the same file,
// and the project MIDI export of a large project.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "daw/midi/smf_writer.h"
#include "korvanel/audio/midi_files/midi_file_commands.h"
#include "korvanel/audio/midi_files/project_midi_export.h"
#include "korvanel/project/default_project.h"

// Gives posix_spawnp this process's environment for the midicsv child.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace midi_files = korvanel::audio::midi_files;
namespace project = korvanel::project;
using daw::midi::SmfEvent;
using daw::midi::SmfEventKind;
using daw::midi::SmfTrack;

// Counts the conductor track, so 15 note tracks follow it.
constexpr std::size_t kReadTracks = 16;

// 16 tracks of dense notes with controller and bend traffic between them, about 7.5 MiB.
struct ReadFixture {
  fs::path path;
  // Every event written, end-of-track events included, used as the item count.
  std::int64_t events = 0;

  // Builds and encodes the tracks as a format 1 file and aborts if encoding fails or the bytes
  // exceed the import cap, so the read benchmark always measures a file it accepts.
  ReadFixture() {
    std::mt19937 rng(7);
    std::vector<SmfTrack> tracks;
    SmfTrack conductor{SmfEvent::tempo(0, 500000), SmfEvent::time_signature(0, 4, 2, 24, 8)};
    // 63 more tempo events, from 401000 up to 463000.
    for (int i = 1; i < 64; ++i)
      conductor.push_back(SmfEvent::tempo(1920, 400000 + 1000 * i));
    conductor.push_back(SmfEvent::end_of_track());
    // 1 + 1 + 63 + 1 = 66 conductor events.
    events += static_cast<std::int64_t>(conductor.size());
    tracks.push_back(std::move(conductor));
    // Each pass adds four events to a track that starts with its name: 1 + 4 × 27,500 = 110,001,
    // plus end of track = 110,002 per track, and 15 tracks plus the conductor make 1,650,096
    // events.
    constexpr std::size_t kEventsPerTrack = 110'000;
    for (std::size_t t = 1; t < kReadTracks; ++t) {
      SmfTrack track{SmfEvent::track_name(0, "Track " + std::to_string(t))};
      const auto channel = static_cast<std::uint8_t>(t % 16);
      while (track.size() < kEventsPerTrack) {
        // Keys 36 to 95; the note-off reuses the key, so each note is closed.
        const auto key = static_cast<std::uint8_t>(36 + rng() % 60);
        track.push_back(SmfEvent::note_on(rng() % 60, channel, key, 1 + rng() % 127));
        track.push_back(SmfEvent::channel_message(rng() % 20, SmfEventKind::ControlChange, channel,
                                                  1, rng() % 128));
        track.push_back(SmfEvent::pitch_bend(rng() % 20, channel, rng() % 16384));
        track.push_back(SmfEvent::note_off(rng() % 120, channel, key, 64));
      }
      track.push_back(SmfEvent::end_of_track());
      events += static_cast<std::int64_t>(track.size());
      tracks.push_back(std::move(track));
    }
    auto bytes = daw::midi::encode_standard_midi_file(1, tracks);
    // A single oversized encoding would make every timed read fail, so it stops the run instead.
    if (!bytes || bytes->size() > midi_files::kMaxMidiFileBytes) std::abort();
    path = fs::temp_directory_path() / ("korvanel-bench-" + std::to_string(::getpid()) + ".mid");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
  }
  // The fixture is a function-local static, so the file goes when the process exits.
  ~ReadFixture() { fs::remove(path); }
};

// Built on first use, before any timing loop starts.
const ReadFixture& read_fixture() {
  static const ReadFixture fixture;
  return fixture;
}

void BM_SmfRead_korvanel(benchmark::State& state) {
  const ReadFixture& fixture = read_fixture();
  for (auto _ : state) {
    // Each iteration reads the whole file from disk again.
    auto file = midi_files::read_midi_file_body(fixture.path);
    if (!file) state.SkipWithError(file.error().c_str());
    benchmark::DoNotOptimize(file);
  }
  state.SetItemsProcessed(state.iterations() * fixture.events);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(fs::file_size(fixture.path)));
}
BENCHMARK(BM_SmfRead_korvanel)->Name("BM_SmfRead/korvanel")->Unit(benchmark::kMillisecond);

// midicsv on the same file, its output thrown away; the process start is part of its cost.
void BM_SmfRead_midicsv(benchmark::State& state) {
  const ReadFixture& fixture = read_fixture();
  // The file actions are built once and reused by every spawn.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "midicsv";
  std::string file = fixture.path.string();
  // The pointers point into program and file, which outlive the loop.
  char* argv[] = {program.data(), file.data(), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    // Any spawn failure is reported as midicsv missing and ends the loop.
    if (posix_spawnp(&pid, "midicsv", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("midicsv is not installed");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A failed run marks the benchmark as errored but the loop continues.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("midicsv failed");
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetItemsProcessed(state.iterations() * fixture.events);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(fs::file_size(fixture.path)));
}
BENCHMARK(BM_SmfRead_midicsv)->Name("BM_SmfRead/midicsv")->Unit(benchmark::kMillisecond);

// 200 MIDI tracks, 50 clips each of 100 notes and a controller lane: a million notes.
project::Project export_project(std::int64_t& events) {
  project::Project result = project::new_default_project();
  auto& model = result.model;
  // Drops the default tracks and clips so that only the generated 200 tracks are exported.
  model.tracks.clear();
  model.arrangements.front().clips_by_track.clear();
  model.tempo_map = {{"", 0.0, 100.0, daw::TempoCurve::linear},
                     {"", 64.0, 140.0, daw::TempoCurve::step}};
  std::mt19937 rng(11);
  events = 0;
  // 200 tracks × 50 clips × 100 notes = 1,000,000 notes.
  for (int t = 0; t < 200; ++t) {
    const std::string id = "t" + std::to_string(t);
    model.tracks.push_back(
        project::new_default_track(id, "Track " + std::to_string(t), "#888", t % 16));
    project::ArrangementClipsForTrack clips;
    clips.track_id = id;
    for (int c = 0; c < 50; ++c) {
      project::MidiClip clip;
      clip.start_beat = 16.0 * c;
      clip.length_beats = 16.0;
      for (int n = 0; n < 100; ++n) {
        project::MidiNote note;
        note.pitch = static_cast<std::uint8_t>(36 + rng() % 60);
        note.velocity = static_cast<std::uint8_t>(1 + rng() % 127);
        // Notes start 0.16 beats apart and last 0.12, so the last one ends at 15.96, inside the
        // 16-beat clip.
        note.start_beat = 0.16 * n;
        note.length_beats = 0.12;
        clip.notes.push_back(note);
      }
      project::ClipCcLane lane;
      lane.cc_number = 11;
      for (int p = 0; p < 8; ++p) {
        project::MidiCcEvent point;
        point.beat = 2.0 * p;
        point.value = static_cast<std::uint16_t>(rng() % 128);
        lane.events.push_back(point);
      }
      clip.cc_lanes.push_back(lane);
      // Counts each note twice, for its note-on and note-off, plus 8 controller points: 208 per
      // clip, 2,080,000 in all.
      events += 2 * 100 + 8;
      clips.midi_clips.emplace_back(std::move(clip));
    }
    model.arrangements.front().clips_by_track.emplace_back(std::move(clips));
  }
  return result;
}

void BM_ProjectMidiExport_korvanel(benchmark::State& state) {
  std::int64_t events = 0;
  const project::Project project = export_project(events);
  const fs::path target =
      fs::temp_directory_path() / ("korvanel-bench-export-" + std::to_string(::getpid()) + ".mid");
  // Every iteration writes the same target file again.
  for (auto _ : state) {
    auto done = midi_files::export_project_midi_body(target, project, {});
    if (!done) state.SkipWithError(done.error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * events);
  // The size is that of the last write, read before the file is removed.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(target)));
  fs::remove(target);
}
BENCHMARK(BM_ProjectMidiExport_korvanel)
    ->Name("BM_ProjectMidiExport/korvanel")
    ->Unit(benchmark::kMillisecond);

}  // namespace
