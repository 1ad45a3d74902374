/*
 * Collects the media side of the command set: audio-clip registration, editing and analysis, and
 * tempo and transient analysis of sources. It also covers the app, factory and project audio
 * folders, recording clean-up, missing-media scanning, collection and relinking, and mixdown, stem
 * export and bounce. One constexpr array holds them, exposed as a span that command_table.cc
 * merges and sorts with the other groups.
 */
#include "command_rows.h"

#include "korvanel/interface/media_commands/analysis_commands.h"
#include "korvanel/interface/media_commands/audio_clip_commands.h"
#include "korvanel/interface/media_commands/clip_registry_commands.h"
#include "korvanel/interface/media_commands/media_commands.h"
#include "korvanel/interface/mixdown_commands/mixdown_commands.h"

namespace korvanel::interface::command_table {
namespace {

// Twenty-four rows: audio_clip 10, media 9, analysis 2, mixdown 3. The audio_clip block equals
// audio_clip_rows and the mixdown block equals mixdown_rows, row for row. Any list built from this
// one together with either of those would hold the same names twice.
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
    // media
    dispatch::declared<media_commands::kAppAudioDir>("media"),
    dispatch::declared<media_commands::kFactoryAudioDir>("media"),
    dispatch::declared<media_commands::kProjectAudioDir>("media"),
    dispatch::declared<media_commands::kRecordingsScanUnused>("media"),
    dispatch::declared<media_commands::kRecordingsDeleteFiles>("media"),
    dispatch::declared<media_commands::kProjectMediaScanMissing>("media"),
    dispatch::declared<media_commands::kProjectMediaCollect>("media"),
    dispatch::declared<media_commands::kProjectMediaInspectRelinkCandidate>("media"),
    dispatch::declared<media_commands::kProjectMediaCancelCollect>("media"),
    // analysis
    dispatch::declared<media_commands::kAnalyzeAudioSourceTempo>("analysis"),
    dispatch::declared<media_commands::kAnalyzeAudioSourceTransients>("analysis"),
    // mixdown
    dispatch::declared<mixdown_commands::kExportAudioMixdown>("mixdown"),
    dispatch::declared<mixdown_commands::kExportTrackStems>("mixdown"),
    dispatch::declared<mixdown_commands::kBounceClipsToAudio>("mixdown"),
};

}  // namespace

// Span over static storage, valid for the program's run.
std::span<const dispatch::CommandEntry> media_rows() {
  return kRows;
}

}  // namespace korvanel::interface::command_table
