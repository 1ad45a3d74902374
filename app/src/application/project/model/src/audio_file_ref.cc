#include "korvanel/project/audio_file_ref.h"

#include <initializer_list>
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

// A file-system entry at `path`; an entry we may not look at counts as missing.
bool entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::string not_found(std::string_view path) {
  return "audio file not found: " + std::string(path);
}

// The project audio folder when the caller has one, for the by-name fallbacks.
std::optional<fs::path> optional_project_audio_dir(const AudioFolders& folders) {
  auto dir = project_audio_dir(folders.project_file);
  if (!dir) return std::nullopt;
  return *std::move(dir);
}

// `name` in the first of `dirs` that holds it.
std::optional<fs::path> find_by_name(std::string_view name,
                                     std::initializer_list<const std::optional<fs::path>*> dirs) {
  if (name.empty()) return std::nullopt;
  for (const std::optional<fs::path>* dir : dirs) {
    if (!dir->has_value()) continue;
    fs::path candidate = **dir / fs::path(name);
    if (entry_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

daw::Result<fs::path> resolve_absolute(const AudioFileRef& ref, const AudioFolders& folders) {
  fs::path path(ref.path);
  if (entry_exists(path)) return path;
  // A moved file is still found by its name among our own audio files.
  const std::optional<fs::path> project_dir = optional_project_audio_dir(folders);
  if (auto found =
          find_by_name(audio_path_file_name(ref.path), {&folders.app_audio_dir, &project_dir})) {
    return *std::move(found);
  }
  return daw::fail(not_found(ref.path));
}

daw::Result<fs::path> resolve_in_folder(const AudioFileRef& ref, const AudioFolders& folders) {
  // The folder sources must not reach outside their folder.
  if (!is_contained_audio_path(ref.path)) {
    return daw::fail("AudioFileRef.path must be relative without '..': " + ref.path);
  }
  fs::path folder;
  if (ref.source == audio_source::kProject) {
    auto dir = project_audio_dir(folders.project_file);
    if (!dir) return daw::fail(std::move(dir).error());
    folder = *std::move(dir);
  } else if (ref.source == audio_source::kFactory) {
    if (!folders.factory_audio_dir) return daw::fail("factory audio dir unavailable");
    folder = *folders.factory_audio_dir;
  } else {
    if (!folders.app_audio_dir) return daw::fail("app audio dir unavailable");
    folder = *folders.app_audio_dir;
  }
  fs::path joined = folder / fs::path(ref.path);
  if (entry_exists(joined)) return joined;
  if (ref.source == audio_source::kApp) {
    const std::optional<fs::path> project_dir = optional_project_audio_dir(folders);
    if (auto found = find_by_name(audio_path_file_name(ref.path), {&project_dir})) {
      return *std::move(found);
    }
  }
  return daw::fail(not_found(joined.string()));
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
  if (ref.source == audio_source::kProject || ref.source == audio_source::kFactory ||
      ref.source == audio_source::kApp) {
    return resolve_in_folder(ref, folders);
  }
  return daw::fail("unknown AudioFileRef.source: " + ref.source);
}

std::string_view audio_path_file_name(std::string_view path) {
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
  if (has_drive_prefix(path) || (!path.empty() && is_separator(path.front()))) return false;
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
