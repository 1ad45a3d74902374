#pragma once

// The four jobs that keep the engine's live clips in step with the page: a registration
// builds a clip's source from its decoded audio and installs it as a mixer node of its own
// (linked to its track, metered with it, carrying the track's strip settings); a shape or
// placement update changes a registered clip's gain, fades and envelope or its window; an
// unregistration removes the node. Each runs on a blocking worker in its clip's turn and
// holds the engine state's operation lock shared while it touches the engine. A job whose
// captured generation is no longer the engine state's (a project load or an engine
// configuration came between) does nothing.

#include <cstdint>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "daw/core/page_event_emitter.h"
#include "daw/mixer/meter_registry.h"
#include "korvanel/platform/app_base_folders.h"
#include "korvanel/audio/cache/audio_pcm_cache.h"
#include "korvanel/protocol/audio_clip_records.h"
#include "korvanel/interface/dispatch/async_runtime.h"
#include "korvanel/interface/dispatch/completion_jobs.h"
#include "korvanel/interface/dispatch/task.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::interface::clip_jobs {

// What the registration needs besides its input. A copy shares the same objects.
struct ClipRegistrationServices {
  runtime::AudioEngineState engine;
  daw::mixer::MeterRegistry* meters = nullptr;
  audio::cache::PcmCache* pcm_cache = nullptr;
  const platform::AppBaseFolders* folders = nullptr;
  daw::PageEventEmitter* events = nullptr;
};

// The generation a clip operation captures when it is issued.
std::uint64_t clip_generation(runtime::AudioEngineState& engine);

// Decodes, compiles and installs; "load_audio_clip: …" or the first failed send's text.
daw::Status register_audio_clip_job(const protocol::RegisterAudioClipInput& input,
                                    ClipRegistrationServices& services,
                                    std::uint64_t generation);
daw::Status update_audio_clip_shape_job(const protocol::UpdateAudioClipShapeInput& input,
                                        runtime::AudioEngineState& engine,
                                        std::uint64_t generation);
daw::Status update_audio_clip_placement_job(const protocol::UpdateAudioClipPlacementInput& input,
                                            runtime::AudioEngineState& engine,
                                            std::uint64_t generation);
// Send failures are ignored: the command has answered already.
void unregister_audio_clip_job(std::string_view clip_id, runtime::AudioEngineState& engine,
                               std::uint64_t generation);

// "[audio] register_audio_clip failed (<clip>): <message>" and the event
// "audio:clip-register-error"; a failure to emit is ignored.
void report_clip_register_failure(daw::PageEventEmitter* events, std::string_view clip_id,
                                  const std::string& message);

// The command bodies' halves: each takes the clip's turn and captures the generation now.
// Registration and unregistration run later on their own; a failed registration is
// reported. The shape and placement tasks answer their job's outcome.
void start_register_audio_clip(dispatch::AsyncRuntime& runtime, dispatch::ClipTurnLock& turns,
                               ClipRegistrationServices services,
                               protocol::RegisterAudioClipInput input);
void start_unregister_audio_clip(dispatch::AsyncRuntime& runtime, dispatch::ClipTurnLock& turns,
                                 runtime::AudioEngineState engine, std::string clip_id);
dispatch::Task<daw::Status> update_audio_clip_shape_task(
    dispatch::AsyncRuntime& runtime, dispatch::ClipTurnLock& turns,
    runtime::AudioEngineState engine, protocol::UpdateAudioClipShapeInput input);
dispatch::Task<daw::Status> update_audio_clip_placement_task(
    dispatch::AsyncRuntime& runtime, dispatch::ClipTurnLock& turns,
    runtime::AudioEngineState engine, protocol::UpdateAudioClipPlacementInput input);

}  // namespace korvanel::interface::clip_jobs
