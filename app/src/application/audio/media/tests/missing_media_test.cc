/*
 * Checks how missing media is found and relinked. scan_missing_media reports references that do
 * not resolve. inspect_relink_candidate judges one picked file against a missing reference, by
 * content hash and then by file name. The searches walk a folder for candidates, skip what cannot
 * be read and stop on request. Each test builds its files in a fresh scratch folder through
 * RelinkTest and compares reported paths with the canonical paths of the files it wrote.
 */
#include "korvanel/audio/media/missing_media.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "daw/core/log.h"
#include "media_collect_support.h"
#include "scratch_dir.h"

namespace korvanel::audio::media {
namespace {

namespace fs = std::filesystem;
using testing::hex_of;
using testing::ref;
using Kind = RelinkMatchKind;

class RelinkTest : public ::testing::Test {
 protected:
  // fs::canonical throws when the path does not exist, so this is only called for files a test has
  // written.
  std::string canonical(std::string_view relative) const {
    return fs::canonical(dir_ / relative).string();
  }
  korvanel::testing::ScratchDir dir_{"relink"};
};

TEST_F(RelinkTest, ScanReportsEachUnresolvedSourceAndPathOnce) {
  project::AudioFolders folders;
  folders.app_audio_dir = dir_ / "app";
  dir_.write("app/here.wav", "x");
  // The second gone.wav differs only by its hash, so it is not reported again and the first one
  // seen is kept. p.wav is reported because only the app folder is set. ../here.wav points beside
  // the app folder, where nothing was written.
  const auto missing = scan_missing_media(
      {ref("app", "gone.wav", "h1"), ref("app", "here.wav"), ref("app", "gone.wav", "h2"),
       ref("project", "p.wav"), ref("app", "../here.wav")},
      folders);
  EXPECT_EQ(missing, (std::vector{ref("app", "gone.wav", "h1"), ref("project", "p.wav"),
                                  ref("app", "../here.wav")}));
}

TEST_F(RelinkTest, InspectMatchesByHashOrElseByName) {
  dir_.write("pick/renamed.wav", "CONTENT");
  dir_.write("pick/Take.wav", "OTHER");
  dir_.write("pick/take.wav", "OTHER");
  struct Case {
    project::AudioFileRef missing;
    std::string picked;
    Kind kind;
  };
  // A matching hash wins over a different name. A hash that disagrees is a mismatch even when the
  // names agree. With no hash, a backslash counts as a separator for the name. Names are compared
  // with case, so take.wav against Take.wav is a mismatch.
  for (const Case& c :
       {Case{ref("app", "old/take.wav", hex_of("CONTENT")), "pick/renamed.wav", Kind::hash},
        Case{ref("app", "take.wav", hex_of("CONTENT")), "pick/take.wav", Kind::mismatch},
        Case{ref("app", "x\\take.wav"), "pick/take.wav", Kind::basename},
        Case{ref("app", "take.wav"), "pick/Take.wav", Kind::mismatch}}) {
    const auto candidate = inspect_relink_candidate(c.missing, (dir_ / c.picked).string());
    ASSERT_TRUE(candidate) << candidate.error();
    EXPECT_EQ(candidate->match_kind, c.kind) << c.picked;
    EXPECT_EQ(candidate->path, canonical(c.picked));
    EXPECT_EQ(candidate->missing_ref, c.missing);
  }
  // The picked file's own hash and size are reported even when the reference has none; 7 is the
  // length of CONTENT. A picked path that does not exist is an error.
  const auto picked =
      inspect_relink_candidate(ref("app", "a.wav"), (dir_ / "pick/renamed.wav").string());
  EXPECT_EQ(picked->content_hash, hex_of("CONTENT"));
  EXPECT_EQ(picked->size_bytes, 7u);
  EXPECT_FALSE(inspect_relink_candidate(ref("app", "a.wav"), (dir_ / "nope.wav").string()));
}

TEST_F(RelinkTest, SearchOrdersHashMatchesFirstAndListsAFileOncePerReference) {
  dir_.write("search/b/take.wav", "TAKE");
  dir_.write("search/a/take.wav", "OTHER");
  dir_.write("search/a/unrelated.wav", "NOPE");
  const std::vector<project::AudioFileRef> refs = {ref("app", "take.wav"),
                                                   ref("app", "lost.wav", hex_of("TAKE"))};
  const auto search = search_relink_candidates(refs, dir_ / "search");
  ASSERT_TRUE(search) << search.error();
  // There are three candidates: the hash match for lost.wav first, then the two name matches for
  // take.wav in path order. b/take.wav appears once for each reference it matches, and
  // unrelated.wav matches neither.
  ASSERT_EQ(search->candidates.size(), 3u);
  EXPECT_EQ(search->candidates[0].path, canonical("search/b/take.wav"));
  EXPECT_EQ(search->candidates[0].match_kind, Kind::hash);
  EXPECT_EQ(search->candidates[0].missing_ref, refs[1]);
  EXPECT_EQ(search->candidates[1].path, canonical("search/a/take.wav"));
  EXPECT_EQ(search->candidates[1].match_kind, Kind::basename);
  EXPECT_EQ(search->candidates[2].path, canonical("search/b/take.wav"));
  EXPECT_EQ(search->candidates[2].match_kind, Kind::basename);
  EXPECT_EQ(search->skipped, 0u);
}

TEST_F(RelinkTest, SearchWithoutMatchesAndUnlistableFolders) {
  fs::create_directories(dir_ / "empty");
  // An empty folder and a folder with neither a name nor a hash match both succeed with no
  // candidates; only a folder that does not exist fails.
  auto search = search_relink_candidates({ref("app", "a.wav", "h")}, dir_ / "empty");
  ASSERT_TRUE(search);
  EXPECT_TRUE(search->candidates.empty());
  dir_.write("names/b.wav", "B");
  search = search_relink_candidates({ref("app", "a.wav")}, dir_ / "names");
  ASSERT_TRUE(search);
  EXPECT_TRUE(search->candidates.empty());
  EXPECT_FALSE(search_relink_candidates({ref("app", "a.wav")}, dir_ / "absent"));
}

TEST_F(RelinkTest, LinksAreNotFollowedAndUnreadableEntriesAreSkippedAndCounted) {
  dir_.write("tree/sub/a.wav", "A");
  // The folder link loops back to tree and the file link points at sub/a.wav. Neither is followed,
  // so sub/a.wav is found only through its real path.
  fs::create_directory_symlink(dir_ / "tree", dir_ / "tree/sub/loop");
  fs::create_symlink(dir_ / "tree/sub/a.wav", dir_ / "tree/a-link.wav");
  // A socket: listed like a file, but it cannot be read.
  const std::string socket_path = (dir_ / "tree/a.wav").string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path has a fixed size and the copy below includes the terminating null, so a long scratch
  // path must stop here rather than overflow.
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

  daw::LogCapture log;
  const auto found = project_media_search_relink_candidates_body(
      {{ref("app", "a.wav"), ref("app", "x.wav", hex_of("A"))}, (dir_ / "tree").string()});
  ::close(fd);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 2u);
  // Both results are the same real file: first the hash match for x.wav, then the name match for
  // a.wav. The socket named a.wav would match by name, but it is skipped and counted in the log
  // instead.
  EXPECT_EQ((*found)[0].match_kind, Kind::hash);
  EXPECT_EQ((*found)[0].path, canonical("tree/sub/a.wav"));
  EXPECT_EQ((*found)[1].path, canonical("tree/sub/a.wav"));
  EXPECT_TRUE(log.contains("relink search skipped 1 unreadable entries below"))
      << log.lines().size();

  // The socket's file stays in the folder after close, so the walk meets it too and still lists
  // only sub/a.wav.
  const auto walked = walk_files_recursive(dir_ / "tree");
  ASSERT_TRUE(walked);
  EXPECT_EQ(walked->files, std::vector<fs::path>{dir_ / "tree/sub/a.wav"});
}

TEST_F(RelinkTest, UnreadableFolderIsSkippedWhenPermissionsApply) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  dir_.write("tree/open/a.wav", "A");
  dir_.write("tree/closed/a.wav", "A");
  fs::permissions(dir_ / "tree/closed", fs::perms::none);
  const auto search = search_relink_candidates({ref("app", "a.wav")}, dir_ / "tree");
  // Permissions are restored before any assertion can return, so the scratch folder can still be
  // removed.
  fs::permissions(dir_ / "tree/closed", fs::perms::owner_all);
  ASSERT_TRUE(search) << search.error();
  EXPECT_EQ(search->candidates.size(), 1u);
  // open/a.wav is the one candidate; the closed folder counts as one skipped entry and does not
  // fail the search.
  EXPECT_EQ(search->skipped, 1u);
}

TEST_F(RelinkTest, SearchStopsWhenCancelled) {
  dir_.write("tree/a.wav", "A");
  std::stop_source stop;
  stop.request_stop();
  // The stop is requested before the call, so the search returns the cancellation error.
  const auto search =
      search_relink_candidates({ref("app", "a.wav")}, dir_ / "tree", stop.get_token());
  ASSERT_FALSE(search);
  EXPECT_EQ(search.error(), "relink search cancelled");
}

}  // namespace
}  // namespace korvanel::audio::media
