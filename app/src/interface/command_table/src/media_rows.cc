#include "command_rows.h"

#include "korvanel/interface/media_commands/analysis_commands.h"
#include "korvanel/interface/media_commands/media_commands.h"

namespace korvanel::interface::command_table {
namespace {

constexpr dispatch::CommandEntry kRows[] = {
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
};

}  // namespace

std::span<const dispatch::CommandEntry> media_rows() {
  return kRows;
}

}  // namespace korvanel::interface::command_table
