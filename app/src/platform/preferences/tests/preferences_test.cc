/*
 * Drives the preferences_save and preferences_load commands through a command harness rooted in a
 * scratch folder, and compares the saved file byte for byte with what was sent. Failure cases
 * compare the exact error texts, OS wording and number included, and check that a failed save
 * leaves the previous file in place. One test also calls preferences_save_body from several
 * threads at once, next to the command layer, to show that saves never mix.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command_harness.h"
#include "daw/core/json/io.h"
#include "daw/core/json/writer.h"
#include "korvanel/platform/atomic_file.h"
#include "korvanel/platform/preferences_store.h"

namespace korvanel::platform {
namespace {

namespace fs = std::filesystem;
using testing::CommandHarness;

// Escapes the text as a JSON string, so newlines, quotes and multibyte characters reach the
// command intact.
std::string json_string(std::string_view text) {
  std::string out;
  daw::json::append_json_string(out, text);
  return out;
}

std::string save_arguments(std::string_view text) {
  return "{\"json\":" + json_string(text) + "}";
}

// Reads the whole file by its size; a missing or unopenable path, a folder included, gives none,
// so tests compare the std::optional directly.
std::optional<std::string> file_text(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  std::ifstream in(path, std::ios::binary);
  if (error || !in) return std::nullopt;
  std::string text(size, '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  return text;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class Preferences : public ::testing::Test {
 protected:
  fs::path data() { return harness_.app().root() / "data"; }
  fs::path file() { return data() / "preferences.json"; }
  std::string shown(const fs::path& path) { return path.string(); }

  CommandHarness harness_;
};

TEST_F(Preferences, SaveThenLoadGivesTheSameBytes) {
  // Covers an empty text, multibyte UTF-8, text that is not JSON, control characters and escapes,
  // and a 100 KiB text longer than one 16 KiB read.
  const std::string texts[] = {
      "",
      R"({"theme":"dark","zoom":1.25})",
      "{\"lang\":\"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\",\"key\":\"\xf0\x9f\x8e\xb9\"}",
      "not JSON at all {",
      "line one\nline two\t\"quoted\" \\ back\r\n",
      std::string(100 * 1024, 'x'),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    const auto saved = harness_.call("preferences_save", save_arguments(text));
    ASSERT_TRUE(saved.resolved()) << saved.error();
    EXPECT_EQ(saved.json(), "null");
    EXPECT_EQ(file_text(file()), text);  // no header, no line end added

    const auto loaded = harness_.call("preferences_load", "{}");
    ASSERT_TRUE(loaded.resolved()) << loaded.error();
    // The load answers with a JSON string, so it is parsed back before comparing; an unparsable
    // answer turns into a placeholder that matches none of the texts.
    EXPECT_EQ(daw::json::read_text<std::string>(loaded.json()).value_or("<unreadable>"), text);
  }
}

TEST_F(Preferences, LoadWithoutAFileIsNull) {
  EXPECT_EQ(harness_.call("preferences_load", "{}").json(), "null");
  // Not even the data folder: still null, and nothing is created.
  fs::remove_all(data());
  EXPECT_EQ(harness_.call("preferences_load", "{}").json(), "null");
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(Preferences, SaveCreatesAMissingDataFolderPrivateToTheUser) {
  fs::remove_all(data());
  ASSERT_TRUE(harness_.call("preferences_save", save_arguments("{}")).resolved());
  EXPECT_EQ(file_text(file()), "{}");
  struct stat info {};
  ASSERT_EQ(::stat(data().c_str(), &info), 0);
  // Only the permission bits are compared, and they must be owner-only.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(Preferences, AStaleTemporaryFileDoesNotMatter) {
  // A leftover from an interrupted save sits at the fixed temporary name; loads ignore it and the
  // next save overwrites it.
  write_file(data() / "preferences.json.tmp", "half a sa");
  EXPECT_EQ(harness_.call("preferences_load", "{}").json(), "null");
  ASSERT_TRUE(harness_.call("preferences_save", save_arguments("whole")).resolved());
  EXPECT_EQ(harness_.call("preferences_load", "{}").json(), "\"whole\"");
}

TEST_F(Preferences, WithoutTheJsonArgumentNothingIsTouched) {
  const auto answer = harness_.call("preferences_save", "{}");
  // The argument check rejects the call before the store is reached, so neither the file nor its
  // temporary appears.
  ASSERT_TRUE(answer.rejected());
  EXPECT_EQ(answer.error(),
            "invalid args `json` for command `preferences_save`: command preferences_save "
            "missing required key json");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(fs::exists(data() / "preferences.json.tmp"));
}

TEST_F(Preferences, AnUnresolvableDataFolder) {
  harness_.app().fail_app_data_dir("unknown path");
  EXPECT_EQ(harness_.call("preferences_save", save_arguments("{}")).error(),
            "resolve app data dir: unknown path");
  EXPECT_EQ(harness_.call("preferences_load", "{}").error(), "resolve app data dir: unknown path");
}

TEST_F(Preferences, AFolderWhereTheFileShouldBe) {
  fs::create_directory(file());
  // The temporary file is still written; only the rename onto the folder fails, so the error names
  // the target.
  EXPECT_EQ(harness_.call("preferences_save", save_arguments("{}")).error(),
            "rename to " + shown(file()) + ": Is a directory (os error 21)");
  EXPECT_EQ(harness_.call("preferences_load", "{}").error(),
            "read " + shown(file()) + ": Is a directory (os error 21)");
}

TEST_F(Preferences, ADataFolderThatCannotBeMade) {
  fs::remove_all(data());
  write_file(data(), "a file, not a folder");
  EXPECT_EQ(harness_.call("preferences_save", save_arguments("{}")).error(),
            "create " + shown(data()) + ": File exists (os error 17)");
  EXPECT_EQ(harness_.call("preferences_load", "{}").error(),
            "read " + shown(file()) + ": Not a directory (os error 20)");
}

TEST_F(Preferences, AFileThatIsNotUtf8) {
  // The bytes 0xff and 0xfe never occur in UTF-8, so the read succeeds and the text check fails.
  write_file(file(), "{\"name\":\"\xff\xfe\"}");
  EXPECT_EQ(harness_.call("preferences_load", "{}").error(),
            "read " + shown(file()) + ": stream did not contain valid UTF-8");
}

// Makes the data folder read-only for the rest of the test, for root too (which ignores the
// mode): the process then acts as an unprivileged user.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const fs::path& folder) : folder_(folder) {
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec);
    // dropped_ records whether the id was changed, so that only then does the destructor change it
    // back.
    if (::geteuid() == 0) dropped_ = ::seteuid(65534) == 0;
  }
  ~ReadOnlyFolder() {
    // The id is restored before the mode is widened again, so that the change runs as the folder's
    // owner.
    if (dropped_) (void)::seteuid(0);
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

 private:
  fs::path folder_;
  bool dropped_ = false;
};

TEST_F(Preferences, AReadOnlyFolderFailsAndKeepsThePreviousFile) {
  ASSERT_TRUE(harness_.call("preferences_save", save_arguments("previous")).resolved());
  // Everything above the folder must stay reachable for the unprivileged user.
  fs::permissions(harness_.app().root(), fs::perms::others_exec, fs::perm_options::add);
  std::string error;
  std::optional<std::string> loaded;
  {
    // The save and the read of the file happen while the folder is read-only; the results are
    // checked after the scope has made it writable again.
    const ReadOnlyFolder read_only(data());
    error = harness_.call("preferences_save", save_arguments("next")).error();
    loaded = file_text(file());
  }
  // Creating the fixed temporary file is the first step that needs a writable folder, so it is the
  // step the error names.
  EXPECT_EQ(error, "create " + shown(data() / "preferences.json.tmp") +
                       ": Permission denied (os error 13)");
  EXPECT_EQ(loaded, "previous");
  EXPECT_EQ(harness_.call("preferences_load", "{}").json(), "\"previous\"");
}

TEST_F(Preferences, AWriteThatFailsKeepsThePreviousFile) {
  ASSERT_TRUE(harness_.call("preferences_save", save_arguments("previous")).resolved());
  // A file size limit makes the write itself fail, as a full disk would.
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Going past the limit raises SIGXFSZ, which would end the test process; with the signal
  // ignored, the write fails with EFBIG instead.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Four bytes lets the temporary file be created but stops the longer text from being written in
  // full.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string error =
      harness_.call("preferences_save", save_arguments("a text longer than four bytes")).error();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(error,
            "write " + shown(data() / "preferences.json.tmp") + ": File too large (os error 27)");
  EXPECT_EQ(file_text(file()), "previous");
  // The temporary file stays; the next save truncates it.
  EXPECT_TRUE(fs::exists(data() / "preferences.json.tmp"));
  ASSERT_TRUE(harness_.call("preferences_save", save_arguments("next")).resolved());
  EXPECT_EQ(file_text(file()), "next");
}

TEST_F(Preferences, ConcurrentSavesLeaveOneCompleteText) {
  // The texts differ in length (64 KiB plus 1000 bytes per thread) and in letter, so an
  // interleaved or cut-off file matches none of them.
  constexpr int kThreads = 6;
  constexpr int kRounds = 15;
  std::vector<std::string> texts;
  for (int t = 0; t < kThreads; ++t)
    texts.push_back(
        std::string(64 * 1024 + 1000 * static_cast<std::size_t>(t), static_cast<char>('a' + t)));

  // Straight into the body from many threads, as a caller off the command thread would.
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // The body is called with no command queue in between, so only the store's own lock keeps
        // these saves apart.
        if (!preferences_save_body(texts[static_cast<std::size_t>(t)], harness_.app())) {
          ++failures[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  // And through the command layer at the same time.
  std::vector<CommandHarness::Pending> pending;
  for (int round = 0; round < kRounds; ++round)
    pending.push_back(harness_.start("preferences_save", save_arguments(texts[0])));
  for (auto& thread : threads)
    thread.join();
  for (auto& call : pending)
    EXPECT_EQ(call.wait().json(), "null");

  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  const auto final_text = file_text(file());
  ASSERT_TRUE(final_text);
  bool matches_one = false;
  // The file must equal one whole text; which save wins is not checked.
  for (const auto& text : texts)
    matches_one = matches_one || *final_text == text;
  EXPECT_TRUE(matches_one) << "a mixed or partial text of " << final_text->size() << " bytes";
}

TEST(WriteJsonFileAtomic, APathWithoutAFolder) {
  // An empty path and the root alone have no relative part, so they fail before anything is made;
  // the empty path shows as an empty name.
  EXPECT_EQ(write_json_file_atomic("", "{}").error(), "no parent dir for ");
  EXPECT_EQ(write_json_file_atomic("/", "{}").error(), "no parent dir for /");
  EXPECT_EQ(atomic_temporary_path("/a/preferences.json"), fs::path("/a/preferences.json.tmp"));
  // replace_extension swaps an existing extension and adds one where there is none, so both paths
  // end in .json.tmp.
  EXPECT_EQ(atomic_temporary_path("/a/settings"), fs::path("/a/settings.json.tmp"));
}

}  // namespace
}  // namespace korvanel::platform
