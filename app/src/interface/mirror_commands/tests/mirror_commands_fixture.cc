/*
 * Out-of-line definitions for the fixture that drives the four mirror commands through a command
 * harness. The constructor registers the mirror state, engine, plug-in instance map and an audio
 * engine state over a fake output device with the harness. Tests call start_engine when they need
 * an engine thread, and the destructor stops the engine. next_batch keeps the page's copy of the
 * mirror in step with the commands: it builds a batch at the copy's revision, applies it locally
 * and keeps the outcome, whose reply and patch kind the test compares against the command's
 * answer. checksum and page_checksum return the two sides in the same quoted form.
 */
#include "mirror_commands_fixture.h"

#include <chrono>
#include <utility>
#include <variant>

#include "daw/core/json/io.h"
#include "fake_backend_factory.h"
#include "korvanel/interface/mirror_commands/mirror_commands.h"
#include "korvanel/interface/mirror_commands/mirror_debug_commands.h"
#include "korvanel/persistence/project_checksum.h"
#include "offline_midi_inputs.h"
#include "recording_midi_output_backend.h"

namespace korvanel::interface::mirror_commands::testing_support {
namespace {

// Only these four commands are declared to the harness; install and delta come under "mirror", and
// the two debug commands under "project".
const auto kMirrorRows = korvanel::testing::test_table<4>({
    dispatch::declared<kProjectMirrorApplyDelta>("mirror"),
    dispatch::declared<kProjectMirrorInstallSnapshot>("mirror"),
    dispatch::declared<kProjectMirrorDebugChecksum>("project"),
    dispatch::declared<kProjectMirrorDebugCompare>("project"),
});

daw::audio_device::FakeAudioBackend speakers() {
  daw::audio_device::FakeDeviceOptions options;
  options.devices = {daw::audio_device::FakeDevice{
      "Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {48000}, true}};
  options.pace = std::chrono::microseconds(500);
  return daw::audio_device::FakeAudioBackend(std::move(options));
}

}  // namespace

MirrorCommandsFixture::MirrorCommandsFixture()
    : harness_(kMirrorRows),
      backend_(speakers()),
      audio_(korvanel::testing::fake_backend_factory(backend_)),
      state_(harness_.manage(std::make_shared<mirror::ProjectMirrorState>())),
      engine_(harness_.manage(std::make_shared<runtime::Engine>())),
      instances_(harness_.manage(std::make_shared<plugin_instances::PluginInstanceMap>())) {
  // The harness gets its own AudioEngineState built from audio_; the fixture keeps no pointer to
  // it.
  harness_.manage(std::make_shared<runtime::AudioEngineState>(audio_));
  // The opener is set here so it is already in place when any test calls start_engine.
  engine_->set_midi_input_opener(korvanel::testing::offline_midi_inputs());
}

// take_and_stop runs on every teardown, whether or not the test started the engine.
MirrorCommandsFixture::~MirrorCommandsFixture() { engine_->take_and_stop(); }

void MirrorCommandsFixture::start_engine() {
  // The backend events are dropped, the engine runs over the fixture's audio engine state, and
  // every MIDI output it opens gets a recording backend.
  engine_->start(
      {[](runtime::BackendEvent) {}, std::nullopt, audio_,
       [] { return std::make_unique<daw::midi::testing::RecordingMidiOutputBackend>(); }});
}

std::string MirrorCommandsFixture::snapshot_arguments(std::string_view session,
                                                      std::uint64_t revision) const {
  // The arguments are built by hand at protocol version 2. For example, session "session-1" at
  // revision 0 gives
  // {"protocolVersion":2,"projectSessionId":"session-1","revision":0,"project":<fixture text>}.
  return R"({"protocolVersion":2,"projectSessionId":")" + std::string(session) +
         R"(","revision":)" + std::to_string(revision) + R"(,"project":)" +
         mirror::testing::fixture_text() + "}";
}

std::string MirrorCommandsFixture::next_batch(const std::string& changes) {
  // The batch is based on the copy's current revision, and its transaction id is taken from it: at
  // revision 3 the id is "tx-3".
  const mirror::ProjectDeltaBatch batch = mirror::testing::batch_of(
      changes, page_.revision(), "tx-" + std::to_string(page_.revision()));
  // The batch is committed to the page's copy, so the next call builds on the changed project.
  mirror::MirrorApplyOutcome outcome = mirror::apply_batch_to_mirror(page_, batch);
  // Every batch the test builds should be accepted by the copy; otherwise the stored expectation
  // would be a refusal.
  EXPECT_TRUE(std::holds_alternative<mirror::MirrorApplied>(outcome.reply)) << changes;
  expected_ = std::move(outcome);
  return arguments_of(batch);
}

std::string MirrorCommandsFixture::arguments_of(const mirror::ProjectDeltaBatch& batch) {
  return R"({"batch":)" + daw::json::to_compact(batch) + "}";
}

std::string MirrorCommandsFixture::expected_reply() const {
  return mirror::serialize_mirror_apply_reply(expected_.reply);
}

std::size_t MirrorCommandsFixture::expected_patch_kind() const {
  // runtime_patch is dereferenced, so next_batch must have stored an outcome that carries a patch.
  return expected_.runtime_patch->index();
}

std::string MirrorCommandsFixture::checksum() {
  // The command answers with the checksum as a JSON string, quotes included.
  const korvanel::testing::CallAnswer answer =
      harness_.call("project_mirror_debug_checksum", "{}");
  EXPECT_TRUE(answer.resolved()) << answer.error();
  return answer.json();
}

std::string MirrorCommandsFixture::page_checksum() const {
  // The page's checksum is wrapped in quotes so it compares directly with what checksum() returns.
  return "\"" + persistence::project_checksum(page_.project().get()) + "\"";
}

}  // namespace korvanel::interface::mirror_commands::testing_support
