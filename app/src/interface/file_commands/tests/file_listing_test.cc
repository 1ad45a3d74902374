/*
 * Tests the list_dir and search_paths commands end to end. Each test builds a real tree in a
 * scratch folder, calls the command through the harness with JSON arguments, and decodes the
 * answer into FileEntry records to compare names, paths, sizes and extensions. The last test
 * checks lower_case and file_extension directly, whose rules show in the sorting, matching and ext
 * fields above.
 */
#include "korvanel/interface/file_commands/file_listing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "file_test_support.h"

namespace korvanel::interface::file_commands {
namespace {

class FileListing : public ::testing::Test {
 protected:
  fs::path root() const { return scratch_.path(); }
  // Builds {"roots":[...],"query":...}, quoting every root and the query and putting a comma
  // before each root but the first; an empty list gives "roots":[].
  std::string search(const std::vector<fs::path>& roots, std::string_view query) {
    std::string args = "{\"roots\":[";
    for (std::size_t i = 0; i < roots.size(); ++i)
      args += (i ? "," : "") + json_quoted(roots[i].string());
    args += "],\"query\":" + json_quoted(query) + "}";
    return args;
  }
  testing::ScratchDir scratch_{"file-listing"};
  CommandHarness harness_;
};

// Folders come first, compared lower-cased ("b" before "Zed"), then files by lower-cased name, and
// dot names are left out; "A.txt" and "a.txt" lower-case alike and are expected in byte order.
TEST_F(FileListing, ListDirSortsFoldersFirstThenLowerCasedNames) {
  fs::create_directory(root() / "b");
  fs::create_directory(root() / "Zed");
  write_bytes(root() / "A.txt", "12345");
  write_bytes(root() / "a.txt", "1");
  write_bytes(root() / "B.txt", "");
  write_bytes(root() / "Song.WAV", "wav");
  write_bytes(root() / "README", "r");
  write_bytes(root() / "trailing.", "t");
  write_bytes(root() / ".hidden", "h");
  fs::create_directory(root() / ".git");
  fs::create_directory_symlink(root() / "b", root() / "link-to-b");

  const auto entries = entries_of(harness_.call("list_dir", path_args(root().string())));
  const std::vector<std::string> expected = {"b",         "Zed",    "A.txt",    "a.txt",    "B.txt",
                                             "link-to-b", "README", "Song.WAV", "trailing."};
  ASSERT_EQ(names_of(entries), expected);
  // A folder reports size 0 and no extension, while "A.txt" reports its 5 bytes and its
  // lower-cased extension.
  EXPECT_EQ(entries[0], (FileEntry{"b", (root() / "b").string(), true, 0, std::nullopt}));
  EXPECT_EQ(entries[2], (FileEntry{"A.txt", (root() / "A.txt").string(), false, 5, "txt"}));
  EXPECT_FALSE(entries[5].is_dir);  // a link to a folder is not a folder
  EXPECT_EQ(entries[5].ext, std::nullopt);
  // A name without a dot, like README, has no extension, while "trailing." ends in a dot and gets
  // an empty one.
  EXPECT_EQ(entries[6].ext, std::nullopt);
  EXPECT_EQ(entries[7].ext, "wav");
  EXPECT_EQ(entries[8].ext, "");
}

TEST_F(FileListing, ListDirStopsAtFiveThousandEntries) {
  for (int i = 0; i < 6000; ++i)
    write_bytes(root() / ("f" + std::to_string(i)), "");
  const auto entries = entries_of(harness_.call("list_dir", path_args(root().string())));
  // 6000 files go in and kListDirMaxEntries come out in order; plain < suffices since every name
  // is already lower case, and which files were kept is not checked.
  EXPECT_EQ(entries.size(), kListDirMaxEntries);
  EXPECT_TRUE(
      std::is_sorted(entries.begin(), entries.end(),
                     [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; }));
}

TEST_F(FileListing, ListDirGivesInvalidUtf8NamesAsReplacementCharacters) {
  write_bytes(root() / "bad\xff.t\xfe", "");
  const auto entries = entries_of(harness_.call("list_dir", path_args(root().string())));
  ASSERT_EQ(entries.size(), 1u);
  // Each of the two invalid bytes becomes the three-byte replacement character EF BF BD, and such
  // a name gets no extension even though it contains a dot.
  EXPECT_EQ(entries[0].name, "bad\xEF\xBF\xBD.t\xEF\xBF\xBD");
  EXPECT_EQ(entries[0].ext, std::nullopt);
}

// Errors from the disk carry the OS message with its errno number; a relative or empty path is
// rejected with that path after "path must be absolute: ".
TEST_F(FileListing, ListDirErrors) {
  write_bytes(root() / "file.txt", "x");
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {(root() / "file.txt").string(), "Not a directory (os error 20)"},
      {(root() / "missing").string(), "No such file or directory (os error 2)"},
      {"relative/folder", "path must be absolute: relative/folder"},
      {"", "path must be absolute: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(harness_.call("list_dir", path_args(c.path)).error(), c.error) << c.path;
  }
  EXPECT_EQ(
      harness_.call("list_dir", "{}").error(),
      "invalid args `path` for command `list_dir`: command list_dir missing required key path");
}

TEST_F(FileListing, SearchMatchesNamesOnlyRegardlessOfCase) {
  write_bytes(root() / "drums" / "big_kick.wav", "k");
  write_bytes(root() / "kick" / "snare.wav", "s");
  write_bytes(root() / "kick" / "Kick 2.WAV", "kk");
  // The query is trimmed of its spaces and tab and matched case-blind against names only:
  // "snare.wav" lies inside folder "kick" yet is not a result, while the folder itself is.
  const auto entries = entries_of(harness_.call("search_paths", search({root()}, "  KICK\t")));
  ASSERT_EQ(names_of(entries), (std::vector<std::string>{"kick", "big_kick.wav", "Kick 2.WAV"}));
  EXPECT_EQ(entries[2],
            (FileEntry{"Kick 2.WAV", (root() / "kick" / "Kick 2.WAV").string(), false, 2, "wav"}));
}

// The query's spaces include U+3000, so whitespace beyond ASCII also counts as blank, and the
// answer is an empty JSON array.
TEST_F(FileListing, SearchWithABlankQueryOpensNothing) {
  // A root that would fail as a folder is never opened.
  EXPECT_EQ(harness_.call("search_paths", search({root() / "missing"}, " \u3000 ")).json(), "[]");
}

TEST_F(FileListing, SearchSkipsHiddenFoldersAndNeverFollowsLinks) {
  write_bytes(root() / ".hidden" / "kick.wav", "");
  write_bytes(root() / "a" / "kick.wav", "");
  fs::create_directory_symlink(root(), root() / "a" / "loop");          // a loop
  fs::create_symlink(root() / "a" / "kick.wav", root() / "kick-link");  // a matching link
  // Only a/kick.wav is found: the copy under ".hidden" is skipped, "kick-link" matches by name but
  // is a link, and the "loop" link to root is neither reported nor walked into.
  const auto entries = entries_of(harness_.call("search_paths", search({root()}, "kick")));
  EXPECT_EQ(names_of(entries), std::vector<std::string>{"kick.wav"});
  EXPECT_EQ(entries_of(harness_.call("search_paths", search({root()}, "loop"))).size(), 0u);
}

TEST_F(FileListing, SearchIsBreadthFirstWithinTheExaminedBudget) {
  // top holds 9998 files and sub (9999 entries), other one match, sub one match: breadth
  // first reads other's match as the 10000th entry and never reaches sub's.
  for (int i = 0; i < 9998; ++i)
    write_bytes(root() / "top" / ("n" + std::to_string(i)), "");
  write_bytes(root() / "top" / "sub" / "match-deep", "");
  write_bytes(root() / "other" / "match-shallow", "");
  auto entries = entries_of(
      harness_.call("search_paths", search({root() / "top", root() / "other"}, "match")));
  EXPECT_EQ(names_of(entries), std::vector<std::string>{"match-shallow"});
  // A root given twice is walked twice.
  entries = entries_of(
      harness_.call("search_paths", search({root() / "other", root() / "other"}, "match")));
  EXPECT_EQ(names_of(entries), (std::vector<std::string>{"match-shallow", "match-shallow"}));
  // Without the budget in the way, the deeper match is found too.
  entries = entries_of(harness_.call("search_paths", search({root() / "top" / "sub"}, "MATCH")));
  // Only sub is walked here, a single entry, and the upper-case query still matches.
  EXPECT_EQ(names_of(entries), std::vector<std::string>{"match-deep"});
}

TEST_F(FileListing, SearchAnswersAtMostTwoHundredResults) {
  for (int i = 0; i < 300; ++i)
    write_bytes(root() / ("hit" + std::to_string(i)), "");
  // All 300 names match "HIT" case-blind; the answer is cut to kSearchMaxResults.
  EXPECT_EQ(entries_of(harness_.call("search_paths", search({root()}, "HIT"))).size(),
            kSearchMaxResults);
}

TEST_F(FileListing, SearchErrors) {
  // One relative root fails the whole search, even after a valid one, and the message names it.
  EXPECT_EQ(harness_.call("search_paths", search({root(), "rel"}, "x")).error(),
            "path must be absolute: rel");
  // Only the start of this message is fixed: rfind from position 0 returns 0 just when the text
  // begins with the prefix.
  EXPECT_EQ(harness_.call("search_paths", R"({"roots":"/tmp","query":"x"})")
                .error()
                .rfind("invalid args `roots` for command `search_paths`: ", 0),
            0u);
  EXPECT_EQ(harness_.call("search_paths", R"({"roots":["/tmp"]})").error(),
            "invalid args `query` for command `search_paths`: command search_paths missing "
            "required key query");
}

TEST(LowerCase, IsFullUnicode) {
  // Lowering covers Unicode letters such as Ä and Γ, and ß, already lower case, stays as it is.
  EXPECT_EQ(lower_case("ÄÖÜ ΑΒΓ Straße KICK"), "äöü αβγ straße kick");
  EXPECT_EQ(file_extension("Photo.JPG"), "jpg");
  // A name whose only dot leads has no extension; with several dots the text after the last one is
  // taken and lower-cased.
  EXPECT_EQ(file_extension(".bashrc"), std::nullopt);
  EXPECT_EQ(file_extension("a.b.ÉX"), "éx");
}

}  // namespace
}  // namespace korvanel::interface::file_commands
