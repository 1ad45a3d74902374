/*
 * Runs a recovery session over one autosave. begin loads the autosave body, silences the audio
 * output, tests every plug-in slot through the shared host and stores the tested project under a
 * fresh session id. commit and abort take that entry out again and give the output back. The
 * session table sits behind a lock. The output is silenced only after the load succeeded, and each
 * return from begin after that point either stores a session or restores the output.
 */
#include "korvanel/interface/recovery/recovery_session_state.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "daw/core/log.h"
#include "daw/core/uuid.h"
#include "korvanel/platform/app_folders.h"
#include "korvanel/protocol/event_payloads.h"
#include "korvanel/interface/project_files/recovery_marker.h"
#include "korvanel/interface/recovery/recovery_test_load.h"
#include "korvanel/interface/recovery/test_load_marker.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/audio_thread.h"

namespace korvanel::interface::recovery {

namespace {

// Used when no runtime is running or its lock cannot be taken; these match the defaults of
// RecoveryTestLoad.
constexpr std::uint32_t kFallbackSampleRate = 48000;
constexpr std::uint32_t kFallbackBlockFrames = 512;

// A message that could not be built is dropped without an event, and the answer of emit is
// ignored, so an event never decides a command's outcome.
void emit_event(AppHandle& app, const daw::Result<daw::json::EventMessage>& message) {
  if (message) (void)app.emit(message->name, message->payload);
}

void emit_audio_status(AppHandle& app, std::string status) {
  emit_event(app, protocol::audio_status_changed_event({std::move(status)}));
}

struct TestFormat {
  std::uint32_t sample_rate = kFallbackSampleRate;
  std::uint32_t max_block_frames = kFallbackBlockFrames;
};

// The running output's rate and period (a period of 0 counts as 1); the fallback without one.
TestFormat read_test_format(runtime::AudioEngineState& audio) {
  auto held = audio.runtime_slot().lock();
  // A lock that fails and an empty runtime slot both give the fallback format. For example, a
  // runtime at 44100 Hz with a period of 0 frames gives {44100, 1}.
  if (!held || !**held) return {};
  const runtime::AudioRuntime::StreamFormat format = (**held)->stream_format();
  return {format.sample_rate, std::max<std::uint32_t>(format.buffer_frames, 1)};
}

// Without a folder the marker keeps nothing; the error is logged with the same prefix the marker
// uses for its own failures.
std::optional<std::filesystem::path> recovery_marker_folder(const AppHandle& app) {
  auto folder = platform::resolve_recovery_dir(app);
  if (folder) return std::move(folder).value();
  daw::log_line("[autosave] ", "recovery marker: " + folder.error());
  return std::nullopt;
}

}  // namespace

RecoverySessionState::RecoverySessionState(
    std::shared_ptr<runtime::AudioEngineState> audio,
    std::shared_ptr<infra::plugin::PluginHostState> host_state)
    : audio_(std::move(audio)), host_state_(std::move(host_state)) {}

// Both only act on a running runtime behind an unpoisoned lock; the command's own failure
// (a full ring) is not the session's business.
void RecoverySessionState::silence_output() {
  auto held = audio_->runtime_slot().lock();
  if (!held || !**held) return;
  (void)(**held)->submit_audio_command(runtime::cmd::SetMasterGain{0.0f});
  (**held)->transport().set_state(runtime::PlayState::kSilent);
}

// Gain and transport change under the runtime lock, which is let go before the event. "stopped" is
// emitted even without a running runtime, so the front end always hears that the session is over.
void RecoverySessionState::restore_output(AppHandle& app, float master_gain) {
  {
    auto held = audio_->runtime_slot().lock();
    if (held && **held) {
      (void)(**held)->submit_audio_command(runtime::cmd::SetMasterGain{master_gain});
      (**held)->transport().set_state(runtime::PlayState::kStopped);
    }
  }
  emit_audio_status(app, "stopped");
}

daw::Result<protocol::RecoverySessionReply> RecoverySessionState::begin(
    AppHandle& app, std::string project_id, project_files::Inventory inventory) {
  // A load that fails returns before the output is touched, so a missing autosave or an unusable
  // project id emits no event and leaves the sound playing.
  auto loaded = project_files::load_autosave_body(app, project_id, std::move(inventory));
  if (!loaded) return daw::fail(std::move(loaded).error());
  protocol::RecoverySessionReply reply;
  reply.load = std::move(loaded).value();

  // The format is read before silencing, so the slots are tested at the rate and period the output
  // was actually running with.
  const TestFormat format = read_test_format(*audio_);
  silence_output();
  emit_audio_status(app, "loading");

  // The shared pointer keeps the host alive for the whole test after the host state is let go.
  std::shared_ptr<daw::plugin::PluginHost> host;
  {
    auto held = host_state_->host();
    if (!held) {
      // No session exists yet to remember another gain, so unit gain is given back.
      restore_output(app, 1.0f);
      return daw::fail(std::move(held).error());
    }
    host = std::move(*held);
  }

  // The marker lives only for this call; its constructor reads which slots crashed earlier
  // sessions of this project.
  TestLoadMarker marker(recovery_marker_folder(app), project_id);
  const RecoveryTestLoad load{*host, format.sample_rate, format.max_block_frames, &marker};
  // The test changes the project inside the reply in place (bypassed slots, muted owners, cleared
  // states), so the reply and the stored session both carry the changed project.
  reply.broken_plugins = test_project_plugins_for_recovery(load, reply.load.project);
  // One event per failure, in the order of the reply's list.
  for (const protocol::BrokenPlugin& failure : reply.broken_plugins) {
    emit_event(app, protocol::recovery_plugin_failed_event(failure));
  }

  reply.session_id = daw::new_uuid_v4();
  // The session keeps its own copy of the tested project; ending it gives the output back at gain
  // 1.0.
  RecoverySession session{reply.load.project, std::move(project_id), 1.0f};
  // The lock error is carried out of the locked scope so that the output is restored after the
  // table lock is let go.
  std::string poisoned;
  {
    auto sessions = sessions_.lock();
    if (sessions) {
      (*sessions)->insert_or_assign(reply.session_id, std::move(session));
      return reply;
    }
    poisoned = std::move(sessions).error();
  }
  // A session that cannot be stored could never be ended: the output must not stay silent.
  restore_output(app, 1.0f);
  return daw::fail(std::move(poisoned));
}

daw::Result<RecoverySession> RecoverySessionState::end_session(AppHandle& app,
                                                               const std::string& session_id) {
  // The entry is taken out and erased under the lock, and the output is restored only afterwards.
  // An unknown id or a failing lock returns before restore_output, so an output silenced by
  // another open session stays silent.
  std::optional<RecoverySession> session;
  {
    auto sessions = sessions_.lock();
    if (!sessions) return daw::fail(std::move(sessions).error());
    auto found = (*sessions)->find(session_id);
    if (found == (*sessions)->end()) return daw::fail("session " + session_id + " not found");
    session = std::move(found->second);
    (*sessions)->erase(found);
  }
  restore_output(app, session->restore_master_gain);
  return std::move(*session);
}

// The target path is unnamed and ignored. Commit ends the session and then forgets the project's
// recovery marker.
daw::Status RecoverySessionState::commit(AppHandle& app, std::string session_id,
                                         std::optional<std::string>) {
  auto session = end_session(app, session_id);
  if (!session) return daw::fail(std::move(session).error());
  project_files::forget_recovery_marker(app, session->project_id);
  return {};
}

// The session is ended before the discard, so a discard that fails is only logged and abort still
// answers success.
daw::Status RecoverySessionState::abort(AppHandle& app, std::string session_id,
                                        bool discard_autosave_too) {
  auto session = end_session(app, session_id);
  if (!session) return daw::fail(std::move(session).error());
  if (discard_autosave_too) {
    daw::Status discarded = project_files::discard_autosave_body(app, session->project_id);
    if (!discarded) {
      daw::log_line("[autosave] ", "discard after recovery abort failed: " + discarded.error());
    }
  }
  return {};
}

}  // namespace korvanel::interface::recovery
