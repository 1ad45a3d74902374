/*
 * Lists the audio-clip family's commands, declared in the audio-clip and clip-registry headers, as
 * a constexpr array exposed through a span.
 */
#include "command_rows.h"

#include "korvanel/interface/media_commands/audio_clip_commands.h"
#include "korvanel/interface/media_commands/clip_registry_commands.h"

namespace korvanel::interface::command_table {
namespace {

// Ten rows, all tagged audio_clip. media_rows opens with these same ten rows in the same order.
constexpr dispatch::CommandEntry kRows[] = {
    // audio_clip
    dispatch::declared<media_commands::kRegisterAudioClip>("audio_clip"),
    dispatch::declared<media_commands::kUnregisterAudioClip>("audio_clip"),
    dispatch::declared<media_commands::kUpdateAudioClipPlacement>("audio_clip"),
    dispatch::declared<media_commands::kUpdateAudioClipShape>("audio_clip"),
    dispatch::declared<media_commands::kReverseAudioClip>("audio_clip"),
    dispatch::declared<media_commands::kDetectAudioClipTransients>("audio_clip"),
    dispatch::declared<media_commands::kAnalyzeAudioClipPeak>("audio_clip"),
    dispatch::declared<media_commands::kAudioFileInfo>("audio_clip"),
    dispatch::declared<media_commands::kComputeAudioPeaks>("audio_clip"),
    dispatch::declared<media_commands::kReadAudioPreview>("audio_clip"),
};

}  // namespace

// Returns a view of kRows whose extent is the array's length. The array lives for the whole
// program, so the span stays valid.
std::span<const dispatch::CommandEntry> audio_clip_rows() {
  return kRows;
}

}  // namespace korvanel::interface::command_table
