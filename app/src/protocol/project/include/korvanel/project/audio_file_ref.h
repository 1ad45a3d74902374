#pragma once

// The audio file an audio clip plays: a folder kind ("source"), a path in or below it and the
// file's content hash when known. The reference is stored exactly as given, whatever its
// source text; only resolving it against the audio folders can fail.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "daw/core/json/record.h"

namespace korvanel::project {

struct AudioFileRef {
  std::string source;
  std::string path;
  // SHA-256 of the file's bytes as 64 lower-case hex digits.
  std::optional<std::string> hash;
  bool operator==(const AudioFileRef&) const = default;
};

constexpr auto json_record(AudioFileRef*) {
  using daw::json::field;
  return daw::json::record<AudioFileRef>(
      "AudioFileRef", field("source", &AudioFileRef::source), field("path", &AudioFileRef::path),
      field("hash", &AudioFileRef::hash).or_default().skip_if_none());
}

// The source names a reference may carry, compared byte for byte.
namespace audio_source {
inline constexpr std::string_view kAbsolute = "absolute";
inline constexpr std::string_view kProject = "project";
inline constexpr std::string_view kFactory = "factory";
inline constexpr std::string_view kApp = "app";
}  // namespace audio_source

// The folders a reference resolves against. Each is absent when the caller has none: an
// unsaved project has no project file, a headless tool may have no application folders.
struct AudioFolders {
  // The saved project file; its audio folder is "audio" beside it.
  std::optional<std::filesystem::path> project_file;
  // "audio" in the application data folder (recorded takes, reversed copies, imports).
  std::optional<std::filesystem::path> app_audio_dir;
  // "audio" in the application's read-only resource folder.
  std::optional<std::filesystem::path> factory_audio_dir;
};

// The project audio folder for `project_file`, or the error text when there is none.
daw::Result<std::filesystem::path> project_audio_dir(
    const std::optional<std::filesystem::path>& project_file);

// The file the reference names. "absolute" falls back to a file of the same name in the
// application, then the project audio folder; "app" falls back to the project audio folder;
// "project" and "factory" have no fallback. The three folder sources only take relative paths
// without "..", so a document cannot reach files outside them.
daw::Result<std::filesystem::path> resolve_audio_file_ref(const AudioFileRef& ref,
                                                          const AudioFolders& folders);

// The last component of a path written on any system ('/' or '\\' separators, an optional
// drive letter), or empty when it names no file (empty, ending in "..", or holding a NUL).
std::string_view audio_path_file_name(std::string_view path);

// True when `path` is relative on every system, has no ".." component and no NUL byte.
bool is_contained_audio_path(std::string_view path);

}  // namespace korvanel::project
