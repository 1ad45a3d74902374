/*
 * Tests the thumbnail listing and the app folder commands through the harness, whose app keeps its
 * data and resource folders under its own root. Thumbnails come from the factory folder under
 * resources, then the app's own folder under data, each file returned as a data URL. The folder
 * commands answer paths, creating folders only under data, and pass through the failures of the
 * data folder resolver.
 */
#include "korvanel/interface/file_commands/track_thumbnails.h"

#include <gtest/gtest.h>

#include "file_test_support.h"

namespace korvanel::interface::file_commands {
namespace {

using protocol::TrackThumbnailEntry;

class TrackThumbnails : public ::testing::Test {
 protected:
  fs::path data() { return harness_.app().root() / "data"; }
  fs::path resources() { return harness_.app().root() / "resources"; }
  fs::path factory() { return resources() / "resources" / "thumbnails" / "tracks"; }
  fs::path own() { return data() / "thumbnails" / "tracks"; }
  std::vector<TrackThumbnailEntry> thumbnails() {
    const auto answer = harness_.call("list_track_thumbnails", "{}");
    EXPECT_TRUE(answer.resolved()) << answer.error();
    return daw::json::read_text<std::vector<TrackThumbnailEntry>>(answer.json())
        .value_or(std::vector<TrackThumbnailEntry>{});
  }
  // Gives the answer's JSON, or its error after "error: ", so one string comparison checks either
  // outcome.
  std::string text_of(std::string_view command, std::string_view args = "{}") {
    const auto answer = harness_.call(command, args);
    return answer.resolved() ? answer.json() : "error: " + answer.error();
  }
  std::string shown(const fs::path& path) { return json_quoted(path.string()); }
  CommandHarness harness_;
};

TEST_F(TrackThumbnails, FactoryFirstThenOwnEachSortedAndFiltered) {
  write_bytes(factory() / "Zebra.png", "z");
  write_bytes(factory() / "apple.SVG", "a");
  write_bytes(factory() / "notes.txt", "t");
  write_bytes(factory() / ".hidden.png", "h");
  write_bytes(own() / "b.gif", "b");
  write_bytes(own() / "A.webp", "w");
  write_bytes(own() / "huge.png", "");
  fs::resize_file(own() / "huge.png", kMaxThumbnailBytes + 1);
  write_bytes(own() / "limit.jpg", "");
  fs::resize_file(own() / "limit.jpg", kMaxThumbnailBytes);
  fs::create_symlink(factory() / "Zebra.png", own() / "link.png");
  fs::create_directory(own() / "folder.png");

  const auto entries = thumbnails();
  // Six of the eleven entries are left out: notes.txt, .hidden.png, huge.png at one byte over
  // kMaxThumbnailBytes, the link and the folder; each source is sorted by lower-cased name,
  // "apple.SVG" before "Zebra.png".
  ASSERT_EQ(entries.size(), 5u);
  // The media type follows the lower-cased extension, so ".SVG" gives image/svg+xml.
  EXPECT_EQ(entries[0],
            (TrackThumbnailEntry{"factory", "apple.SVG", "data:image/svg+xml;base64,YQ=="}));
  EXPECT_EQ(entries[1],
            (TrackThumbnailEntry{"factory", "Zebra.png", "data:image/png;base64,eg=="}));
  EXPECT_EQ(entries[2], (TrackThumbnailEntry{"app", "A.webp", "data:image/webp;base64,dw=="}));
  EXPECT_EQ(entries[3], (TrackThumbnailEntry{"app", "b.gif", "data:image/gif;base64,Yg=="}));
  EXPECT_EQ(entries[4].filename, "limit.jpg");
  // A file of exactly the limit is kept; base64 turns n bytes into 4 * ((n + 2) / 3) characters,
  // so 1 byte gives 4.
  EXPECT_EQ(entries[4].data_url.size(),
            std::string("data:image/jpeg;base64,").size() + 4 * ((kMaxThumbnailBytes + 2) / 3));
}

TEST_F(TrackThumbnails, MissingFoldersGiveNoEntriesAndTheOwnFolderIsCreated) {
  EXPECT_EQ(text_of("list_track_thumbnails"), "[]");
  EXPECT_TRUE(fs::is_directory(own()));
  // Listing creates the own folder but never the factory one.
  EXPECT_FALSE(fs::exists(factory()));
  // With the data folder unresolvable, the listing still answers with the factory entry alone.
  harness_.app().fail_app_data_dir("unknown path");
  write_bytes(factory() / "x.png", "x");
  EXPECT_EQ(text_of("list_track_thumbnails"),
            R"([{"source":"factory","filename":"x.png","dataUrl":"data:image/png;base64,eA=="}])");
}

TEST_F(TrackThumbnails, AnOwnFolderThatCannotBeMadeFailsTheListing) {
  write_bytes(factory() / "x.png", "x");
  write_bytes(data() / "thumbnails", "a file where the folder belongs");
  // A file where the own folder belongs fails the whole listing, factory entries included, with
  // the OS message.
  EXPECT_EQ(text_of("list_track_thumbnails"), "error: Not a directory (os error 20)");
}

TEST_F(TrackThumbnails, FolderCommandsCreateOnlyTheDataFolders) {
  EXPECT_EQ(text_of("app_track_thumbnails_dir"), shown(own()));
  EXPECT_TRUE(fs::is_directory(own()));
  EXPECT_EQ(text_of("app_libs_codes_dir"), shown(data() / "libs" / "codes"));
  EXPECT_TRUE(fs::is_directory(data() / "libs" / "codes"));
  EXPECT_EQ(text_of("app_templates_dirs"), "[" + shown(data() / "templates" / "projects") + "," +
                                               shown(data() / "templates" / "tracks") + "]");
  EXPECT_TRUE(fs::is_directory(data() / "templates" / "projects"));
  EXPECT_TRUE(fs::is_directory(data() / "templates" / "tracks"));

  // The factory commands only compute paths: nothing under resources is created.
  EXPECT_EQ(text_of("factory_track_thumbnails_dir"), shown(factory()));
  EXPECT_EQ(text_of("factory_libs_codes_dir"), shown(resources() / "resources" / "libs" / "codes"));
  EXPECT_FALSE(fs::exists(resources() / "resources"));

  testing::ScratchDir project("project");
  const fs::path file = project.path() / "song.kvl";
  // The codes folder lies under the project file's parent folder and is not created; an empty path
  // has no parent.
  EXPECT_EQ(text_of("project_libs_codes_dir", "{\"projectPath\":" + shown(file) + "}"),
            shown(project.path() / "libs" / "codes"));
  EXPECT_FALSE(fs::exists(project.path() / "libs"));
  EXPECT_EQ(text_of("project_libs_codes_dir", R"({"projectPath":""})"),
            "error: project path has no parent");
  EXPECT_EQ(text_of("project_libs_codes_dir", "{}"),
            "error: invalid args `projectPath` for command `project_libs_codes_dir`: command "
            "project_libs_codes_dir missing required key projectPath");
}

TEST_F(TrackThumbnails, DataFolderCommandsAnswerTheResolversText) {
  harness_.app().fail_app_data_dir("unknown path");
  for (const char* command :
       {"app_track_thumbnails_dir", "app_libs_codes_dir", "app_templates_dirs"}) {
    // Each command answers with the resolver's message unchanged, and nothing is created under
    // data.
    EXPECT_EQ(text_of(command), "error: unknown path") << command;
  }
  EXPECT_FALSE(fs::exists(data() / "libs"));
}

TEST_F(TrackThumbnails, TemplatesStopAtTheFirstFailure) {
  write_bytes(data() / "templates" / "tracks", "a file");
  // projects is created before tracks and stays after tracks fails on the file in its place.
  EXPECT_EQ(text_of("app_templates_dirs"), "error: File exists (os error 17)");
  EXPECT_TRUE(fs::is_directory(data() / "templates" / "projects"));
}

}  // namespace
}  // namespace korvanel::interface::file_commands
