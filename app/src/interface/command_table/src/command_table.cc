#include "korvanel/interface/command_table/command_table.h"

#include <array>

#include "korvanel/interface/ara_commands/ara_archive_capture_command.h"
#include "korvanel/interface/ara_commands/ara_bridge_configure.h"
#include "korvanel/interface/ara_commands/ara_commands.h"
#include "korvanel/interface/menu/menu_commands.h"
#include "korvanel/interface/command_table/preferences_commands.h"
#include "korvanel/interface/dawproject_commands/collect_all_command.h"
#include "korvanel/interface/dawproject_commands/export_command.h"
#include "korvanel/interface/dawproject_commands/import_command.h"
#include "korvanel/interface/device_commands/device_list_commands.h"
#include "korvanel/interface/device_commands/engine_config_command.h"
#include "korvanel/interface/device_commands/engine_status_commands.h"
#include "korvanel/interface/device_commands/metronome_command.h"
#include "korvanel/interface/device_commands/track_input_commands.h"
#include "korvanel/interface/engine_commands/midi_output_commands.h"
#include "korvanel/interface/engine_commands/midi_recording_commands.h"
#include "korvanel/interface/engine_commands/transport_commands.h"
#include "korvanel/interface/engine_commands/transport_wait_commands.h"
#include "korvanel/interface/engine_commands/write_lock_commands.h"
#include "korvanel/interface/file_commands/file_commands.h"
#include "korvanel/interface/media_commands/analysis_commands.h"
#include "korvanel/interface/media_commands/audio_clip_commands.h"
#include "korvanel/interface/media_commands/clip_registry_commands.h"
#include "korvanel/interface/media_commands/media_commands.h"
#include "korvanel/interface/mirror_commands/mirror_commands.h"
#include "korvanel/interface/mirror_commands/mirror_debug_commands.h"
#include "korvanel/interface/mixdown_commands/mixdown_commands.h"
#include "korvanel/interface/plugin_chain_commands/plugin_chain_commands.h"
#include "korvanel/interface/plugin_commands/plugin_param_commands.h"
#include "korvanel/interface/plugin_commands/plugin_relocate.h"
#include "korvanel/interface/plugin_commands/plugin_scan_commands.h"
#include "korvanel/interface/plugin_creation/plugin_instance_create.h"
#include "korvanel/interface/plugin_runtime_commands/plugin_instance_removal.h"
#include "korvanel/interface/plugin_runtime_commands/project_runtime_reset.h"
#include "korvanel/interface/plugin_state_commands/plugin_state_commands.h"
#include "korvanel/interface/plugin_window_commands/editor_window_commands.h"
#include "korvanel/interface/plugin_window_commands/window_commands.h"
#include "korvanel/interface/project_commands/midi_file_commands.h"
#include "korvanel/interface/project_commands/project_commands.h"
#include "korvanel/interface/project_files/project_file_commands.h"
#include "korvanel/interface/strip_commands/bus_strip_commands.h"
#include "korvanel/interface/strip_commands/track_strip_commands.h"
#include "korvanel/mcp/mcp_commands.h"

namespace korvanel::interface::command_table {
namespace {

using dispatch::CommandEntry;

// Every command, by family. Each row is `dispatch::declared<kTheCommand>("family")`, where
// kTheCommand is the command's declaration (dispatch/command.h) in its family's header; the
// family's managed state is registered where the application is built.
constexpr std::array<CommandEntry, 163> kRows{{
    // project
    dispatch::declared<project_commands::kLoadProject>("project"),
    dispatch::declared<project_commands::kDefaultProject>("project"),
    dispatch::declared<project_commands::kProjectMediaBuildCollectPlan>("project"),
    dispatch::declared<project_commands::kProjectMediaSearchRelinkCandidates>("project"),
    dispatch::declared<ara_commands::kAraPrepareBridgeMedia>("project"),
    dispatch::declared<mirror_commands::kProjectMirrorDebugChecksum>("project"),
    dispatch::declared<mirror_commands::kProjectMirrorDebugCompare>("project"),
    dispatch::declared<project_commands::kExportProjectMidi>("project"),
    dispatch::declared<project_commands::kWriteMidiFile>("project"),
    dispatch::declared<project_commands::kReadMidiFile>("project"),
    dispatch::declared<mixdown_commands::kExportAudioMixdownCancel>("project"),
    // transport
    dispatch::declared<engine_commands::kAudioTransportPlay>("transport"),
    dispatch::declared<engine_commands::kAudioTransportPause>("transport"),
    dispatch::declared<engine_commands::kAudioTransportSeek>("transport"),
    dispatch::declared<engine_commands::kAudioTransportStop>("transport"),
    dispatch::declared<engine_commands::kTransportDispatch>("transport"),
    dispatch::declared<engine_commands::kTransportPlay>("transport"),
    dispatch::declared<engine_commands::kTransportPause>("transport"),
    dispatch::declared<engine_commands::kTransportSeek>("transport"),
    dispatch::declared<engine_commands::kTransportSetLoop>("transport"),
    dispatch::declared<engine_commands::kTransportInitialSnapshot>("transport"),
    dispatch::declared<engine_commands::kEnginePlayNote>("transport"),
    dispatch::declared<engine_commands::kEngineStopNote>("transport"),
    dispatch::declared<engine_commands::kSendProgramChange>("transport"),
    dispatch::declared<engine_commands::kAutomationSetReadEnabled>("transport"),
    // midi_recording
    dispatch::declared<engine_commands::kTransportSetAutoInput>("midi_recording"),
    dispatch::declared<engine_commands::kTransportSetMidiPortRoles>("midi_recording"),
    dispatch::declared<engine_commands::kTransportSetMidiMappings>("midi_recording"),
    dispatch::declared<engine_commands::kTransportSetMidiSync>("midi_recording"),
    dispatch::declared<engine_commands::kTransportSetMidiOutput>("midi_recording"),
    dispatch::declared<engine_commands::kMidiNoteIngressSetEnabled>("midi_recording"),
    dispatch::declared<engine_commands::kMidiMonitorSetEnabled>("midi_recording"),
    dispatch::declared<engine_commands::kMidiLearnSetActive>("midi_recording"),
    dispatch::declared<engine_commands::kRecordingSetMode>("midi_recording"),
    dispatch::declared<engine_commands::kRecordingStart>("midi_recording"),
    dispatch::declared<engine_commands::kRecordingStop>("midi_recording"),
    dispatch::declared<engine_commands::kRecordingSetQuantise>("midi_recording"),
    dispatch::declared<engine_commands::kRecordingSetManualOffset>("midi_recording"),
    dispatch::declared<engine_commands::kListMidiPorts>("midi_recording"),
    // plugin
    dispatch::declared<plugin_window_commands::kPluginInlineDetach>("plugin"),
    dispatch::declared<plugin_window_commands::kPluginWindowClose>("plugin"),
    dispatch::declared<plugin_commands::kPluginRelocate>("plugin"),
    dispatch::declared<plugin_commands::kPluginInstanceGetParamValues>("plugin"),
    dispatch::declared<plugin_commands::kPluginInstanceListParams>("plugin"),
    dispatch::declared<plugin_window_commands::kPluginWindowGetPreferences>("plugin"),
    dispatch::declared<plugin_window_commands::kPluginWindowSetPreferences>("plugin"),
    dispatch::declared<plugin_window_commands::kPluginWindowSetHeaderState>("plugin"),
    // track_strip
    dispatch::declared<strip_commands::kSetTrackGain>("track_strip"),
    dispatch::declared<strip_commands::kSetTrackGainTrim>("track_strip"),
    dispatch::declared<strip_commands::kSetTrackPan>("track_strip"),
    dispatch::declared<strip_commands::kSetTrackMute>("track_strip"),
    dispatch::declared<strip_commands::kSetTrackSolo>("track_strip"),
    dispatch::declared<strip_commands::kSetTrackSend>("track_strip"),
    dispatch::declared<strip_commands::kSetTrackSendTrim>("track_strip"),
    dispatch::declared<strip_commands::kSetTrackFolderBus>("track_strip"),
    // bus_strip
    dispatch::declared<strip_commands::kSetReturnBusGain>("bus_strip"),
    dispatch::declared<strip_commands::kSetReturnBusPan>("bus_strip"),
    dispatch::declared<strip_commands::kSetReturnBusMute>("bus_strip"),
    dispatch::declared<strip_commands::kSetFolderBusGain>("bus_strip"),
    dispatch::declared<strip_commands::kSetFolderBusPan>("bus_strip"),
    dispatch::declared<strip_commands::kSetFolderBusMute>("bus_strip"),
    dispatch::declared<strip_commands::kSetFolderBusSolo>("bus_strip"),
    dispatch::declared<strip_commands::kSetFolderBusParent>("bus_strip"),
    dispatch::declared<strip_commands::kSetMasterGainDb>("bus_strip"),
    dispatch::declared<strip_commands::kSetMasterMute>("bus_strip"),
    dispatch::declared<strip_commands::kSetReturnBusSends>("bus_strip"),
    dispatch::declared<strip_commands::kSetFolderBusSends>("bus_strip"),
    // track_input
    dispatch::declared<device_commands::kSetTrackInput>("track_input"),
    dispatch::declared<device_commands::kRemoveTrackInputRuntime>("track_input"),
    // device
    dispatch::declared<device_commands::kAudioEngineStatus>("device"),
    dispatch::declared<device_commands::kAudioSetEngineConfig>("device"),
    dispatch::declared<device_commands::kAudioListDevices>("device"),
    dispatch::declared<device_commands::kAudioListInputDevices>("device"),
    dispatch::declared<device_commands::kAudioClockState>("device"),
    dispatch::declared<device_commands::kMetronomeSetEnabled>("device"),
    dispatch::declared<device_commands::kAudioEngineEpoch>("device"),
    dispatch::declared<device_commands::kAudioPositionSamples>("device"),
    // dawproject
    dispatch::declared<dawproject_commands::kImportProjectDawproject>("dawproject"),
    dispatch::declared<dawproject_commands::kExportProjectDawproject>("dawproject"),
    dispatch::declared<dawproject_commands::kProjectMediaCollectAllAndSave>("dawproject"),
    // file_system
    dispatch::declared<file_commands::kListDir>("file_system"),
    dispatch::declared<file_commands::kEnsureDir>("file_system"),
    dispatch::declared<file_commands::kFileMetadata>("file_system"),
    dispatch::declared<file_commands::kSearchPaths>("file_system"),
    dispatch::declared<file_commands::kListTrackThumbnails>("file_system"),
    dispatch::declared<file_commands::kAppTrackThumbnailsDir>("file_system"),
    dispatch::declared<file_commands::kFactoryTrackThumbnailsDir>("file_system"),
    dispatch::declared<file_commands::kAppLibsCodesDir>("file_system"),
    dispatch::declared<file_commands::kFactoryLibsCodesDir>("file_system"),
    dispatch::declared<file_commands::kProjectLibsCodesDir>("file_system"),
    dispatch::declared<file_commands::kAppTemplatesDirs>("file_system"),
    dispatch::declared<file_commands::kReadTextFile>("file_system"),
    dispatch::declared<file_commands::kWriteTextFile>("file_system"),
    dispatch::declared<file_commands::kReadImageDataUrl>("file_system"),
    dispatch::declared<file_commands::kRevealInFinder>("file_system"),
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
    // preferences
    dispatch::declared<kPreferencesLoad>("preferences"),
    dispatch::declared<kPreferencesSave>("preferences"),
    // menu
    dispatch::declared<menu::kSetRecentProjects>("menu"),
    dispatch::declared<menu::kSetNativeMenuLanguage>("menu"),
    // engine
    dispatch::declared<engine_commands::kTransportStop>("engine"),
    dispatch::declared<engine_commands::kTransportLoadProjectAndSeek>("engine"),
    dispatch::declared<engine_commands::kAutomationReplaceWriteLocks>("engine"),
    // mirror
    dispatch::declared<mirror_commands::kProjectMirrorInstallSnapshot>("mirror"),
    dispatch::declared<mirror_commands::kProjectMirrorApplyDelta>("mirror"),
    // project_files
    dispatch::declared<project_files::kSaveProject>("project_files"),
    dispatch::declared<project_files::kAutosaveWriteGeneration>("project_files"),
    dispatch::declared<project_files::kAutosaveConfigure>("project_files"),
    dispatch::declared<project_files::kAutosaveMarkCleanShutdown>("project_files"),
    dispatch::declared<project_files::kListAutosaves>("project_files"),
    dispatch::declared<project_files::kLoadAutosave>("project_files"),
    dispatch::declared<project_files::kDiscardAutosave>("project_files"),
    dispatch::declared<project_files::kBeginRecoverySession>("project_files"),
    dispatch::declared<project_files::kCommitRecovery>("project_files"),
    dispatch::declared<project_files::kAbortRecovery>("project_files"),
    dispatch::declared<project_files::kConfirmRecoveryCompleted>("project_files"),
    // plugin_instances
    dispatch::declared<plugin_creation::kPluginInstanceCreate>("plugin_instances"),
    dispatch::declared<plugin_runtime_commands::kPluginInstanceRemove>("plugin_instances"),
    dispatch::declared<plugin_chain_commands::kPluginInstanceReorder>("plugin_instances"),
    dispatch::declared<plugin_chain_commands::kPluginInstanceSetBypass>("plugin_instances"),
    dispatch::declared<plugin_state_commands::kPluginInstanceGetState>("plugin_instances"),
    dispatch::declared<plugin_state_commands::kPluginInstanceSetState>("plugin_instances"),
    dispatch::declared<plugin_state_commands::kPluginInstanceGetControllerState>("plugin_instances"),
    dispatch::declared<plugin_state_commands::kPluginInstanceGetStateBundle>("plugin_instances"),
    dispatch::declared<plugin_runtime_commands::kPluginRuntimeResetForProjectLoad>(
        "plugin_instances"),
    dispatch::declared<device_commands::kDestroyTrackRuntimeOwner>("plugin_instances"),
    dispatch::declared<ara_commands::kPluginAraCaptureArchives>("plugin_instances"),
    dispatch::declared<ara_commands::kAraBridgeConfigureProject>("plugin_instances"),
    dispatch::declared<plugin_commands::kPluginListAvailable>("plugin_instances"),
    dispatch::declared<plugin_commands::kPluginScanStart>("plugin_instances"),
    dispatch::declared<plugin_commands::kPluginScanStatus>("plugin_instances"),
    dispatch::declared<plugin_commands::kPluginScanCancel>("plugin_instances"),
    // plugin_windows
    dispatch::declared<plugin_window_commands::kPluginWindowOpen>("plugin_windows"),
    dispatch::declared<plugin_window_commands::kPluginInlineAttach>("plugin_windows"),
    // analysis
    dispatch::declared<media_commands::kAnalyzeAudioSourceTempo>("analysis"),
    dispatch::declared<media_commands::kAnalyzeAudioSourceTransients>("analysis"),
    // mixdown
    dispatch::declared<mixdown_commands::kExportAudioMixdown>("mixdown"),
    dispatch::declared<mixdown_commands::kExportTrackStems>("mixdown"),
    dispatch::declared<mixdown_commands::kBounceClipsToAudio>("mixdown"),
    // mcp
    dispatch::declared<mcp::kMcpGetStatus>("mcp"),
    dispatch::declared<mcp::kMcpSetSettings>("mcp"),
    dispatch::declared<mcp::kMcpBridgeStart>("mcp"),
    dispatch::declared<mcp::kMcpBridgeStop>("mcp"),
    dispatch::declared<mcp::kMcpBridgeStatus>("mcp"),
    dispatch::declared<mcp::kMcpBridgeReply>("mcp"),
}};

constexpr auto kSorted = dispatch::sorted_by_name(kRows);

constexpr bool names_unique() {
  for (std::size_t i = 1; i < kSorted.size(); ++i) {
    if (kSorted[i - 1].name == kSorted[i].name) return false;
  }
  return true;
}
static_assert(names_unique(), "a command name appears twice");

}  // namespace

std::span<const CommandEntry> all_commands() {
  return kSorted;
}

const dispatch::CommandTable& command_table() {
  static const dispatch::CommandTable table(kSorted);
  return table;
}

}  // namespace korvanel::interface::command_table
