/*
 * Tests the folder functions against the real resolver, with XDG_DATA_HOME, XDG_CACHE_HOME and
 * HOME pointed into a fresh temporary root for each test and restored afterwards. A table checks
 * each folder's path and whether resolving it creates it. Further tests cover the fallback to HOME
 * and then to the unknown-path error, the OS error texts for blocked paths, concurrent creation,
 * the project code library cases, and the resolver's rules over an injected environment.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korvanel/audio/media/app_folders.h"
#include "korvanel/platform/app_folders.h"
#include "korvanel/platform/app_identity.h"
#include "korvanel/platform/dir_ops.h"
#include "korvanel/platform/folder_resolver.h"

namespace korvanel::platform {
namespace {

namespace fs = std::filesystem;
// The project document's audio folders, put together from the folders below.
using audio::media::prepare_audio_dirs;
using audio::media::resolve_audio_dirs;

// Base folders from the real resolver over the process environment, as the desktop shell's
// application handle answers them.
class ResolverAppHandle final : public AppBaseFolders {
 public:
  // A new resolver on each call reads the environment afresh, so variables changed mid-test take
  // effect at once.
  daw::Result<fs::path> app_data_dir() const override {
    return AppFolderResolver::from_process().app_data_folder();
  }
  daw::Result<fs::path> resource_dir() const override {
    return AppFolderResolver::from_process().resource_folder();
  }
  daw::Result<fs::path> local_data_dir() const override {
    return AppFolderResolver::from_process().local_data_folder();
  }
};

// Sets variables for one test and puts the old values back.
class EnvironmentScope {
 public:
  // Puts back each variable that was touched, unsetting those that were unset before the test.
  ~EnvironmentScope() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first set of a name saves its value, so repeated sets still restore what was there
    // before the test.
    if (!saved_.contains(name)) {
      const char* old = ::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class FolderTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and test name keep runs and tests apart, and remove_all clears what an aborted run
    // left.
    root_ = fs::temp_directory_path() /
            ("korvanel-folders-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // Only home is made. The xdg-data and xdg-cache roots stay absent, so the checks below can
    // tell which calls create them.
    fs::create_directories(root_ / "home");
    environment_.set("XDG_DATA_HOME", (root_ / "xdg-data").string());
    environment_.set("HOME", (root_ / "home").string());
    environment_.set("XDG_CACHE_HOME", (root_ / "xdg-cache").string());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path data() const { return root_ / "xdg-data" / kAppIdentifier; }
  // The resource folder is the test binary's own folder; this assumes /proc/self/exe can be read.
  static fs::path resources() { return *executable_folder(); }

  fs::path root_;
  EnvironmentScope environment_;
  ResolverAppHandle app_;
};

// Picks one half of a TemplateDirs result and passes its error on, so template rows fit the
// table's single-path form.
daw::Result<fs::path> only(daw::Result<TemplateDirs> dirs, bool projects) {
  if (!dirs) return daw::fail(dirs.error());
  return projects ? dirs->projects : dirs->tracks;
}

TEST_F(FolderTable, EachFolderItsPathAndWhetherItIsCreated) {
  struct Row {
    const char* name;
    std::function<daw::Result<fs::path>()> resolve;
    fs::path expected;
    bool created;
  };
  // Rows that only name a path expect it to be absent after both rounds, and rows that create
  // expect it to be present.
  const std::vector<Row> rows = {
      {"application audio (resolved)",
       [&]() -> daw::Result<fs::path> { return *resolve_audio_dirs(app_, {}).app_audio_dir; },
       data() / "audio", false},
      {"application audio (prepared)",
       [&]() -> daw::Result<fs::path> { return *prepare_audio_dirs(app_, {}).app_audio_dir; },
       data() / "audio", true},
      {"factory audio",
       [&]() -> daw::Result<fs::path> { return *prepare_audio_dirs(app_, {}).factory_audio_dir; },
       resources() / "resources" / "audio", false},
      {"autosave", [&] { return resolve_autosave_dir(app_); }, data() / "autosave", true},
      {"recovery test-load markers", [&] { return resolve_recovery_dir(app_); },
       data() / "recovery", true},
      {"application code library", [&] { return app_libs_codes_dir(app_); },
       data() / "libs" / "codes", true},
      {"factory code library", [&] { return factory_libs_codes_dir(app_); },
       resources() / "resources/libs/codes", false},
      {"project code library",
       [&] { return project_libs_codes_dir((root_ / "songs" / "a.korvanel").string()); },
       root_ / "songs" / "libs" / "codes", false},
      {"project templates", [&] { return only(app_templates_dirs(app_), true); },
       data() / "templates" / "projects", true},
      {"track templates", [&] { return only(app_templates_dirs(app_), false); },
       data() / "templates" / "tracks", true},
      {"application thumbnails", [&] { return app_track_thumbnails_dir(app_); },
       data() / "thumbnails" / "tracks", true},
      {"factory thumbnails", [&] { return factory_track_thumbnails_dir(app_); },
       resources() / "resources/thumbnails/tracks", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clearing the data folder first makes each row's creation check its own rather than a
    // leftover from an earlier row.
    fs::remove_all(data());
    // Twice: the second time the folder exists, which counts as success.
    for (int round = 0; round < 2; ++round) {
      const auto path = row.resolve();
      ASSERT_TRUE(path) << path.error();
      EXPECT_EQ(*path, row.expected);
      EXPECT_EQ(fs::is_directory(row.expected), row.created);
    }
    if (row.created) {
      // The data folder was made with it, private to the user.
      struct stat info {};
      ASSERT_EQ(::stat(data().c_str(), &info), 0);
      // Only the permission bits are compared, and the test expects owner-only access on the data
      // folder.
      EXPECT_EQ(info.st_mode & 0777, 0700u);
    } else if (row.expected.string().starts_with(data().string())) {
      // A path under the data folder that is only named must not bring the data folder into being.
      EXPECT_FALSE(fs::exists(data()));
    }
  }
  // Factory, project and cache folders are never created by any row.
  EXPECT_FALSE(fs::exists(resources() / "resources"));
  EXPECT_FALSE(fs::exists(root_ / "songs"));
  EXPECT_FALSE(fs::exists(root_ / "xdg-cache"));
  EXPECT_EQ(analysis_cache_dir(app_), root_ / "xdg-cache" / kAppIdentifier / "audio-analysis");
  // The project file is passed through as given, and it stays absent when none is given.
  EXPECT_EQ(resolve_audio_dirs(app_, fs::path("/p/song.korvanel")).project_file,
            fs::path("/p/song.korvanel"));
  EXPECT_FALSE(resolve_audio_dirs(app_, std::nullopt).project_file);
}

TEST_F(FolderTable, FallsBackToHomeAndThenToUnknownPath) {
  // With XDG_DATA_HOME unset, HOME's .local/share is used, and autosave is created there.
  environment_.set("XDG_DATA_HOME", std::nullopt);
  auto autosave = resolve_autosave_dir(app_);
  ASSERT_TRUE(autosave) << autosave.error();
  EXPECT_EQ(*autosave, root_ / "home" / ".local/share" / kAppIdentifier / "autosave");
  EXPECT_TRUE(fs::is_directory(*autosave));

  environment_.set("HOME", std::nullopt);
  // The cache variable is unset as well, so with HOME gone the analysis cache has no base either.
  environment_.set("XDG_CACHE_HOME", std::nullopt);
  autosave = resolve_autosave_dir(app_);
  // Every data-folder call now fails with the resolver's text.
  ASSERT_FALSE(autosave);
  EXPECT_EQ(autosave.error(), "unknown path");
  EXPECT_EQ(app_templates_dirs(app_).error(), "unknown path");
  EXPECT_EQ(app_libs_codes_dir(app_).error(), "unknown path");
  EXPECT_EQ(app_track_thumbnails_dir(app_).error(), "unknown path");
  // The audio folders degrade instead of failing: the application folder is missing, the factory
  // folder still comes from the executable, and the project file is kept.
  const project::AudioFolders dirs = prepare_audio_dirs(app_, fs::path("/p/song.korvanel"));
  EXPECT_FALSE(dirs.app_audio_dir);
  EXPECT_TRUE(dirs.factory_audio_dir);
  EXPECT_EQ(dirs.project_file, fs::path("/p/song.korvanel"));
  EXPECT_FALSE(analysis_cache_dir(app_));
}

TEST_F(FolderTable, AFolderBelowAFileGivesTheOsErrorText) {
  // A plain file where the data folder belongs makes mkdir below it fail with ENOTDIR, and that
  // text reaches the caller.
  fs::create_directories(data().parent_path());
  std::ofstream(data()) << "not a folder";
  EXPECT_EQ(resolve_autosave_dir(app_).error(), "Not a directory (os error 20)");
  EXPECT_EQ(app_templates_dirs(app_).error(), "Not a directory (os error 20)");
  // prepare_audio_dirs still names the folder it could not make.
  EXPECT_EQ(prepare_audio_dirs(app_, {}).app_audio_dir, data() / "audio");

  // The folder itself a file: the OS says it exists, and it is not a folder.
  fs::remove(data());
  // Here the data folder exists but autosave is a file. mkdir reports EEXIST and the folder check
  // finds no folder, so the text for EEXIST is returned.
  fs::create_directories(data());
  std::ofstream(data() / "autosave") << "";
  EXPECT_EQ(resolve_autosave_dir(app_).error(), "File exists (os error 17)");
}

TEST_F(FolderTable, ThreadsCreatingTheSameFolderAllSucceed) {
  std::vector<std::thread> threads;
  // The vector holds int rather than bool, since vector<bool> packs elements into shared bits and
  // concurrent writes to them would race.
  std::vector<int> ok(8, 0);
  for (std::size_t i = 0; i < ok.size(); ++i) {
    // Every thread races through the same missing chain. A mkdir lost to another thread returns
    // EEXIST, which counts as success once stat shows a folder.
    threads.emplace_back(
        [&, i] { ok[i] = ensure_dir_all(root_ / "race" / "a" / "b" / "c").has_value() ? 1 : 0; });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(ok, std::vector<int>(8, 1));
}

TEST(ProjectLibsCodesDir, TakesTheFolderOfTheProjectFile) {
  struct Case {
    const char* project;
    std::optional<fs::path> folder;
  };
  // A trailing slash is stripped before the parent is taken, and a path with no parent fails.
  const Case cases[] = {
      {"/music/song.korvanel", fs::path("/music/libs/codes")},
      {"/music/song.korvanel/", fs::path("/music/libs/codes")},
      {"song.korvanel", fs::path("libs/codes")},
      {"/song.korvanel", fs::path("/libs/codes")},
      {"", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto folder = project_libs_codes_dir(c.project);
    if (c.folder) {
      EXPECT_EQ(folder.value_or(fs::path("<error>")), *c.folder) << c.project;
    } else {
      ASSERT_FALSE(folder) << c.project;
      EXPECT_EQ(folder.error(), "project path has no parent");
    }
  }
}

TEST(FolderResolver, ReadsTheXdgVariablesAsTheirRulesSay) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::string data;  // or the error
    std::string local;
  };
  const std::string id(kAppIdentifier);
  // Each case gives an environment and the expected data and cache results, each as a path or as
  // the error text.
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/x/data"}, {"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/h"}},
       "/x/data/" + id,
       "/x/cache/" + id},
      {{{"HOME", "/h"}}, "/h/.local/share/" + id, "/h/.cache/" + id},
      // Empty or relative values are ignored.
      {{{"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", "rel"}, {"HOME", "/h"}},
       "/h/.local/share/" + id,
       "/h/.cache/" + id},
      {{{"XDG_DATA_HOME", "/x/data"}}, "/x/data/" + id, "unknown path"},
      {{{"HOME", "relative/home"}}, "unknown path", "unknown path"},
      {{}, "unknown path", "unknown path"},
  };
  for (const auto& c : cases) {
    // The environment is answered from the case's map alone, so the process's own variables play
    // no part.
    const AppFolderResolver resolver(
        [&](std::string_view name) -> std::optional<std::string> {
          const auto found = c.environment.find(std::string(name));
          if (found == c.environment.end()) return std::nullopt;
          return found->second;
        },
        fs::path("/opt/korvanel"));
    const auto data = resolver.app_data_folder();
    const auto local = resolver.local_data_folder();
    EXPECT_EQ(data ? data->string() : data.error(), c.data);
    EXPECT_EQ(local ? local->string() : local.error(), c.local);
    EXPECT_EQ(resolver.resource_folder().value_or(fs::path()), fs::path("/opt/korvanel"));
  }
  const AppFolderResolver without_executable(
      [](std::string_view) { return std::optional<std::string>(); }, std::nullopt);
  EXPECT_EQ(without_executable.resource_folder().error(), "unknown path");
}

TEST(FolderResolver, TheResourceFolderIsTheExecutablesFolder) {
  const auto folder = AppFolderResolver::from_process().resource_folder();
  ASSERT_TRUE(folder) << folder.error();
  // The test binary itself must sit in the folder that from_process finds.
  EXPECT_TRUE(fs::exists(*folder / "app_platform_app_dirs_tests"));
}

}  // namespace
}  // namespace korvanel::platform
