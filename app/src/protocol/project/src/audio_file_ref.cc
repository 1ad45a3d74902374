#include "korvanel/project/audio_file_ref.h"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace korvanel::project {
namespace {

namespace fs = std::filesystem;

// Documents may come from Windows, so both separators count wherever a path is taken apart.
bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool has_drive_prefix(std::string_view path) {
  const bool letter = path.size() >= 2 &&
                      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return letter && path[1] == ':';
}

// The system ends a path at a NUL byte, so "..\0/x.wav" would reach the folder's parent
// although no component of the text is "..".
bool has_nul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

// A file-system entry at `path`; an entry we may not look at counts as missing.
bool entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// `name` inside `dir`, when something is there.
std::optional<fs::path> existing_in(const fs::path& dir, std::string_view name) {
  if (name.empty()) return std::nullopt;
  fs::path candidate = dir / fs::path(name);
  if (!entry_exists(candidate)) return std::nullopt;
  return candidate;
}

// A file of the same name in the project audio folder: media collected into the project, or
// a copy lying beside it. Why there is none is not reported; the caller has its own text.
std::optional<fs::path> find_project_audio_by_name(std::string_view path,
                                                   const AudioFolders& folders) {
  auto dir = project_audio_dir(folders.project_file);
  if (!dir) return std::nullopt;
  return existing_in(*dir, audio_path_file_name(path));
}

daw::Result<fs::path> resolve_absolute(const AudioFileRef& ref, const AudioFolders& folders) {
  fs::path path(ref.path);
  if (entry_exists(path)) return path;
  // A moved file is still found by its name among our own audio files.
  if (folders.app_audio_dir) {
    if (auto found = existing_in(*folders.app_audio_dir, audio_path_file_name(ref.path))) {
      return *std::move(found);
    }
  }
  if (auto found = find_project_audio_by_name(ref.path, folders)) return *std::move(found);
  return daw::fail("absolute audio file not found: " + ref.path);
}

daw::Result<fs::path> resolve_project(const AudioFileRef& ref, const AudioFolders& folders) {
  auto dir = project_audio_dir(folders.project_file);
  if (!dir) return daw::fail(std::move(dir).error());
  fs::path candidate = *dir / fs::path(ref.path);
  if (entry_exists(candidate)) return candidate;
  return daw::fail("audio file not found in project: " + candidate.string());
}

daw::Result<fs::path> resolve_factory(const AudioFileRef& ref, const AudioFolders& folders) {
  if (!folders.factory_audio_dir) return daw::fail("factory audio dir unavailable");
  fs::path candidate = *folders.factory_audio_dir / fs::path(ref.path);
  if (entry_exists(candidate)) return candidate;
  return daw::fail("factory audio file missing: " + candidate.string());
}

daw::Result<fs::path> resolve_app(const AudioFileRef& ref, const AudioFolders& folders) {
  if (!folders.app_audio_dir) return daw::fail("app audio dir unavailable");
  fs::path candidate = *folders.app_audio_dir / fs::path(ref.path);
  if (entry_exists(candidate)) return candidate;
  // Collecting copies app media into the project, so a copy there still counts.
  if (auto found = find_project_audio_by_name(ref.path, folders)) return *std::move(found);
  return daw::fail("audio file not found in app dir: " + candidate.string());
}

}  // namespace

daw::Result<fs::path> project_audio_dir(const std::optional<fs::path>& project_file) {
  if (!project_file) return daw::fail("project not saved yet");
  // A bare file name or a root has no folder of its own to put "audio" in.
  const fs::path parent = project_file->parent_path();
  if (parent.empty() || *project_file == project_file->root_path()) {
    return daw::fail("project path has no parent");
  }
  return parent / "audio";
}

daw::Result<fs::path> resolve_audio_file_ref(const AudioFileRef& ref, const AudioFolders& folders) {
  if (ref.source == audio_source::kAbsolute) return resolve_absolute(ref, folders);
  const bool project = ref.source == audio_source::kProject;
  const bool factory = ref.source == audio_source::kFactory;
  if (!project && !factory && ref.source != audio_source::kApp) {
    return daw::fail("unknown AudioFileRef.source: " + ref.source);
  }
  // The folder sources must not reach outside their folder.
  if (!is_contained_audio_path(ref.path)) {
    return daw::fail("AudioFileRef.path must be relative without '..': " + ref.path);
  }
  if (project) return resolve_project(ref, folders);
  if (factory) return resolve_factory(ref, folders);
  return resolve_app(ref, folders);
}

std::string_view audio_path_file_name(std::string_view path) {
  if (has_nul(path)) return {};
  if (has_drive_prefix(path)) path.remove_prefix(2);
  // The last component that is neither empty nor ".", as with trailing separators.
  while (!path.empty()) {
    std::size_t end = path.size();
    while (end > 0 && is_separator(path[end - 1]))
      --end;
    std::size_t begin = end;
    while (begin > 0 && !is_separator(path[begin - 1]))
      --begin;
    const std::string_view component = path.substr(begin, end - begin);
    if (component == "..") return {};
    if (!component.empty() && component != ".") return component;
    path = path.substr(0, begin);
  }
  return {};
}

bool is_contained_audio_path(std::string_view path) {
  if (has_nul(path) || has_drive_prefix(path) || (!path.empty() && is_separator(path.front()))) {
    return false;
  }
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = begin;
    while (end < path.size() && !is_separator(path[end]))
      ++end;
    if (path.substr(begin, end - begin) == "..") return false;
    begin = end + 1;
  }
  return true;
}

}  // namespace korvanel::project
