/*
 * Assembles ClipCommandServices from the global PCM cache, the app handle and the engine state's
 * address, with the last member left at its default.
 */
#include "korvanel/interface/media_commands/clip_services.h"

#include "korvanel/audio/cache/audio_pcm_cache.h"

namespace korvanel::interface::media_commands {

audio::media::ClipCommandServices clip_command_services(dispatch::AppHandle& app,
                                                        const runtime::AudioEngineState& engine) {
  return {audio::cache::PcmCache::global(), app, &engine, {}};
}

}  // namespace korvanel::interface::media_commands
