/*
 * Tests audio file references: how they are read and written, how a file name is taken from a
 * path, which relative paths are accepted, and how a reference is resolved to a file on disk. A
 * fixture builds a scratch tree with project, app and factory audio folders.
 * `resolve_audio_file_ref` turns a source and a path into a file under the matching folder. The
 * `absolute` and `app` sources fall back to a search by file name, and each failure has an exact
 * error text. For the folder sources, a path that leaves its folder is refused before any folder
 * is consulted.
 */
#include "korvanel/project/audio_file_ref.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "daw/core/json/io.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

namespace fs = std::filesystem;

using record_tests::ErrorCase;
using record_tests::expect_errors;
using record_tests::expect_mode_errors;
using record_tests::expect_round_trip;
using record_tests::expect_written;
using record_tests::ModeErrorCase;

// Used only as text carried through a round trip.
constexpr std::string_view kHash =
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

TEST(AudioFileRef, RoundTripsInBothForms) {
  const std::string hash(kHash);
  // The array form holds source, path and hash. The hash slot may be left out or set to null, and
  // both read as absent.
  expect_round_trip(AudioFileRef{"app", "bounces/take 1.wav", hash},
                    R"(["app", "bounces/take 1.wav", ")" + hash + R"("])");
  expect_round_trip(AudioFileRef{"absolute", "/home/me/drums.wav", std::nullopt},
                    R"(["absolute", "/home/me/drums.wav"])");
  expect_round_trip(AudioFileRef{"project", "kick.wav", std::nullopt},
                    R"(["project", "kick.wav", null])");
}

TEST(AudioFileRef, WrittenForms) {
  // No hash, or a null one: the key is left out.
  expect_written<AudioFileRef>(R"({"source": "app", "path": "t.wav"})",
                               R"({"source":"app","path":"t.wav"})");
  // Key order in the input does not matter. The output always writes source, path and hash in that
  // order.
  expect_written<AudioFileRef>(R"({"path": "t.wav", "hash": null, "source": "app"})",
                               R"({"source":"app","path":"t.wav"})");
  // Any source text is kept as it stands; only resolving it fails.
  expect_written<AudioFileRef>(R"({"source": "Project", "path": "t.wav", "extra": [1]})",
                               R"({"source":"Project","path":"t.wav"})");
  expect_written<AudioFileRef>(R"(["factory", "loops/a.wav", "ab"])",
                               R"({"source":"factory","path":"loops/a.wav","hash":"ab"})");
  // The pretty form indents by two spaces.
  EXPECT_EQ(daw::json::to_pretty(AudioFileRef{"app", "t.wav", "ab"}),
            "{\n  \"source\": \"app\",\n  \"path\": \"t.wav\",\n  \"hash\": \"ab\"\n}");
}

TEST(AudioFileRef, ReadingErrors) {
  // The array form needs at least two elements, yet the message names three. Four elements fail
  // with a separate wording per reading mode.
  const ModeErrorCase cases[] = {
      {R"({"path": "t.wav"})", nullptr, "missing field `source`"},
      {R"({"source": "app"})", nullptr, "missing field `path`"},
      {R"({"source": null, "path": "t.wav"})", nullptr, "invalid type: null, expected a string"},
      {R"({"source": "app", "path": 7})", nullptr, "invalid type: integer `7`, expected a string"},
      {R"({"source": "app", "path": "t.wav", "hash": false})", nullptr,
       "invalid type: boolean `false`, expected a string"},
      {"[]", nullptr, "invalid length 0, expected struct AudioFileRef with 3 elements"},
      {R"(["app"])", nullptr, "invalid length 1, expected struct AudioFileRef with 3 elements"},
      {R"(["app", "t.wav", null, null])", "invalid length 4, expected 3 elements in sequence",
       "invalid length 4, expected fewer elements in array"},
      {R"("t.wav")", nullptr, R"(invalid type: string "t.wav", expected struct AudioFileRef)"},
      {"null", nullptr, "invalid type: null, expected struct AudioFileRef"},
  };
  expect_mode_errors<AudioFileRef>(cases);
  // Duplicate keys are checked only through `expect_errors`.
  const ErrorCase duplicates[] = {
      {R"({"source": "app", "path": "a.wav", "path": "b.wav"})", "duplicate field `path`"},
  };
  expect_errors<AudioFileRef>(duplicates);
}

TEST(AudioPathFileName, TakesTheLastComponentOfAnySystemsPath) {
  // Both `/` and `\` count as separators, and so does the colon of a drive prefix. A trailing
  // separator or `.` is dropped, so `/home/me/` gives `me`. A final `..` gives an empty name
  // rather than the parent's name. A root gives an empty name, and so does any path holding a NUL.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/home/me/take.wav", "take.wav"},
      {"take.wav", "take.wav"},
      {R"(C:\Users\x\take.wav)", "take.wav"},
      {R"(\\server\share\take.wav)", "take.wav"},
      {"C:take.wav", "take.wav"},
      {R"(mixed\dir/take.wav)", "take.wav"},
      {"/home/me/", "me"},
      {"/home/me/.", "me"},
      {"/home/..", ""},
      {R"(C:\)", ""},
      {"/", ""},
      {"", ""},
      {std::string_view("/gone/..\0", 9), ""},
      {std::string_view("/gone/take.wav\0x", 16), ""},
  };
  for (const auto& [path, name] : cases) {
    EXPECT_EQ(audio_path_file_name(path), name) << path;
  }
}

// A scratch folder laid out like an installation:
//   proj/song.korvanel, proj/audio/{drums.wav, sub/kick.wav, shared.wav, only-project.wav,
//                                   ..dots.wav}
//   app/audio/{take.wav, bounces/rev.wav, shared.wav}   factory/audio/loops/a.wav
//   elsewhere/real.wav   secret.wav (what escaping paths would reach)
class AudioFileResolution : public ::testing::Test {
 protected:
  // `mkdtemp` fills in the `XXXXXX` through `pattern.data()` and creates a folder with a unique
  // name. If it fails, the ASSERT ends SetUp.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvanel-audio-ref-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char* file :
         {"proj/audio/drums.wav", "proj/audio/sub/kick.wav", "proj/audio/shared.wav",
          "proj/audio/only-project.wav", "proj/audio/..dots.wav", "app/audio/take.wav",
          "app/audio/bounces/rev.wav", "app/audio/shared.wav", "factory/audio/loops/a.wav",
          "elsewhere/real.wav", "secret.wav"}) {
      // Every file listed is created, along with its parent folders.
      touch(root_ / file);
    }
    // The project file itself is never created. Only its parent folder, which holds `audio`, is
    // used.
    folders_.project_file = root_ / "proj/song.korvanel";
    folders_.app_audio_dir = root_ / "app/audio";
    folders_.factory_audio_dir = root_ / "factory/audio";
  }

  void TearDown() override {
    // The error-code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    // Writes four bytes, so the file exists and is not empty.
    std::ofstream(file) << "RIFF";
  }

  fs::path project_audio() const { return root_ / "proj/audio"; }
  fs::path app_audio() const { return root_ / "app/audio"; }

  fs::path root_;
  AudioFolders folders_;
};

TEST_F(AudioFileResolution, FindsEachSourceAndItsFallbacks) {
  const std::string real = (root_ / "elsewhere/real.wav").string();
  struct Case {
    std::string source;
    std::string path;
    fs::path expected;
  };
  // An absolute path that exists is returned as it stands. A missing one is looked up by its last
  // name, first in the app folder and then in the project folder, so `shared.wav` resolves to the
  // app copy. The trailing-slash case still yields `take.wav`. `..dots.wav` is accepted because no
  // component is exactly `..`. An `app` path falls back to its bare name in the project folder,
  // whatever its subfolder or separator.
  const Case cases[] = {
      {"absolute", real, real},
      // A moved file: by name in the app folder first, then in the project folder.
      {"absolute", "/gone/take.wav", app_audio() / "take.wav"},
      {"absolute", "/gone/shared.wav", app_audio() / "shared.wav"},
      {"absolute", "/gone/only-project.wav", project_audio() / "only-project.wav"},
      {"absolute", "/gone/dir/take.wav/", app_audio() / "take.wav"},
      // Written on Windows: only the file name is looked up.
      {"absolute", R"(C:\Users\x\take.wav)", app_audio() / "take.wav"},
      {"absolute", R"(D:\old\only-project.wav)", project_audio() / "only-project.wav"},
      {"project", "drums.wav", project_audio() / "drums.wav"},
      {"project", "sub/kick.wav", project_audio() / "sub/kick.wav"},
      {"project", "..dots.wav", project_audio() / "..dots.wav"},
      {"factory", "loops/a.wav", root_ / "factory/audio/loops/a.wav"},
      {"app", "take.wav", app_audio() / "take.wav"},
      {"app", "bounces/rev.wav", app_audio() / "bounces/rev.wav"},
      {"app", "shared.wav", app_audio() / "shared.wav"},
      // Not in the app folder: by name in the project folder.
      {"app", "only-project.wav", project_audio() / "only-project.wav"},
      {"app", "bounces/only-project.wav", project_audio() / "only-project.wav"},
      {"app", R"(imports\only-project.wav)", project_audio() / "only-project.wav"},
  };
  for (const Case& c : cases) {
    // The hash is left absent in each case.
    const auto resolved = resolve_audio_file_ref({c.source, c.path, std::nullopt}, folders_);
    ASSERT_TRUE(resolved) << c.source << " " << c.path << ": " << resolved.error();
    EXPECT_EQ(*resolved, c.expected) << c.source << " " << c.path;
  }
}

TEST_F(AudioFileResolution, FailureTexts) {
  // `none` is default-constructed, so no folder is known.
  const AudioFolders none;
  AudioFolders bare_project_name = folders_;
  bare_project_name.project_file = "song.korvanel";
  AudioFolders root_project = folders_;
  root_project.project_file = "/";
  AudioFolders without_app = folders_;
  without_app.app_audio_dir.reset();
  AudioFolders without_project = folders_;
  without_project.project_file.reset();
  AudioFolders without_factory = folders_;
  without_factory.factory_audio_dir.reset();

  const std::string absolute_missing = "absolute audio file not found: ";
  const std::string project_missing = "audio file not found in project: ";
  const std::string app_missing = "audio file not found in app dir: ";
  struct Case {
    std::string source;
    std::string path;
    const AudioFolders* folders;
    std::string error;
  };
  // Source names match case by case, and an empty source is unknown. A missing absolute file is
  // reported with its original path. A missing `app` file is reported with the app folder path,
  // even when the project fallback was tried or skipped. Without an app folder, `app` fails
  // outright, although the project folder holds the file.
  const Case cases[] = {
      {"Project", "drums.wav", &folders_, "unknown AudioFileRef.source: Project"},
      {"", "drums.wav", &folders_, "unknown AudioFileRef.source: "},
      {"absolute", "/gone/missing.wav", &folders_, absolute_missing + "/gone/missing.wav"},
      {"absolute", "/gone/take.wav", &none, absolute_missing + "/gone/take.wav"},
      // A path that ends in ".." names no file to look for by name.
      {"absolute", "/gone/..", &folders_, absolute_missing + "/gone/.."},
      // Nor one holding a NUL, which the system would cut at "..".
      {"absolute", std::string("/gone/..\0", 9), &folders_,
       absolute_missing + std::string("/gone/..\0", 9)},
      // "project" and "factory" have no by-name fallback.
      {"project", "take.wav", &folders_, project_missing + (project_audio() / "take.wav").string()},
      {"project", "drums.wav", &without_project, "project not saved yet"},
      {"project", "drums.wav", &bare_project_name, "project path has no parent"},
      {"project", "drums.wav", &root_project, "project path has no parent"},
      {"factory", "take.wav", &folders_,
       "factory audio file missing: " + (root_ / "factory/audio/take.wav").string()},
      {"factory", "loops/a.wav", &without_factory, "factory audio dir unavailable"},
      {"app", "missing.wav", &folders_, app_missing + (app_audio() / "missing.wav").string()},
      // Without a project folder the "app" fallback is skipped, not an error of its own.
      {"app", "only-project.wav", &without_project,
       app_missing + (app_audio() / "only-project.wav").string()},
      {"app", "only-project.wav", &without_app, "app audio dir unavailable"},
  };
  for (const Case& c : cases) {
    const auto resolved = resolve_audio_file_ref({c.source, c.path, std::nullopt}, *c.folders);
    ASSERT_FALSE(resolved) << c.source << " " << c.path;
    EXPECT_EQ(resolved.error(), c.error) << c.source << " " << c.path;
  }
}

// Each folder source gives the same refusal text for each path. This covers `..` components with
// either separator, rooted, UNC and drive paths, and paths with an embedded NUL.
TEST_F(AudioFileResolution, FolderSourcesRefusePathsLeavingTheirFolder) {
  // "../../secret.wav" from proj/audio exists: the refusal is what keeps it out of reach.
  ASSERT_TRUE(fs::exists(project_audio() / "../../secret.wav"));
  AudioFolders without_project = folders_;
  without_project.project_file.reset();
  const std::string_view refused[] = {
      "../../secret.wav",
      "sub/../../../secret.wav",
      "..",
      "sub/..",
      R"(..\..\secret.wav)",
      R"(sub\..\drums.wav)",
      "/etc/hostname",
      R"(\secret.wav)",
      R"(\\server\share\a.wav)",
      R"(C:\Windows\a.wav)",
      "c:a.wav",
      // The system would stop at the NUL and open the folder's parent.
      std::string_view("..\0/secret.wav", 14),
      std::string_view("sub/..\0", 7),
  };
  // Refusing even `sub\..\drums.wav`, which stays inside the folder, shows that any `..` component
  // is rejected.
  for (const char* source : {"project", "factory", "app"}) {
    for (const std::string_view path : refused) {
      const std::string expected =
          "AudioFileRef.path must be relative without '..': " + std::string(path);
      const AudioFileRef ref{source, std::string(path), std::nullopt};
      const auto resolved = resolve_audio_file_ref(ref, folders_);
      ASSERT_FALSE(resolved) << source << " " << path;
      EXPECT_EQ(resolved.error(), expected) << source << " " << path;
      // Refused before any folder is needed.
      EXPECT_EQ(resolve_audio_file_ref(ref, without_project).error(), expected);
    }
  }
  // An absolute reference may name any file.
  const auto secret = resolve_audio_file_ref(
      {"absolute", (project_audio() / "../../secret.wav").string(), std::nullopt}, folders_);
  EXPECT_TRUE(secret) << secret.error();
}

TEST(ContainedAudioPath, AcceptsOnlyRelativePathsWithoutParentSteps) {
  // `..` is refused only as a whole component. `..a.wav`, `a..` and `...` pass, as do `./a.wav`
  // and the empty path.
  for (const std::string_view path :
       {"a.wav", "sub/a.wav", R"(sub\a.wav)", "./a.wav", "..a.wav", "a..", "sub/...", ""}) {
    EXPECT_TRUE(is_contained_audio_path(path)) << path;
  }
  // Refused are a parent step with either separator, a leading separator, a drive letter with or
  // without a slash, and a NUL anywhere.
  for (const std::string_view path :
       {std::string_view(".."), std::string_view("../a.wav"), std::string_view("a/.."),
        std::string_view("a/../b"), std::string_view(R"(a\..\b)"), std::string_view("/a.wav"),
        std::string_view(R"(\a.wav)"), std::string_view("C:/a.wav"), std::string_view("z:a.wav"),
        std::string_view("..\0", 3), std::string_view("a.wav\0", 6)}) {
    EXPECT_FALSE(is_contained_audio_path(path)) << path;
  }
}

TEST(ProjectAudioDir, IsTheAudioFolderBesideTheProjectFile) {
  // The result is the project file's parent joined with `audio`. A relative parent stays relative.
  EXPECT_EQ(project_audio_dir(fs::path("/music/song.korvanel")).value(), "/music/audio");
  EXPECT_EQ(project_audio_dir(fs::path("rel/song.korvanel")).value(), "rel/audio");
  EXPECT_EQ(project_audio_dir(std::nullopt).error(), "project not saved yet");
  // An empty path has no parent, so it gets a different error from an absent one.
  EXPECT_EQ(project_audio_dir(fs::path("")).error(), "project path has no parent");
}

}  // namespace
}  // namespace korvanel::project
