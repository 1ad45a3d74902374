/*
 * Maps each application folder to a path. Folders under the data folder are joined onto it and
 * created, with every missing parent, in private mode. Factory folders are joined onto the
 * resource folder and only named, the project code library sits beside a project file, and the
 * analysis cache hangs off the local data folder without being made. A failing base folder passes
 * its error text on, except where an optional drops it or a fixed text replaces it.
 */
#include "korvanel/platform/app_folders.h"

#include <initializer_list>
#include <utility>

#include "korvanel/platform/dir_ops.h"

namespace korvanel::platform {
namespace {

namespace fs = std::filesystem;

// A folder of the data folder, created with everything above it.
daw::Result<fs::path> ensure_in_app_data(const AppBaseFolders& app,
                                         std::initializer_list<std::string_view> components) {
  auto data = app.app_data_dir();
  // The base folder's error text goes out unchanged, so callers see the resolver's message.
  if (!data) return daw::fail(std::move(data).error());
  return join_and_ensure_dir(*data, components, kPrivateFolderMode);
}

// Joined as one relative text, as the factory content is laid out.
daw::Result<fs::path> in_resources(const AppBaseFolders& app, std::string_view relative) {
  auto resources = app.resource_dir();
  if (!resources) return daw::fail(std::move(resources).error());
  // Nothing is created or checked here, so the path may not exist.
  return *resources / relative;
}

}  // namespace

std::optional<fs::path> app_audio_dir_under(const daw::Result<fs::path>& data_folder) {
  // A failed base yields no path, and its error text is lost.
  if (!data_folder) return std::nullopt;
  return *data_folder / "audio";
}

std::optional<fs::path> factory_audio_dir_under(const daw::Result<fs::path>& resource_folder) {
  if (!resource_folder) return std::nullopt;
  return *resource_folder / "resources" / "audio";
}

std::optional<fs::path> prepare_app_audio_dir(const AppBaseFolders& app) {
  std::optional<fs::path> folder = app_audio_dir_under(app.app_data_dir());
  // A creation failure is discarded: the path is returned whether or not the folder could be made.
  if (folder) (void)ensure_dir_all(*folder, kPrivateFolderMode);
  return folder;
}

daw::Result<fs::path> resolve_autosave_dir(const AppBaseFolders& app) {
  return ensure_in_app_data(app, {"autosave"});
}

daw::Result<fs::path> resolve_recovery_dir(const AppBaseFolders& app) {
  return ensure_in_app_data(app, {"recovery"});
}

daw::Result<fs::path> app_libs_codes_dir(const AppBaseFolders& app) {
  return ensure_in_app_data(app, {"libs", "codes"});
}

daw::Result<fs::path> factory_libs_codes_dir(const AppBaseFolders& app) {
  return in_resources(app, "resources/libs/codes");
}

daw::Result<fs::path> project_libs_codes_dir(std::string_view project_path) {
  fs::path path(project_path);
  // "a/b.json/" names the same file as "a/b.json".
  while (path.has_relative_path() && !path.has_filename())
    path = path.parent_path();
  // Only an empty or root path is left here, so "" and "/" both fail, while "song.korvanel" gives
  // "libs/codes" and "/music/song.korvanel/" gives "/music/libs/codes".
  if (!path.has_relative_path()) return daw::fail(std::string(kProjectPathHasNoParent));
  return path.parent_path() / "libs" / "codes";
}

daw::Result<TemplateDirs> app_templates_dirs(const AppBaseFolders& app) {
  auto projects = ensure_in_app_data(app, {"templates", "projects"});
  if (!projects) return daw::fail(std::move(projects).error());
  // The projects folder is made first, so a failure here can leave it created.
  auto tracks = ensure_in_app_data(app, {"templates", "tracks"});
  if (!tracks) return daw::fail(std::move(tracks).error());
  return TemplateDirs{std::move(*projects), std::move(*tracks)};
}

daw::Result<fs::path> app_track_thumbnails_dir(const AppBaseFolders& app) {
  return ensure_in_app_data(app, {"thumbnails", "tracks"});
}

daw::Result<fs::path> factory_track_thumbnails_dir(const AppBaseFolders& app) {
  auto folder = in_resources(app, "resources/thumbnails/tracks");
  // The resource folder's own error is replaced by this fixed text.
  if (!folder) return daw::fail(std::string(kFactoryThumbnailsUnresolved));
  return folder;
}

std::optional<fs::path> analysis_cache_dir_under(const daw::Result<fs::path>& local_folder) {
  if (!local_folder) return std::nullopt;
  return *local_folder / "audio-analysis";
}

std::optional<fs::path> analysis_cache_dir(const AppBaseFolders& app) {
  return analysis_cache_dir_under(app.local_data_dir());
}

}  // namespace korvanel::platform
