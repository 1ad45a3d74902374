#include "korvanel/interface/command_table/command_table.h"

#include <array>

#include "korvanel/interface/ara_commands/ara_commands.h"
#include "korvanel/interface/menu/menu_commands.h"
#include "korvanel/interface/command_table/preferences_commands.h"
#include "korvanel/interface/dawproject_commands/export_command.h"
#include "korvanel/interface/dawproject_commands/import_command.h"
#include "korvanel/interface/device_commands/engine_config_command.h"
#include "korvanel/interface/device_commands/engine_status_commands.h"
#include "korvanel/interface/device_commands/track_input_commands.h"
#include "korvanel/interface/engine_commands/midi_output_commands.h"
#include "korvanel/interface/engine_commands/midi_recording_commands.h"
#include "korvanel/interface/engine_commands/transport_commands.h"
#include "korvanel/interface/engine_commands/transport_wait_commands.h"
#include "korvanel/interface/engine_commands/write_lock_commands.h"
#include "korvanel/interface/file_commands/file_commands.h"
#include "korvanel/interface/mixdown_commands/mixdown_commands.h"
#include "korvanel/interface/plugin_commands/plugin_scan_commands.h"
#include "korvanel/interface/plugin_window_commands/editor_window_commands.h"
#include "korvanel/interface/project_files/project_file_commands.h"
#include "korvanel/mcp/mcp_commands.h"

namespace korvanel::interface::command_table {
namespace {

using dispatch::CommandEntry;
using dispatch::placeholder;

constexpr auto sync = dispatch::CommandKind::sync;
constexpr auto async_ = dispatch::CommandKind::async;

// Every command, by family. A placeholder row answers "command {name} is not available
// yet"; the change that builds a command's body replaces its row with
//     dispatch::declared<kTheCommand>("family"),
// where kTheCommand is the command's declaration (dispatch/command.h) in its family's
// header, and registers the family's managed state where the application is built.
constexpr std::array<CommandEntry, 163> kRows{{
    // project
    placeholder("load_project", sync, "project"),
    placeholder("default_project", sync, "project"),
    placeholder("project_media_build_collect_plan", sync, "project"),
    placeholder("project_media_search_relink_candidates", sync, "project"),
    dispatch::declared<ara_commands::kAraPrepareBridgeMedia>("project"),
    placeholder("project_mirror_debug_checksum", sync, "project"),
    placeholder("project_mirror_debug_compare", sync, "project"),
    placeholder("export_project_midi", sync, "project"),
    placeholder("write_midi_file", sync, "project"),
    placeholder("read_midi_file", sync, "project"),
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
    placeholder("plugin_inline_detach", sync, "plugin"),
    placeholder("plugin_window_close", sync, "plugin"),
    placeholder("plugin_relocate", sync, "plugin"),
    placeholder("plugin_instance_get_param_values", sync, "plugin"),
    placeholder("plugin_instance_list_params", sync, "plugin"),
    placeholder("plugin_window_get_preferences", sync, "plugin"),
    placeholder("plugin_window_set_preferences", sync, "plugin"),
    placeholder("plugin_window_set_header_state", sync, "plugin"),
    // track_strip
    placeholder("set_track_gain", sync, "track_strip"),
    placeholder("set_track_gain_trim", sync, "track_strip"),
    placeholder("set_track_pan", sync, "track_strip"),
    placeholder("set_track_mute", sync, "track_strip"),
    placeholder("set_track_solo", sync, "track_strip"),
    placeholder("set_track_send", sync, "track_strip"),
    placeholder("set_track_send_trim", sync, "track_strip"),
    placeholder("set_track_folder_bus", sync, "track_strip"),
    // bus_strip
    placeholder("set_return_bus_gain", sync, "bus_strip"),
    placeholder("set_return_bus_pan", sync, "bus_strip"),
    placeholder("set_return_bus_mute", sync, "bus_strip"),
    placeholder("set_folder_bus_gain", sync, "bus_strip"),
    placeholder("set_folder_bus_pan", sync, "bus_strip"),
    placeholder("set_folder_bus_mute", sync, "bus_strip"),
    placeholder("set_folder_bus_solo", sync, "bus_strip"),
    placeholder("set_folder_bus_parent", sync, "bus_strip"),
    placeholder("set_master_gain_db", sync, "bus_strip"),
    placeholder("set_master_mute", sync, "bus_strip"),
    placeholder("set_return_bus_sends", sync, "bus_strip"),
    placeholder("set_folder_bus_sends", sync, "bus_strip"),
    // track_input
    dispatch::declared<device_commands::kSetTrackInput>("track_input"),
    dispatch::declared<device_commands::kRemoveTrackInputRuntime>("track_input"),
    // device
    dispatch::declared<device_commands::kAudioEngineStatus>("device"),
    dispatch::declared<device_commands::kAudioSetEngineConfig>("device"),
    placeholder("audio_list_devices", async_, "device"),
    placeholder("audio_list_input_devices", async_, "device"),
    dispatch::declared<device_commands::kAudioClockState>("device"),
    placeholder("metronome_set_enabled", sync, "device"),
    dispatch::declared<device_commands::kAudioEngineEpoch>("device"),
    placeholder("audio_position_samples", sync, "device"),
    // dawproject
    dispatch::declared<dawproject_commands::kImportProjectDawproject>("dawproject"),
    dispatch::declared<dawproject_commands::kExportProjectDawproject>("dawproject"),
    placeholder("project_media_collect_all_and_save", async_, "dawproject"),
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
    placeholder("register_audio_clip", sync, "audio_clip"),
    placeholder("unregister_audio_clip", sync, "audio_clip"),
    placeholder("update_audio_clip_placement", sync, "audio_clip"),
    placeholder("update_audio_clip_shape", async_, "audio_clip"),
    placeholder("reverse_audio_clip", sync, "audio_clip"),
    placeholder("detect_audio_clip_transients", sync, "audio_clip"),
    placeholder("analyze_audio_clip_peak", sync, "audio_clip"),
    placeholder("audio_file_info", async_, "audio_clip"),
    placeholder("compute_audio_peaks", async_, "audio_clip"),
    placeholder("read_audio_preview", async_, "audio_clip"),
    // media
    placeholder("app_audio_dir", sync, "media"),
    placeholder("factory_audio_dir", sync, "media"),
    placeholder("project_audio_dir", sync, "media"),
    placeholder("recordings_scan_unused", sync, "media"),
    placeholder("recordings_delete_files", sync, "media"),
    placeholder("project_media_scan_missing", sync, "media"),
    placeholder("project_media_collect", sync, "media"),
    placeholder("project_media_inspect_relink_candidate", sync, "media"),
    placeholder("project_media_cancel_collect", sync, "media"),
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
    placeholder("project_mirror_install_snapshot", async_, "mirror"),
    placeholder("project_mirror_apply_delta", async_, "mirror"),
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
    placeholder("plugin_instance_create", sync, "plugin_instances"),
    placeholder("plugin_instance_remove", async_, "plugin_instances"),
    placeholder("plugin_instance_reorder", sync, "plugin_instances"),
    placeholder("plugin_instance_set_bypass", sync, "plugin_instances"),
    placeholder("plugin_instance_get_state", async_, "plugin_instances"),
    placeholder("plugin_instance_set_state", async_, "plugin_instances"),
    placeholder("plugin_instance_get_controller_state", async_, "plugin_instances"),
    placeholder("plugin_instance_get_state_bundle", async_, "plugin_instances"),
    placeholder("plugin_runtime_reset_for_project_load", async_, "plugin_instances"),
    dispatch::declared<device_commands::kDestroyTrackRuntimeOwner>("plugin_instances"),
    placeholder("plugin_ara_capture_archives", async_, "plugin_instances"),
    placeholder("ara_bridge_configure_project", sync, "plugin_instances"),
    dispatch::declared<plugin_commands::kPluginListAvailable>("plugin_instances"),
    dispatch::declared<plugin_commands::kPluginScanStart>("plugin_instances"),
    dispatch::declared<plugin_commands::kPluginScanStatus>("plugin_instances"),
    dispatch::declared<plugin_commands::kPluginScanCancel>("plugin_instances"),
    // plugin_windows
    dispatch::declared<plugin_window_commands::kPluginWindowOpen>("plugin_windows"),
    dispatch::declared<plugin_window_commands::kPluginInlineAttach>("plugin_windows"),
    // analysis
    placeholder("analyze_audio_source_tempo", async_, "analysis"),
    placeholder("analyze_audio_source_transients", async_, "analysis"),
    // mixdown
    dispatch::declared<mixdown_commands::kExportAudioMixdown>("mixdown"),
    placeholder("export_track_stems", async_, "mixdown"),
    placeholder("bounce_clips_to_audio", async_, "mixdown"),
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
