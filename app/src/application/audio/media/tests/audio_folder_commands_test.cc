/*
 * Checks how the folder commands find the app data, cache and resource folders from the XDG
 * variables and HOME. They either create or only look up the app and factory audio folders, and
 * they derive a project's audio folder from its file path. Each test builds a fresh Installation
 * and edits its environment map between calls, so later expectations depend on the erasures made
 * above them.
 */
#include "korvanel/audio/media/audio_folder_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "media_test_support.h"

namespace korvanel::audio::media {
namespace {

namespace fs = std::filesystem;
using testing::Installation;

TEST(AppFolderResolver, FollowsTheXdgVariablesThenHome) {
  Installation install;
  const fs::path root = install.dir().path();
  EXPECT_EQ(install.resolver().app_data_folder().value(), root / "data/com.korvanel.daw");
  EXPECT_EQ(install.resolver().local_data_folder().value(), root / "cache/com.korvanel.daw");
  EXPECT_EQ(install.resolver().resource_folder().value(), root / "install");

  // With XDG_DATA_HOME erased and XDG_CACHE_HOME relative, both folders fall back to HOME's
  // .local/share and .cache; erasing HOME as well leaves every lookup failing with kUnknownPath.
  install.environment().erase("XDG_DATA_HOME");
  install.environment()["XDG_CACHE_HOME"] = "relative/cache";  // ignored: not absolute
  EXPECT_EQ(install.resolver().app_data_folder().value(),
            root / "home/.local/share/com.korvanel.daw");
  EXPECT_EQ(install.resolver().local_data_folder().value(), root / "home/.cache/com.korvanel.daw");

  install.environment().erase("HOME");
  EXPECT_EQ(install.resolver().app_data_folder().error(), platform::kUnknownPath);
  EXPECT_EQ(install.resolver().local_data_folder().error(), platform::kUnknownPath);
  // With false the resolver answers no resource folder, so resolve_audio_dirs below yields neither
  // the app nor the factory audio folder.
  EXPECT_EQ(install.resolver(false).resource_folder().error(), platform::kUnknownPath);
  EXPECT_FALSE(analysis_cache_dir(install.resolver()));
  const project::AudioFolders none = resolve_audio_dirs(install.resolver(false), std::nullopt);
  EXPECT_FALSE(none.app_audio_dir);
  EXPECT_FALSE(none.factory_audio_dir);
}

TEST(AppAudioDir, CreatesTheFolderAndAnswersItsPath) {
  Installation install;
  const auto first = app_audio_dir(install.resolver());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, install.app_audio().string());
  EXPECT_TRUE(fs::is_directory(install.app_audio()));
  // A second call over the folder that now exists succeeds and gives the same path.
  EXPECT_EQ(app_audio_dir(install.resolver()).value(), *first);

  install.environment().erase("XDG_DATA_HOME");
  install.environment().erase("HOME");
  EXPECT_EQ(app_audio_dir(install.resolver()).error(), platform::kUnknownPath);
}

TEST(AppAudioDir, CreationFailureIsTheSystemText) {
  Installation install;
  // A regular file where the data folder belongs makes creation fail with the system's error text,
  // not a message of the command's own.
  install.dir().write("data/com.korvanel.daw", "a file where the folder belongs");
  EXPECT_EQ(app_audio_dir(install.resolver()).error(), "Not a directory");
}

TEST(FactoryAudioDir, AnswersWithoutCreating) {
  Installation install;
  EXPECT_EQ(factory_audio_dir(install.resolver()).value(),
            (install.dir() / "install/resources/audio").string());
  // The lookup answered a path under install, yet no install folder exists afterwards.
  EXPECT_FALSE(fs::exists(install.dir() / "install"));
  EXPECT_EQ(factory_audio_dir(install.resolver(false)).error(), platform::kUnknownPath);
}

TEST(ProjectAudioDir, IsTheAudioFolderBesideTheProjectFile) {
  EXPECT_EQ(project_audio_dir("/music/song.korvanel").value(), "/music/audio");
  EXPECT_EQ(project_audio_dir("/music/nowhere/song.korvanel").value(), "/music/nowhere/audio");
  EXPECT_EQ(project_audio_dir("song.korvanel").value(), "audio");
  // A trailing slash is dropped before the parent is taken, so "/music/song/" gives
  // "/music/audio", as "/music/song" would.
  EXPECT_EQ(project_audio_dir("/music/song/").value(), "/music/audio");
  EXPECT_EQ(project_audio_dir("/song.korvanel").value(), "/audio");
  // Empty, root and all-slash paths have no parent to hold an audio folder.
  EXPECT_EQ(project_audio_dir("").error(), "project path has no parent");
  EXPECT_EQ(project_audio_dir("/").error(), "project path has no parent");
  EXPECT_EQ(project_audio_dir("///").error(), "project path has no parent");
  // Bytes that are not UTF-8 come back as U+FFFD.
  EXPECT_EQ(project_audio_dir("/m\xFFsic/song.korvanel").value(), "/m\xEF\xBF\xBDsic/audio");
}

}  // namespace
}  // namespace korvanel::audio::media
