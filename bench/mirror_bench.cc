// Reading a delta batch as the page sends it: 10,000 moved notes of one MIDI clip and a whole
// instrument track's before and after images, from the text of the command's arguments.
// BM_ReadDeltaBatch/korvanel parses and reads the batch; BM_ReadDeltaBatch/parse is the bare
// parse of the same text into the value tree.
//
// Applying a batch to the mirror of the large generated project (project_generator.h): one
// batch moves 100 notes of one clip and mutes one track while a second handle holds the
// committed project, as a runtime patch does. BM_MirrorApply/korvanel should run at least 100
// times as often as BM_MirrorApply/reparse (a copy without deltas: reading the whole document
// text again) and take under 1 ms. BM_MirrorChecksum/korvanel writes the mirror's project
// compactly into the digest piece by piece (at least 200 MB/s); BM_MirrorChecksum/sha256 hashes
// the already written bytes, the limit.
//
// An edit's round trip to the running engine: BM_MirrorEditRoundTrip/korvanel moves one note of
// the million-note project (million_note_project.h) through the batch command's steps, from
// the locked step to the reply, with the engine thread running on the fake output device; the
// engine recompiles the one clip. BM_MirrorEditRoundTrip/compile is the same edit forced to a
// full runtime compile of the project, its answer awaited without the command's 2 s limit. Items are edits; the target is at least 10 times as many
// as the compile, each answered within two engine turns.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

#include "daw/audio_device/fake_audio_backend.h"
#include "daw/core/json/io.h"
#include "daw/core/uuid.h"
#include "daw/midi/midi_output_backend.h"
#include "korvanel/interface/dispatch/async_runtime.h"
#include "korvanel/interface/mirror_commands/mirror_commands.h"
#include "korvanel/mirror/delta_application.h"
#include "korvanel/mirror/delta_batch_argument.h"
#include "korvanel/mirror/mirror_apply_outcome.h"
#include "korvanel/mirror/project_mirror.h"
#include "korvanel/persistence/project_checksum.h"
#include "million_note_project.h"
#include "project_generator.h"

namespace {

namespace mirror = korvanel::mirror;
namespace project = korvanel::project;

constexpr std::size_t kNoteCount = 10'000;

class BatchBuilder {
 public:
  std::string arguments_text() {
    mirror::ProjectDeltaBatch batch;
    batch.protocol_version = mirror::kMirrorProtocolVersion;
    batch.project_session_id = uuid();
    batch.transaction_id = uuid();
    batch.base_revision = 41;
    batch.revision = 42;

    mirror::MidiClipNotesChanged notes;
    notes.arrangement_id = uuid();
    notes.track_id = uuid();
    notes.clip_id = uuid();
    for (std::size_t i = 0; i < kNoteCount; ++i) {
      project::MidiNote before;
      before.id = uuid();
      before.pitch = static_cast<std::uint8_t>(36 + below(48));
      before.velocity = static_cast<std::uint8_t>(40 + below(87));
      before.start_beat = 0.25 * static_cast<double>(i);
      before.length_beats = 0.25 + 0.125 * below(8);
      project::MidiNote after = before;
      after.start_beat += 0.5;
      notes.note_changes.push_back({before.id, i, i, before, after});
    }
    batch.changes.emplace_back(std::move(notes));

    const project::Track track = instrument_track();
    batch.changes.emplace_back(
        mirror::TrackChanged{project::track_id(track), track, track, 3, 3, {"gainDb", "effects"}});
    return R"({"batch":)" + daw::json::to_compact(batch) + "}";
  }

 private:
  std::string uuid() {
    std::array<std::uint8_t, 16> bytes{};
    for (std::uint8_t& byte : bytes)
      byte = static_cast<std::uint8_t>(random_());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    return daw::uuid_text(bytes);
  }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(random_() % n); }

  project::TrackPlugin plugin(std::string id) {
    project::TrackPlugin slot;
    slot.id = std::move(id);
    slot.identifier = daw::plugin::Vst3PluginIdentifier{"/usr/lib/vst3/Surge XT.vst3",
                                                        "ABCDEF0123456789ABCDEF0123456789"};
    slot.display_name = "Surge XT";
    slot.plugin_name = "Surge XT";
    slot.vendor_name = "Surge Synth Team";
    return slot;
  }

  project::Track instrument_track() {
    project::InstrumentTrack track;
    track.id = uuid();
    track.name = "Lead";
    track.color = "#4f8cff";
    track.gain_db = -3.5f;
    track.pan = 0.25f;
    track.instrument = plugin(uuid());
    for (int i = 0; i < 3; ++i) {
      track.effects.push_back(plugin(uuid()));
      track.sends.push_back({"return-" + std::to_string(i), -12.0f, true});
      project::AutomationTarget target;
      target.track_id = track.id;
      target.kind = i == 0 ? "gain" : "pan";
      track.automation_lanes.push_back({uuid(), "Lane", target, false});
    }
    track.midi_processors.push_back(plugin(uuid()));
    return track;
  }

  std::mt19937_64 random_{7};
};

const std::string& batch_text() {
  static const std::string text = BatchBuilder().arguments_text();
  return text;
}

daw::json::Document parse(const std::string& text) {
  return daw::json::Document::parse(text, daw::json::ObjectOrder::sorted_unique).value();
}

void BM_ReadDeltaBatch_Korvanel(benchmark::State& state) {
  const std::string& text = batch_text();
  for (auto _ : state) {
    const daw::json::Document arguments = parse(text);
    auto batch = korvanel::mirror::project_delta_batch_from_command_arg(
        "project_mirror_apply_delta", daw::json::InvokeArguments::object(arguments.root()));
    if (!batch) state.SkipWithError(batch.error().c_str());
    benchmark::DoNotOptimize(batch);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kNoteCount));
}

void BM_ReadDeltaBatch_Parse(benchmark::State& state) {
  const std::string& text = batch_text();
  for (auto _ : state) {
    daw::json::Document arguments = parse(text);
    benchmark::DoNotOptimize(arguments);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kNoteCount));
}

struct MirrorCorpus {
  mirror::ProjectMirror mirror;
  std::string compact;  // the mirror's project as the page's document text
  // Two batches that undo each other: notes moved and the track muted, then back.
  std::array<mirror::ProjectDeltaBatch, 2> batches;
};

constexpr std::size_t kMovedNotes = 100;

mirror::ProjectDeltaBatch move_batch(const project::Project& project, double shift, bool mute) {
  const project::Arrangement& arrangement = project.model.arrangements.front();
  const project::ArrangementClipsForTrack& lane = arrangement.clips_by_track.front().get();
  const project::MidiClip& clip = lane.midi_clips.front().get();
  mirror::MidiClipNotesChanged notes{arrangement.id, lane.track_id, clip.id, {}};
  for (std::size_t i = 0; i < kMovedNotes; ++i) {
    project::MidiNote before = clip.notes[i];
    project::MidiNote after = before;
    if (shift > 0.0) {
      after.start_beat += shift;
    } else {
      before.start_beat -= shift;
    }
    notes.note_changes.push_back({before.id, i, i, before, after});
  }
  project::Track track = project.model.tracks.front();
  std::get<project::InstrumentTrack>(track).mute = !mute;
  project::Track muted = track;
  std::get<project::InstrumentTrack>(muted).mute = mute;

  mirror::ProjectDeltaBatch batch;
  batch.protocol_version = mirror::kMirrorProtocolVersion;
  batch.project_session_id = "bench";
  batch.transaction_id = mute ? "there" : "back";
  batch.changes.emplace_back(std::move(notes));
  batch.changes.emplace_back(
      mirror::TrackChanged{project::track_id(track), track, muted, 0, 0, {"mute"}});
  return batch;
}

MirrorCorpus& mirror_corpus() {
  static MirrorCorpus* instance = [] {
    auto* c = new MirrorCorpus{
        mirror::ProjectMirror::from_snapshot("bench", 0, korvanel::bench::Generator().make()),
        {},
        {}};
    c->compact = daw::json::to_compact(c->mirror.project().get());
    c->batches[0] = move_batch(c->mirror.project().get(), 0.5, true);
    c->batches[1] = move_batch(c->mirror.project().get(), -0.5, false);
    return c;
  }();
  return *instance;
}

void BM_MirrorApply_Korvanel(benchmark::State& state) {
  MirrorCorpus& c = mirror_corpus();
  auto apply_next = [&] {
    const std::uint64_t revision = c.mirror.revision();
    mirror::ProjectDeltaBatch& batch = c.batches[revision % 2];
    batch.base_revision = revision;
    batch.revision = revision + 1;
    const mirror::ProjectMirror::SharedProject held = c.mirror.project();
    const mirror::MirrorApplyReply reply = c.mirror.apply_batch(batch);
    if (!std::holds_alternative<mirror::MirrorApplied>(reply)) {
      state.SkipWithError(mirror::serialize_mirror_apply_reply(reply).c_str());
    }
  };
  apply_next();  // warm-up
  apply_next();
  for (auto _ : state)
    apply_next();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_MirrorApply_Reparse(benchmark::State& state) {
  const std::string& text = mirror_corpus().compact;
  for (auto _ : state) {
    auto project = daw::json::read_text<project::Project>(text);
    if (!project) state.SkipWithError(project.error().c_str());
    benchmark::DoNotOptimize(project);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_MirrorChecksum_Korvanel(benchmark::State& state) {
  MirrorCorpus& c = mirror_corpus();
  benchmark::DoNotOptimize(korvanel::persistence::project_checksum(c.mirror.project().get()));
  for (auto _ : state) {
    std::string checksum = korvanel::persistence::project_checksum(c.mirror.project().get());
    benchmark::DoNotOptimize(checksum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.compact.size()));
}

void BM_MirrorChecksum_Sha256(benchmark::State& state) {
  const std::string& bytes = mirror_corpus().compact;
  for (auto _ : state) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// MIDI leaving the engine goes nowhere.
class SilentMidiLibrary final : public daw::midi::MidiOutputBackend {
 public:
  void ensure_port(std::string_view) override {}
  void send_to_port(std::string_view, std::span<const std::uint8_t>) override {}
  void send_to_all(std::span<const std::uint8_t>) override {}
  void send3_to_port(std::string_view, std::array<std::uint8_t, 3>) override {}
  void send3_to_all(std::array<std::uint8_t, 3>) override {}
  void send2_to_port(std::string_view, std::array<std::uint8_t, 2>) override {}
  void send2_to_all(std::array<std::uint8_t, 2>) override {}
  void all_notes_off() override {}
};

// The million-note project installed in a mirror and in the running engine.
class RunningMirror {
 public:
  RunningMirror() {
    daw::audio_device::FakeDeviceOptions options;
    options.devices = {
        {"Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {48000}, true}};
    options.periods = {256};
    options.pace = std::chrono::microseconds(5000);  // about real time
    backend_ = std::make_shared<daw::audio_device::FakeAudioBackend>(std::move(options));
    audio_.start().value();
    engine_.start({[](korvanel::runtime::BackendEvent) {}, std::nullopt, audio_,
                   [] { return std::make_unique<SilentMidiLibrary>(); }});
    mirror::install_mirror(state_, mirror::ProjectMirror::from_snapshot(
                                       "bench", 0, korvanel::bench::MillionNoteProject{}.make()))
        .value();
    // The first full compile may take longer than a command waits: wait for it here.
    auto sent = engine_.send_mirror_runtime_patch(
        mirror::runtime_patch::RuntimeCompile{mirror::clone_project(project())});
    auto answer = sent.value().receive();
    if (!answer.value || !*answer.value) {
      std::fprintf(stderr, "the project did not install in the engine\n");
      std::abort();
    }
  }
  ~RunningMirror() { engine_.take_and_stop(); }

  const project::Project& project() {
    auto guard = mirror::lock_initialized_mirror(state_).value();
    held_ = (**guard).project();
    return held_.get();
  }

  // The next batch: the first note of the first clip moved back and forth.
  mirror::ProjectDeltaBatch next_batch() {
    const project::Project& now = project();
    const project::ArrangementClipsForTrack& lane =
        now.model.arrangements.front().clips_by_track.front().get();
    const project::MidiClip& clip = lane.midi_clips.front().get();
    const project::MidiNote& before = clip.notes.front();
    project::MidiNote after = before;
    after.start_beat += (revision_ % 2 == 0) ? 0.25 : -0.25;
    mirror::ProjectDeltaBatch batch;
    batch.protocol_version = mirror::kMirrorProtocolVersion;
    batch.project_session_id = "bench";
    batch.transaction_id = "edit-" + std::to_string(revision_);
    batch.base_revision = revision_;
    batch.revision = revision_ + 1;
    batch.changes.emplace_back(mirror::MidiClipNotesChanged{
        now.model.arrangements.front().id, lane.track_id, clip.id,
        {{before.id, 0, 0, before, after}}});
    ++revision_;
    return batch;
  }

  // The batch command's steps from the lock to the reply; `force_compile` replaces the patch
  // with a full compile of the committed project.
  daw::Status edit(bool force_compile) {
    std::unique_ptr<korvanel::interface::dispatch::ClipTurn> turn;
    auto outcome = mirror::apply_mirror_delta_batch(state_, next_batch(), [&] {
      turn = korvanel::interface::mirror_commands::take_mirror_engine_turn();
    });
    if (!outcome) return daw::fail(outcome.error());
    if (!std::holds_alternative<mirror::MirrorApplied>(outcome->reply)) {
      return daw::fail(mirror::serialize_mirror_apply_reply(outcome->reply));
    }
    if (force_compile) {
      // The full compile of this project can outlast the command's 2 s wait on a loaded
      // machine: the reference waits for the engine's answer however long it takes.
      auto sent = engine_.send_mirror_runtime_patch(
          mirror::runtime_patch::RuntimeCompile{mirror::clone_project(project())});
      if (!sent) return daw::fail(sent.error());
      auto answer = sent->receive();
      if (!answer.value) return daw::fail("the engine dropped the compile");
      if (!*answer.value) return *std::move(answer.value);
      outcome->runtime_patch.reset();
    }
    daw::Status carried = carry(*outcome);
    benchmark::DoNotOptimize(mirror::serialize_mirror_apply_reply(outcome->reply));
    return carried;
  }

 private:
  daw::Status carry(mirror::MirrorApplyOutcome& outcome) {
    using korvanel::interface::dispatch::Task;
    std::promise<daw::Status> result;
    runtime_.spawn([](Task<daw::Status> task, std::promise<daw::Status>& out) -> Task<void> {
      out.set_value(co_await std::move(task));
    }(korvanel::interface::mirror_commands::carry_outcome_to_engine(
          outcome, {engine_, audio_, runtime_, *clips_}),
                                                                      result));
    return result.get_future().get();
  }

  std::shared_ptr<daw::audio_device::FakeAudioBackend> backend_;
  korvanel::runtime::AudioEngineState audio_{
      [this]() -> daw::Expected<std::unique_ptr<daw::audio_device::AudioBackend>,
                                daw::AudioEngineError> {
        return std::make_unique<daw::audio_device::FakeAudioBackend>(*backend_);
      }};
  korvanel::runtime::Engine engine_;
  korvanel::interface::dispatch::AsyncRuntime runtime_{2, 2};
  std::unique_ptr<korvanel::interface::mirror_commands::LiveClipUpdates> clips_ =
      korvanel::interface::mirror_commands::clip_job_updates(runtime_, audio_);
  mirror::ProjectMirrorState state_;
  mirror::ProjectMirror::SharedProject held_;
  std::uint64_t revision_ = 0;
};

void edit_round_trips(benchmark::State& state, bool force_compile) {
  RunningMirror running;
  daw::Status warm = running.edit(force_compile);
  if (!warm) state.SkipWithError(warm.error().c_str());
  for (auto _ : state) {
    daw::Status done = running.edit(force_compile);
    if (!done) {
      state.SkipWithError(done.error().c_str());
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_MirrorEditRoundTrip_Korvanel(benchmark::State& state) { edit_round_trips(state, false); }
void BM_MirrorEditRoundTrip_Compile(benchmark::State& state) { edit_round_trips(state, true); }

}  // namespace

BENCHMARK(BM_MirrorEditRoundTrip_Korvanel)
    ->Name("BM_MirrorEditRoundTrip/korvanel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MirrorEditRoundTrip_Compile)
    ->Name("BM_MirrorEditRoundTrip/compile")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MirrorApply_Korvanel)->Name("BM_MirrorApply/korvanel")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MirrorApply_Reparse)->Name("BM_MirrorApply/reparse")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MirrorChecksum_Korvanel)
    ->Name("BM_MirrorChecksum/korvanel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MirrorChecksum_Sha256)
    ->Name("BM_MirrorChecksum/sha256")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDeltaBatch_Korvanel)
    ->Name("BM_ReadDeltaBatch/korvanel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDeltaBatch_Parse)->Name("BM_ReadDeltaBatch/parse")->Unit(benchmark::kMillisecond);
