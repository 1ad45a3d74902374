/*
 * Checks the assembled command table against a hand-written list of every command, grouped by
 * family. The list is turned into a name-to-kind-and-family map, and each row of all_commands()
 * must match one entry, appear once, and keep the table sorted by name. Further tests pin the
 * shortest and longest names, require byte-exact lookup, and run table lookups under a guard that
 * flags any violation. They also check that a call with an empty object fails on its first bad
 * parameter before the body runs, and that placeholder rows refuse any argument bytes with the
 * same text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "command_harness.h"
#include "realtime_guard.h"
#include "daw/core/json/command_arguments.h"
#include "korvanel/interface/command_table/command_table.h"
#include "korvanel/interface/dispatch/frame_texts.h"

namespace korvanel::interface::command_table {
namespace {

using dispatch::CommandEntry;
using dispatch::CommandKind;
using dispatch::ParamInfo;

// The page's command list by family; "*" marks an asynchronous command.
const std::pair<const char*, const char*> kExpected[] = {
    {"project",
     "load_project default_project project_media_build_collect_plan "
     "project_media_search_relink_candidates ara_prepare_bridge_media "
     "project_mirror_debug_checksum project_mirror_debug_compare export_project_midi "
     "write_midi_file read_midi_file export_audio_mixdown_cancel"},
    {"transport",
     "audio_transport_play audio_transport_pause audio_transport_seek audio_transport_stop "
     "transport_dispatch transport_play transport_pause transport_seek transport_set_loop "
     "transport_initial_snapshot engine_play_note engine_stop_note send_program_change "
     "automation_set_read_enabled"},
    {"midi_recording",
     "transport_set_auto_input transport_set_midi_port_roles transport_set_midi_mappings "
     "transport_set_midi_sync transport_set_midi_output midi_note_ingress_set_enabled "
     "midi_monitor_set_enabled midi_learn_set_active recording_set_mode recording_start* "
     "recording_stop recording_set_quantise recording_set_manual_offset list_midi_ports"},
    {"plugin",
     "plugin_inline_detach plugin_window_close plugin_relocate plugin_instance_get_param_values "
     "plugin_instance_list_params plugin_window_get_preferences plugin_window_set_preferences "
     "plugin_window_set_header_state"},
    {"track_strip",
     "set_track_gain set_track_gain_trim set_track_pan set_track_mute set_track_solo "
     "set_track_send set_track_send_trim set_track_folder_bus"},
    {"bus_strip",
     "set_return_bus_gain set_return_bus_pan set_return_bus_mute set_folder_bus_gain "
     "set_folder_bus_pan set_folder_bus_mute set_folder_bus_solo set_folder_bus_parent "
     "set_master_gain_db set_master_mute set_return_bus_sends set_folder_bus_sends"},
    {"track_input", "set_track_input remove_track_input_runtime"},
    {"device",
     "audio_engine_status* audio_set_engine_config* audio_list_devices* "
     "audio_list_input_devices* audio_clock_state metronome_set_enabled audio_engine_epoch "
     "audio_position_samples"},
    {"dawproject",
     "import_project_dawproject* export_project_dawproject* project_media_collect_all_and_save*"},
    {"file_system",
     "list_dir ensure_dir file_metadata search_paths list_track_thumbnails "
     "app_track_thumbnails_dir factory_track_thumbnails_dir app_libs_codes_dir "
     "factory_libs_codes_dir project_libs_codes_dir app_templates_dirs read_text_file "
     "write_text_file read_image_data_url reveal_in_finder"},
    {"audio_clip",
     "register_audio_clip unregister_audio_clip update_audio_clip_placement "
     "update_audio_clip_shape* reverse_audio_clip detect_audio_clip_transients "
     "analyze_audio_clip_peak audio_file_info* compute_audio_peaks* read_audio_preview*"},
    {"media",
     "app_audio_dir factory_audio_dir project_audio_dir recordings_scan_unused "
     "recordings_delete_files project_media_scan_missing project_media_collect "
     "project_media_inspect_relink_candidate project_media_cancel_collect"},
    {"preferences", "preferences_load preferences_save"},
    {"menu", "set_recent_projects set_native_menu_language"},
    {"engine", "transport_stop* transport_load_project_and_seek* automation_replace_write_locks*"},
    {"mirror", "project_mirror_install_snapshot* project_mirror_apply_delta*"},
    {"project_files",
     "save_project* autosave_write_generation* autosave_configure autosave_mark_clean_shutdown "
     "list_autosaves load_autosave discard_autosave begin_recovery_session commit_recovery "
     "abort_recovery confirm_recovery_completed"},
    {"plugin_instances",
     "plugin_instance_create plugin_instance_remove* plugin_instance_reorder "
     "plugin_instance_set_bypass plugin_instance_get_state* plugin_instance_set_state* "
     "plugin_instance_get_controller_state* plugin_instance_get_state_bundle* "
     "plugin_runtime_reset_for_project_load* destroy_track_runtime_owner* "
     "plugin_ara_capture_archives* ara_bridge_configure_project plugin_list_available "
     "plugin_scan_start plugin_scan_status plugin_scan_cancel"},
    {"plugin_windows", "plugin_window_open* plugin_inline_attach*"},
    {"analysis", "analyze_audio_source_tempo* analyze_audio_source_transients*"},
    {"mixdown", "export_audio_mixdown* export_track_stems* bounce_clips_to_audio*"},
    {"mcp",
     "mcp_get_status mcp_set_settings mcp_bridge_start mcp_bridge_stop mcp_bridge_status "
     "mcp_bridge_reply"},
};

// The kind and family the list gives one command name.
struct Expected {
  CommandKind kind;
  std::string family;
};

// Splits each family's text on whitespace into names. A trailing '*' is stripped and marks the
// command async; any other name is sync. For example, "recording_start*" becomes recording_start
// with kind async and family midi_recording.
std::map<std::string, Expected> expected_commands() {
  std::map<std::string, Expected> commands;
  for (const auto& [family, names] : kExpected) {
    std::istringstream words(names);
    std::string name;
    while (words >> name) {
      // name is never empty here, because the >> operator stops only after reading at least one
      // character, so back() is valid.
      const bool async = name.back() == '*';
      if (async) name.pop_back();
      // emplace leaves an existing entry in place and returns false in .second, so a name listed
      // twice, even in another family, is reported.
      EXPECT_TRUE(commands
                      .emplace(name, Expected{async ? CommandKind::async : CommandKind::sync,
                                              family})
                      .second)
          << name << " listed twice";
    }
  }
  return commands;
}

// The row count and the list count must both be 163, so the two sets agree in size. The per-row
// lookups then make them agree by name, which means no command is missing from either side.
TEST(CommandTable, HoldsEveryPageCommandWithItsKindAndFamily) {
  const auto expected = expected_commands();
  const auto rows = all_commands();
  EXPECT_EQ(expected.size(), 163u);
  ASSERT_EQ(rows.size(), 163u);
  // 34 is the number of '*' entries in kExpected; a row declared with the wrong kind changes this
  // count as well as failing its own kind check.
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [](const CommandEntry& row) { return row.kind == CommandKind::async; }),
            34);
  std::set<std::string_view> seen;
  for (const CommandEntry& row : rows) {
    SCOPED_TRACE(std::string(row.name));
    // A second row with the same name fails here even if its kind and family match.
    EXPECT_TRUE(seen.insert(row.name).second);
    auto at = expected.find(std::string(row.name));
    // ASSERT stops this test at the first row the list does not know, since dereferencing end()
    // below would be invalid.
    ASSERT_NE(at, expected.end());
    EXPECT_EQ(row.kind, at->second.kind);
    EXPECT_EQ(row.family, at->second.family);
  }
  // The order compares string_view bytes, so "list_dir" sorts before "list_dirs", and an
  // underscore, 0x5F, sorts after any uppercase letter.
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                             [](const CommandEntry& a, const CommandEntry& b) {
                               return a.name < b.name;
                             }));
}

// Collects every name at each bound, so a new 8- or 38-byte command shows up in the vector
// comparison, not only in the range checks.
TEST(CommandTable, NamesRunFromEightToThirtyEightBytes) {
  std::vector<std::string_view> shortest;
  std::vector<std::string_view> longest;
  for (const CommandEntry& row : all_commands()) {
    EXPECT_GE(row.name.size(), 8u);
    EXPECT_LE(row.name.size(), 38u);
    if (row.name.size() == 8) shortest.push_back(row.name);
    if (row.name.size() == 38) longest.push_back(row.name);
  }
  EXPECT_EQ(shortest, (std::vector<std::string_view>{"list_dir"}));
  EXPECT_EQ(longest, (std::vector<std::string_view>{"project_media_inspect_relink_candidate",
                                                    "project_media_search_relink_candidates"}));
}

// A known name with a valid argument object must be handled, which shows the harness reaches the
// table at all before the misses are tried.
TEST(CommandTable, MatchesExactBytesOnly) {
  testing::CommandHarness harness;
  const testing::CallAnswer hit = harness.call("list_dir", R"({"path":"/"})");
  EXPECT_TRUE(hit.handled);

  // Each miss differs from a real name by case, by surrounding spaces, by one byte short or long,
  // or by a trailing NUL byte. Others are 39 bytes, one past the longest, or empty, or a family
  // name, or plugin-style colon-and-pipe names. None of them may match.
  const std::string misses[] = {
      "List_dir",
      "LIST_DIR",
      "list_dir ",
      " list_dir",
      "list_di",    // one letter short, 7 bytes
      "list_dirs",  // one letter long
      std::string("list_dir\0", 9),
      "project_media_inspect_relink_candidates",  // 39 bytes
      "project_media_search_relink_candidatesx",
      "",
      "transport",
      "plugin:event|listen",
      "plugin:window|close",
  };
  for (const std::string& name : misses) {
    SCOPED_TRACE(name);
    // Both the dispatcher's direct handle() and a full harness call must refuse the name. The call
    // must answer exactly "Command <name> not found".
    EXPECT_EQ(harness.dispatcher().handle({name, {}, "main", {}}), false);
    const testing::CallAnswer miss = harness.call(name, "{}");
    EXPECT_FALSE(miss.handled);
    EXPECT_EQ(miss.error(), "Command " + name + " not found");
  }
}

// Looks names up inside a RealtimeGuard scope, which must record zero violations. Only list_dir
// and project_media_search_relink_candidates exist, so found must be 2. The mis-cased, too-long,
// one-letter and 64-byte names must all miss without allocating.
TEST(CommandTable, MatchingAllocatesNothing) {
  const dispatch::CommandTable& table = command_table();
  const std::string names[] = {"list_dir", "project_media_search_relink_candidates",
                               "List_dir", "list_dirs", "x", std::string(64, 'a')};
  std::size_t found = 0;
  testing::RealtimeGuard guard;
  for (const std::string& name : names)
    found += table.find(name) != nullptr ? 1 : 0;
  EXPECT_EQ(guard.violations(), 0u);
  EXPECT_EQ(found, 2u);
}

// What a command answers for `{}` while none of its managed state is registered: the first
// failing parameter's text, or nothing predictable when every parameter decodes (its body
// runs; the family's own tests cover it).
std::optional<std::string> expected_for_empty_object(const CommandEntry& row,
                                                     const dispatch::StateRegistry& states) {
  // A row that is not built answers the not-available text before any parameter is looked at.
  if (!row.built) return dispatch::command_not_available_text(row.name);
  // Parameters are checked in declaration order, and the first failure decides the text. A
  // required JSON key always fails on {}, a state parameter fails only when it is not registered,
  // and optional JSON and app parameters always pass.
  for (const ParamInfo& param : row.params) {
    switch (param.kind) {
      case ParamInfo::Kind::required_json:
        return daw::json::argument_error_text(
            row.name, param.key, daw::json::missing_key_error(row.name, param.key));
      case ParamInfo::Kind::state:
        if (!param.is_managed(states)) return dispatch::state_not_managed_text(row.name, param.key);
        break;
      case ParamInfo::Kind::optional_json:
      case ParamInfo::Kind::app:
        break;
    }
  }
  // nullopt means every parameter decodes, so the body would run; the caller skips such rows.
  return std::nullopt;
}

// Runs every row whose answer to {} is predictable and compares the exact error text. The final
// check that the app recorded no events shows that none of those calls reached a body.
TEST(CommandTable, EveryCommandAnswersAnEmptyCallOnceWithoutRunningItsBody) {
  testing::CommandHarness harness;
  for (const CommandEntry& row : all_commands()) {
    SCOPED_TRACE(std::string(row.name));
    const auto expected = expected_for_empty_object(row, harness.app().states());
    if (!expected) continue;
    const testing::CallAnswer answer = harness.call(row.name, "{}");
    EXPECT_TRUE(answer.handled);
    EXPECT_EQ(answer.error(), *expected);
  }
  EXPECT_TRUE(harness.app().events().empty());
}

// Rows that are not built must answer the same text for undecodable bytes and for a JSON array.
// This shows they fail before reading their arguments.
TEST(CommandTable, PlaceholdersReadNoArguments) {
  testing::CommandHarness harness;
  for (const CommandEntry& row : all_commands()) {
    if (row.built) continue;
    SCOPED_TRACE(std::string(row.name));
    // "\xff\x00" as a literal stops at the embedded NUL, so the bytes passed depend on how
    // call_bytes takes its argument.
    EXPECT_EQ(harness.call_bytes(row.name, "\xff\x00").error(),
              "command " + std::string(row.name) + " is not available yet");
    EXPECT_EQ(harness.call(row.name, R"([1,"x",null])").error(),
              "command " + std::string(row.name) + " is not available yet");
  }
}

}  // namespace
}  // namespace korvanel::interface::command_table
