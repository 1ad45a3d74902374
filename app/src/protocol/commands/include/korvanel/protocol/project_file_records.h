#pragma once

// Replies of the commands that save, autosave, list autosaves, import and compare whole
// project documents. The loaded-project reply and the records that carry it are declared
// with the load path; a project argument is read with project_model_from_command_arg.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "daw/core/json/record.h"
#include "korvanel/project/project.h"

namespace korvanel::protocol {

// Reply of save_project: the document as saved, in its compact form.
struct SaveProjectReply {
  project::Project project;
  bool operator==(const SaveProjectReply&) const = default;
};

constexpr auto json_record(SaveProjectReply*) {
  return daw::json::record<SaveProjectReply>(
      "SaveProjectReply", daw::json::field("project", &SaveProjectReply::project));
}

// Reply of autosave_write_generation; `revision` is the argument, returned unchanged.
struct AutosaveWriteReply {
  std::string project_id;
  std::uint64_t revision = 0;
  std::string path;
  bool operator==(const AutosaveWriteReply&) const = default;
};

constexpr auto json_record(AutosaveWriteReply*) {
  using daw::json::field;
  using R = AutosaveWriteReply;
  return daw::json::record<R>("AutosaveWriteReply", field("projectId", &R::project_id),
                              field("revision", &R::revision), field("path", &R::path));
}

// One project with a usable autosave generation; list_autosaves answers these in ascending
// byte order of the project id.
struct AutosaveEntry {
  std::string project_id;
  std::string project_name;
  std::string saved_at_iso;  // saved_at_iso() of the generation file's modification time
  std::uint64_t file_size_bytes = 0;
  bool has_plugins = false;
  std::uint64_t generation_count = 0;
  bool operator==(const AutosaveEntry&) const = default;
};

constexpr auto json_record(AutosaveEntry*) {
  using daw::json::field;
  using E = AutosaveEntry;
  return daw::json::record<E>(
      "AutosaveEntry", field("projectId", &E::project_id), field("projectName", &E::project_name),
      field("savedAtIso", &E::saved_at_iso), field("fileSizeBytes", &E::file_size_bytes),
      field("hasPlugins", &E::has_plugins), field("generationCount", &E::generation_count));
}

// RFC 3339 in UTC: "2026-12-14T12:05:09+00:00", with a fraction of 3, 6 or 9 digits (the
// fewest that hold it exactly) only when it is not zero, and "+00:00" rather than "Z".
std::string saved_at_iso(std::chrono::sys_time<std::chrono::nanoseconds> time);

// Reply of project_mirror_debug_compare.
struct MirrorChecksumReply {
  std::uint64_t revision = 0;
  std::string mirror_checksum;
  std::string frontend_checksum;
  bool equal = false;
  bool operator==(const MirrorChecksumReply&) const = default;
};

constexpr auto json_record(MirrorChecksumReply*) {
  using daw::json::field;
  using R = MirrorChecksumReply;
  return daw::json::record<R>("MirrorChecksumReply", field("revision", &R::revision),
                              field("mirrorChecksum", &R::mirror_checksum),
                              field("frontendChecksum", &R::frontend_checksum),
                              field("equal", &R::equal));
}

// The answer of a DAWproject export: what it had to simplify, in the order it arose; the key
// is always written.
struct DawprojectExportReply {
  std::vector<std::string> warnings;
  bool operator==(const DawprojectExportReply&) const = default;
};

constexpr auto json_record(DawprojectExportReply*) {
  using daw::json::field;
  return daw::json::record<DawprojectExportReply>(
      "DawprojectExportReply", field("warnings", &DawprojectExportReply::warnings));
}

// What a DAWproject import took over; `report` of the import reply.
struct DawprojectImportReport {
  std::vector<std::string> warnings;
  std::uint64_t imported_tracks = 0;
  std::uint64_t imported_midi_clips = 0;
  std::uint64_t imported_notes = 0;
  std::uint64_t imported_audio_clips = 0;
  std::uint64_t imported_plugin_states = 0;
  bool operator==(const DawprojectImportReport&) const = default;
};

constexpr auto json_record(DawprojectImportReport*) {
  using daw::json::field;
  using R = DawprojectImportReport;
  return daw::json::record<R>("DawprojectImportReport", field("warnings", &R::warnings),
                              field("importedTracks", &R::imported_tracks),
                              field("importedMidiClips", &R::imported_midi_clips),
                              field("importedNotes", &R::imported_notes),
                              field("importedAudioClips", &R::imported_audio_clips),
                              field("importedPluginStates", &R::imported_plugin_states));
}

}  // namespace korvanel::protocol
