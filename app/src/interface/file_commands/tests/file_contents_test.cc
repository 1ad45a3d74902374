/*
 * Runs the file-content commands end to end through CommandHarness, which takes a command name
 * with JSON arguments and answers with JSON or an error text. Each test works in its own scratch
 * folder. call_path renders an answer as its JSON, or as "error: " plus the message, so both
 * outcomes compare as strings. The cases cover millisecond times and link following in metadata,
 * the limits on text reads, each image type and a full-size base64 round trip, writes that fail on
 * permissions or file size, folder creation, and argument errors that must leave the disk
 * unchanged.
 */
#include "korvanel/interface/file_commands/file_contents.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "file_test_support.h"
#include "run_tool.h"

namespace korvanel::interface::file_commands {
namespace {

class FileContents : public ::testing::Test {
 protected:
  fs::path root() const { return scratch_.path(); }
  std::string call_path(std::string_view command, const fs::path& path) {
    auto answer = harness_.call(command, path_args(path.string()));
    return answer.resolved() ? answer.json() : "error: " + answer.error();
  }
  // Sets both the access and modification times on the path itself rather than on a link's target,
  // and the seconds may lie before the epoch.
  void set_mtime(const fs::path& path, std::time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  testing::ScratchDir scratch_{"file-contents"};
  CommandHarness harness_;
};

TEST_F(FileContents, MetadataFollowsLinksAndCountsMilliseconds) {
  write_bytes(root() / "f.txt", "hello");
  set_mtime(root() / "f.txt", 1700000000, 123999999);
  fs::create_symlink(root() / "f.txt", root() / "link");
  write_bytes(root() / "old", "");
  // One day before the epoch, which mtime_ms reports as 0.
  set_mtime(root() / "old", -86400, 0);
  // 123999999 ns truncates to 123 ms; it does not round to 124.
  EXPECT_EQ(call_path("file_metadata", root() / "f.txt"), R"({"mtimeMs":1700000000123,"size":5})");
  // Metadata follows the link to f.txt, and for the same reason a dangling link fails as missing.
  EXPECT_EQ(call_path("file_metadata", root() / "link"), R"({"mtimeMs":1700000000123,"size":5})");
  EXPECT_EQ(call_path("file_metadata", root() / "old"), R"({"mtimeMs":0,"size":0})");
  // A folder's size depends on the file system, so only the prefix is compared.
  EXPECT_EQ(call_path("file_metadata", root()).rfind(R"({"mtimeMs":)", 0), 0u);
  EXPECT_EQ(call_path("file_metadata", root() / "missing"),
            "error: No such file or directory (os error 2)");
  fs::create_symlink(root() / "missing", root() / "dangling");
  EXPECT_EQ(call_path("file_metadata", root() / "dangling"),
            "error: No such file or directory (os error 2)");
}

TEST_F(FileContents, ReadTextFileUpToTwoMebibytesOfUtf8) {
  write_bytes(root() / "exact.txt", std::string(kMaxTextFileBytes, 'a'));
  write_bytes(root() / "over.txt", std::string(kMaxTextFileBytes + 1, 'a'));
  // \xC3 begins a two-byte sequence that \x28 does not continue.
  write_bytes(root() / "bad.txt", "ok \xC3\x28");
  write_bytes(root() / "text.lua", "print(\"héllo\")\n");
  // The JSON answer is the text plus its two quotes, so a file of exactly kMaxTextFileBytes is
  // still accepted.
  EXPECT_EQ(call_path("read_text_file", root() / "exact.txt").size(), kMaxTextFileBytes + 2);
  EXPECT_EQ(call_path("read_text_file", root() / "over.txt"),
            "error: file too large (2097153 bytes; max 2097152)");
  EXPECT_EQ(call_path("read_text_file", root() / "bad.txt"),
            "error: stream did not contain valid UTF-8");
  EXPECT_EQ(call_path("read_text_file", root() / "text.lua"), R"("print(\"héllo\")\n")");
  EXPECT_EQ(call_path("read_text_file", root()), "error: Is a directory (os error 21)");
  EXPECT_EQ(call_path("read_text_file", root() / "none"),
            "error: No such file or directory (os error 2)");
}

TEST_F(FileContents, ImageDataUrlsOfEachType) {
  const struct {
    const char* name;
    const char* answer;
  } cases[] = {
      {"a.png", R"("data:image/png;base64,AAEC/w==")"},
      {"photo.JPG", R"("data:image/jpeg;base64,AAEC/w==")"},
      {"b.jpeg", R"("data:image/jpeg;base64,AAEC/w==")"},
      {"c.Gif", R"("data:image/gif;base64,AAEC/w==")"},
      {"d.svg", R"("data:image/svg+xml;base64,AAEC/w==")"},
      {"e.webp", R"("data:image/webp;base64,AAEC/w==")"},
      {"photo.bmp", "error: unsupported image type: bmp"},
      {"noext", "error: image path has no extension"},
      {".png", "error: image path has no extension"},
  };
  // Every case holds the same four bytes, so only the media type or the error differs between
  // answers.
  for (const auto& c : cases) {
    write_bytes(root() / c.name, std::string("\x00\x01\x02\xff", 4));
    EXPECT_EQ(call_path("read_image_data_url", root() / c.name), c.answer) << c.name;
  }
  EXPECT_EQ(call_path("read_image_data_url", root()), "error: path is not a file");
  EXPECT_EQ(call_path("read_image_data_url", root() / "x.png"),
            "error: No such file or directory (os error 2)");
}

TEST_F(FileContents, ImageOfTwentyMebibytesDecodesBackToTheSameBytes) {
  // Exactly at the cap, so the limit is shown to be inclusive. 20971520 bytes span seven 3 MiB
  // encoding pieces, and the varying byte pattern would expose any piece put out of order.
  std::string bytes(kMaxImageFileBytes, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 7919) >> 3);
  write_bytes(root() / "big.webp", bytes);
  const auto answer =
      harness_.call("read_image_data_url", path_args((root() / "big.webp").string()));
  ASSERT_TRUE(answer.resolved()) << answer.error();
  const std::string prefix = "\"data:image/webp;base64,";
  ASSERT_EQ(answer.json().rfind(prefix, 0), 0u);
  // Strips the prefix and the closing quote, leaving bare base64 for the system base64 tool to
  // decode.
  write_bytes(root() / "big.b64",
              answer.json().substr(prefix.size(), answer.json().size() - prefix.size() - 1));
  const auto decoded = testing::run_tool({"base64", "-d", (root() / "big.b64").string()});
  ASSERT_EQ(decoded.exit_code, 0);
  EXPECT_TRUE(decoded.output == bytes);

  write_bytes(root() / "over.png", "");
  // resize_file makes a file one byte over the cap without writing its bytes; the size check
  // refuses it before any read.
  fs::resize_file(root() / "over.png", kMaxImageFileBytes + 1);
  EXPECT_EQ(call_path("read_image_data_url", root() / "over.png"),
            "error: image too large (20971521 bytes; max 20971520)");
}

TEST_F(FileContents, WriteTextFileCreatesFoldersAndReplacesAtomically) {
  const fs::path target = root() / "new" / "deeper" / "code.lua";
  const auto write = [&](const fs::path& path, std::string_view text) {
    return harness_.call("write_text_file", "{\"path\":" + json_quoted(path.string()) +
                                                ",\"contents\":" + json_quoted(text) + "}");
  };
  ASSERT_EQ(write(target, "first").json(), "null");
  EXPECT_EQ(read_bytes(target), "first");
  // Mode 0640 is set before the second write, and the check after it shows the replacement kept
  // those permissions.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(write(target, "sécond").json(), "null");
  EXPECT_EQ(read_bytes(target), "sécond");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Only the target remains in its folder, so no temporary file was left behind.
  EXPECT_EQ(folder_names(target.parent_path()), std::vector<std::string>{"code.lua"});

  // Through a link the file it points at is replaced; the link stays.
  fs::create_symlink(target, root() / "link.lua");
  ASSERT_EQ(write(root() / "link.lua", "third").json(), "null");
  EXPECT_TRUE(fs::is_symlink(root() / "link.lua"));
  EXPECT_EQ(read_bytes(target), "third");

  // Writing to a folder's path fails as a directory, and the earlier file is untouched.
  EXPECT_EQ(write(root() / "new", "x").error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_bytes(target), "third");
}

TEST_F(FileContents, WriteIntoAReadOnlyFolderKeepsTheOldFile) {
  // Folder permissions do not stop root, so the write could not be made to fail.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  write_bytes(root() / "ro" / "keep.txt", "old");
  // Read and execute only, so nothing new can be created in the folder. Full permissions are
  // restored before the checks.
  fs::permissions(root() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  const auto answer = harness_.call(
      "write_text_file",
      "{\"path\":" + json_quoted((root() / "ro" / "keep.txt").string()) + ",\"contents\":\"new\"}");
  fs::permissions(root() / "ro", fs::perms::owner_all);
  EXPECT_EQ(answer.error(), "Permission denied (os error 13)");
  EXPECT_EQ(read_bytes(root() / "ro" / "keep.txt"), "old");
  EXPECT_EQ(folder_names(root() / "ro"), std::vector<std::string>{"keep.txt"});
}

TEST_F(FileContents, AWriteThatFailsHalfwayKeepsTheOldFileAndLeavesNoTemporary) {
  write_bytes(root() / "keep.txt", "old");
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // SIGXFSZ is ignored so that passing the 4-byte RLIMIT_FSIZE makes the write fail with EFBIG
  // instead of ending the process. Both settings are restored before the checks.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto answer =
      harness_.call("write_text_file", "{\"path\":" + json_quoted((root() / "keep.txt").string()) +
                                           ",\"contents\":\"longer than four\"}");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(answer.error(), "File too large (os error 27)");
  EXPECT_EQ(read_bytes(root() / "keep.txt"), "old");
  // Only the old file remains, so the partly written temporary was removed.
  EXPECT_EQ(folder_names(root()), std::vector<std::string>{"keep.txt"});
}

TEST_F(FileContents, EnsureDirMakesParentsAndAcceptsAnExistingFolder) {
  EXPECT_EQ(call_path("ensure_dir", root() / "a" / "b" / "c"), "null");
  EXPECT_TRUE(fs::is_directory(root() / "a" / "b" / "c"));
  EXPECT_EQ(call_path("ensure_dir", root() / "a"), "null");
  write_bytes(root() / "file", "");
  // A path that passes through a regular file fails with ENOTDIR.
  EXPECT_EQ(call_path("ensure_dir", root() / "file" / "sub"),
            "error: Not a directory (os error 20)");
}

// Missing keys, relative paths and a mistyped value must all fail before touching the disk.
// reveal_in_finder shows its path is checked before any desktop call is made.
TEST_F(FileContents, ArgumentErrorsChangeNothingOnDisk) {
  write_bytes(root() / "keep.txt", "old");
  const std::string keep = json_quoted((root() / "keep.txt").string());
  const std::string in_new = json_quoted((root() / "new" / "x.txt").string());
  const struct {
    const char* command;
    std::string args;
    std::string error;
  } cases[] = {
      {"write_text_file", "{\"contents\":\"x\"}",
       "invalid args `path` for command `write_text_file`: command write_text_file missing "
       "required key path"},
      {"write_text_file", "{\"path\":" + in_new + "}",
       "invalid args `contents` for command `write_text_file`: command write_text_file missing "
       "required key contents"},
      {"write_text_file", R"({"path":"rel/x.txt","contents":"x"})",
       "path must be absolute: rel/x.txt"},
      {"ensure_dir", R"({"path":"rel/dir"})", "path must be absolute: rel/dir"},
      {"ensure_dir", "{}",
       "invalid args `path` for command `ensure_dir`: command ensure_dir missing required key "
       "path"},
      {"file_metadata", R"({"path":"x"})", "path must be absolute: x"},
      {"read_text_file", R"({"path":"keep.txt"})", "path must be absolute: keep.txt"},
      {"read_image_data_url", R"({"path":"a.png"})", "path must be absolute: a.png"},
      {"reveal_in_finder", R"({"path":"a.png"})", "path must be absolute: a.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(harness_.call(c.command, c.args).error(), c.error) << c.command << " " << c.args;
  }
  // Only the prefix is compared, since the rest of the message comes from the argument decoder.
  const auto mistyped = harness_.call("write_text_file", "{\"path\":" + keep + ",\"contents\":7}");
  EXPECT_EQ(mistyped.error().rfind("invalid args `contents` for command `write_text_file`: ", 0),
            0u);
  EXPECT_EQ(folder_names(root()), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(read_bytes(root() / "keep.txt"), "old");
}

}  // namespace
}  // namespace korvanel::interface::file_commands
