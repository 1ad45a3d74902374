/*
 * Checks the path helpers against fixed inputs and base_directory against a partly filled
 * BaseFolders. The case tables pin down edge cases such as the root, empty, hidden and
 * doubled-slash paths.
 */
#include "korvanel/bootstrap/path_operations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvanel::bootstrap {
namespace {

TEST(PathOperations, BasenameDirnameExtname) {
  struct Case {
    const char* path;
    const char* base;
    const char* dir;
    const char* ext;
  };
  // Each row gives a path and its expected basename, dirname and extname. extname carries no dot,
  // and an empty path yields "." as its dirname.
  const Case cases[] = {
      {"/songs/a.korvanel", "a.korvanel", "/songs", "korvanel"},
      {"/songs/dir/", "dir", "/songs", ""},
      {"a", "a", ".", ""},
      {"/", "", "/", ""},
      {"", "", ".", ""},
      {"/a", "a", "/", ""},
      {"x/.hidden", ".hidden", "x", ""},
      {"x/archive.tar.gz", "archive.tar.gz", "x", "gz"},
      {"//double//slash.txt", "slash.txt", "//double", "txt"},
      {"/tmp/caf\u00e9 \"q\".mid", "caf\u00e9 \"q\".mid", "/tmp", "mid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_basename(c.path), c.base) << c.path;
    EXPECT_EQ(path_dirname(c.path), c.dir) << c.path;
    EXPECT_EQ(path_extname(c.path), c.ext) << c.path;
  }
  // The next call shows that a name equal to the suffix is kept whole.
  EXPECT_EQ(path_basename("/a/b.mid", ".mid"), "b");
  EXPECT_EQ(path_basename("/a/.mid", ".mid"), ".mid");
}

TEST(PathOperations, NormalizeJoinResolve) {
  EXPECT_EQ(path_normalize("/a/./b/../c//d"), "/a/c/d");
  // Leading '..' segments survive in relative paths but not under the root, as the next line
  // shows.
  EXPECT_EQ(path_normalize("a/../../b"), "../b");
  EXPECT_EQ(path_normalize("/../x"), "/x");
  EXPECT_EQ(path_normalize(""), ".");
  EXPECT_EQ(path_normalize("a/b/"), "a/b/");
  EXPECT_EQ(path_normalize("./"), ".");
  // The empty part is skipped, and "../take" cancels "demo".
  const std::vector<std::string> parts{"/songs", "", "demo", "../take", "a.wav"};
  EXPECT_EQ(path_join(parts), "/songs/take/a.wav");
  const std::vector<std::string> relative{"x", "y/"};
  // join keeps a trailing slash, while resolve below drops it.
  EXPECT_EQ(path_join(relative), "x/y/");
  const std::vector<std::string> resolve{"a", "/b", "c/.."};
  // The absolute "/b" discards "/cwd/a", and "c/.." cancels itself.
  EXPECT_EQ(path_resolve(resolve, "/cwd"), "/b");
  const std::vector<std::string> from_cwd{"a/", "b"};
  EXPECT_EQ(path_resolve(from_cwd, "/cwd"), "/cwd/a/b");
  EXPECT_TRUE(path_is_absolute("/x"));
  EXPECT_FALSE(path_is_absolute("x"));
  EXPECT_FALSE(path_is_absolute(""));
}

TEST(PathOperations, BaseDirectories) {
  BaseFolders f;
  f.home = "/home/u";
  f.cache = "/home/u/.cache";
  f.data = "/home/u/.local/share";
  f.app_data = "/home/u/.local/share/com.korvanel.daw";
  f.identifier = "com.korvanel.daw";
  // The codes used here are 21 home, 14 app data, 16 app cache (cache plus identifier), 17 app log
  // (app data plus logs) and 20 font (data plus fonts).
  EXPECT_EQ(base_directory(21, f).value(), "/home/u");
  EXPECT_EQ(base_directory(14, f).value(), "/home/u/.local/share/com.korvanel.daw");
  EXPECT_EQ(base_directory(16, f).value(), "/home/u/.cache/com.korvanel.daw");
  EXPECT_EQ(base_directory(17, f).value(), "/home/u/.local/share/com.korvanel.daw/logs");
  EXPECT_EQ(base_directory(20, f).value(), "/home/u/.local/share/fonts");
  // Folders left unset stay empty and fail.
  EXPECT_FALSE(base_directory(1, f));  // no music folder on this desktop
  // 0 and 24 match no case and fall through to the "unknown base directory" error.
  EXPECT_EQ(base_directory(0, f).error(), "unknown base directory 0");
  EXPECT_EQ(base_directory(24, f).error(), "unknown base directory 24");
}

}  // namespace
}  // namespace korvanel::bootstrap
