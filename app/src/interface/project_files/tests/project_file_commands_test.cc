/*
 * Drives the project-file commands through CommandHarness, which passes JSON argument text and
 * returns an answer that resolved or was rejected. The checks cover the answer's JSON, its error
 * text and the files under the harness's app root. The fixture registers a writer from
 * make_autosave_writer as managed state and keeps a handle, so tests can clear its folder or swap
 * its store. Retention is process-wide, so it is reset before and after each test. FakeRecovery
 * records what the recovery commands hand over.
 */
#include "korvanel/interface/project_files/project_file_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "command_harness.h"
#include "daw/core/json/io.h"
#include "korvanel/persistence/autosave_store.h"

namespace korvanel::interface::project_files {
namespace {

namespace fs = std::filesystem;

// Builds a format-v20 project document; `more` goes in just before the closing brace, so it must
// start with a comma.
std::string project_json(std::string_view id, std::string_view name = "Song",
                         std::string_view more = "") {
  return std::string(R"({"formatVersion":20,"id":")") + std::string(id) + R"(","name":")" +
         std::string(name) +
         R"(","bpm":120,"lengthBars":4,"timeSignature":{"numerator":4,"denominator":4},)"
         R"("tracks":[],"mixerRouting":{"outputs":{}})" +
         std::string(more) + "}";
}

std::string file_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Decodes and re-encodes compactly, the form in which the save answer returns the project.
std::string compact_project(std::string_view json) {
  auto project = daw::json::read_text<project::Project>(json);
  EXPECT_TRUE(project) << project.error();
  return daw::json::to_compact(*project);
}

class ProjectFileCommands : public ::testing::Test {
 protected:
  // Retention is reset before the writer is made so that no earlier test's configuration carries
  // over.
  void SetUp() override {
    persistence::set_autosave_retention(persistence::kDefaultAutosaveRetention);
    writer_ = harness_.manage(make_autosave_writer(harness_.app()));
  }
  void TearDown() override {
    persistence::set_autosave_retention(persistence::kDefaultAutosaveRetention);
  }
  // The autosave folder the commands are expected to resolve under the harness's app root.
  fs::path autosave() { return harness_.app().root() / "data" / "autosave"; }
  // The revision is taken as JSON text so that values beyond a C++ literal's everyday range, such
  // as the largest uint64, can be sent.
  testing::CallAnswer write_generation(std::string_view id, std::string_view revision = "1") {
    return harness_.call("autosave_write_generation",
                         R"({"project":)" + project_json(id) + R"(,"revision":)" +
                             std::string(revision) + "}");
  }
  // Dereferenced without a check: the listing is expected to succeed whenever generations exist.
  std::size_t generations(std::string_view id) {
    return persistence::list_autosave_generations(autosave(), id)->size();
  }

  testing::CommandHarness harness_;
  std::shared_ptr<AutosaveWriter> writer_;
};

// The answer carries the decoded project in compact form, while the file on disk is the pretty
// encoding of the same project.
TEST_F(ProjectFileCommands, SaveProjectAnswersTheDecodedProject) {
  const fs::path target = harness_.app().root() / "songs" / "new" / "song.korvanel";
  const std::string document = project_json("p", "Song", R"(,"unknown":[1,2])");
  const auto answer = harness_.call(
      "save_project", R"({"path":")" + target.string() + R"(","project":)" + document + "}");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  EXPECT_EQ(answer.json(), R"({"project":)" + compact_project(document) + "}");
  auto saved = daw::json::read_text<project::Project>(file_bytes(target));
  ASSERT_TRUE(saved);
  EXPECT_EQ(daw::json::to_pretty(*saved), file_bytes(target));
}

TEST_F(ProjectFileCommands, SaveProjectRefusals) {
  const fs::path target = harness_.app().root() / "song.korvanel";
  std::string old = project_json("p");
  // The first "20" in the document is the formatVersion value, so this makes a v7 document.
  old.replace(old.find("20"), 2, "7");
  EXPECT_EQ(harness_
                .call("save_project",
                      R"({"path":")" + target.string() + R"(","project":)" + old + "}")
                .error(),
            "project must be migrated to format v20 before save (got v7)");
  EXPECT_FALSE(fs::exists(target));
  // Without "project" the arguments fail to decode, and the body never runs.
  const auto missing = harness_.call("save_project", R"({"path":"x"})");
  EXPECT_EQ(missing.error(),
            "invalid args `project` for command `save_project`: command save_project missing "
            "required key project");
}

TEST_F(ProjectFileCommands, GenerationWriteAnswersIdRevisionAndPath) {
  // The largest uint64 revision must round-trip exactly into the reply.
  const auto answer = write_generation("p", "18446744073709551615");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  const auto paths = persistence::list_autosave_generations(autosave(), "p");
  ASSERT_EQ(paths->size(), 1u);
  EXPECT_EQ(answer.json(), R"({"projectId":"p","revision":18446744073709551615,"path":")" +
                               paths->front().string() + R"("})");
  // An empty id fails inside the worker, so the error carries no "worker failed" prefix.
  EXPECT_EQ(write_generation("").error(), "autosave requires a project id");
  // Before any configuration five generations stay.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(write_generation("p").resolved());
  EXPECT_EQ(generations("p"), 5u);
}

TEST_F(ProjectFileCommands, GenerationWriteWithoutAFolder) {
  // writer_ shares the managed object, so clearing its folder affects the command's next call.
  writer_->folder.reset();
  EXPECT_EQ(write_generation("p").error(), "autosave directory is unavailable");
}

// Throws from the worker, to check that the runtime turns an exception into a worker failure that
// keeps the message.
class ThrowingStore final : public persistence::AutosaveStore {
 public:
  daw::Result<fs::path> write_generation(const fs::path&, std::string_view,
                                         const project::Project&, std::size_t) override {
    throw std::runtime_error("disk on fire");
  }
};

TEST_F(ProjectFileCommands, AFailedWorkerIsReported) {
  writer_->store = std::make_shared<ThrowingStore>();
  const std::string error = write_generation("p").error();
  EXPECT_EQ(error.rfind("autosave worker failed: ", 0), 0u) << error;
  EXPECT_NE(error.find("disk on fire"), std::string::npos) << error;
}

TEST_F(ProjectFileCommands, ConfigureClampsAndBadArgumentsChangeNothing) {
  // Retention pairs as sent and as stored: 0 goes up to 1, 7 stays, and 21 and 50 go down to 20.
  const std::pair<const char*, std::size_t> cases[] = {{"0", 1}, {"7", 7}, {"21", 20}, {"50", 20}};
  for (const auto& [retention, stored] : cases) {
    ASSERT_EQ(harness_
                  .call("autosave_configure",
                        std::string(R"({"intervalSeconds":30,"retention":)") + retention + "}")
                  .json(),
              "null");
    EXPECT_EQ(persistence::autosave_retention(), stored);
  }
  ASSERT_TRUE(harness_.call("autosave_configure", R"({"intervalSeconds":1,"retention":3})")
                  .resolved());
  // A negative number, a fraction, a string and null are each rejected during argument decoding,
  // so the retention of 3 set above stays.
  for (const char* bad : {"-1", "2.5", "\"3\"", "null"}) {
    EXPECT_TRUE(harness_
                    .call("autosave_configure",
                          std::string(R"({"intervalSeconds":30,"retention":)") + bad + "}")
                    .rejected())
        << bad;
    EXPECT_EQ(persistence::autosave_retention(), 3u);
  }
  // Five writes leave three generations, the retention set above.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(write_generation("p").resolved());
  EXPECT_EQ(generations("p"), 3u);
}

TEST_F(ProjectFileCommands, MarkerListLoadAndDiscard) {
  // The folder is created by the listing when missing.
  fs::remove_all(autosave());
  EXPECT_EQ(harness_.call("list_autosaves", "{}").json(), "[]");
  EXPECT_TRUE(fs::is_directory(autosave()));

  ASSERT_TRUE(write_generation("p").resolved());
  ASSERT_TRUE(write_generation("q").resolved());
  const auto listed = harness_.call("list_autosaves", "{}");
  ASSERT_TRUE(listed.resolved()) << listed.error();
  EXPECT_NE(listed.json().find(R"([{"projectId":"p","projectName":"Song","savedAtIso":")"),
            std::string::npos)
      << listed.json();
  EXPECT_NE(listed.json().find(R"({"projectId":"q")"), std::string::npos);

  // Inventory absent, null and empty must all load the same.
  for (const char* inventory : {"", R"(,"inventory":null)", R"(,"inventory":[])"}) {
    const auto loaded =
        harness_.call("load_autosave", std::string(R"({"projectId":"p")") + inventory + "}");
    ASSERT_TRUE(loaded.resolved()) << loaded.error();
    EXPECT_EQ(loaded.json().rfind(R"({"project":{"formatVersion":20,"id":"p")", 0), 0u);
  }

  ASSERT_EQ(harness_.call("autosave_mark_clean_shutdown", R"({"projectId":"q"})").json(),
            "null");
  // A clean shutdown leaves a "q.clean" file beside q's generations.
  EXPECT_TRUE(fs::exists(autosave() / "q.clean"));
  ASSERT_EQ(harness_.call("discard_autosave", R"({"projectId":"p"})").json(), "null");
  EXPECT_EQ(harness_.call("load_autosave", R"({"projectId":"p"})").error(),
            "autosave not found for p");
  // Confirming q removes its generation and its clean marker, so nothing is left in the folder.
  ASSERT_EQ(harness_.call("confirm_recovery_completed", R"({"projectId":"q"})").json(), "null");
  EXPECT_TRUE(fs::is_empty(autosave()));
  // The id check rejects a name that would leave the autosave folder.
  EXPECT_EQ(harness_.call("discard_autosave", R"({"projectId":"../p"})").error(),
            "autosave project id is not a usable file name: \"../p\"");
}

TEST_F(ProjectFileCommands, FolderCommandsReportAnUnresolvableDataFolder) {
  // The data folder's failure text reaches the answer unchanged from both a listing and a discard.
  harness_.app().fail_app_data_dir("no home folder");
  EXPECT_EQ(harness_.call("list_autosaves", "{}").error(), "no home folder");
  EXPECT_EQ(harness_.call("discard_autosave", R"({"projectId":"p"})").error(), "no home folder");
}

// Records what the recovery commands hand over.
class FakeRecovery final : public RecoverySessions {
 public:
  daw::Result<protocol::RecoverySessionReply> begin(AppHandle&, std::string project_id,
                                                    Inventory inventory) override {
    calls += "begin " + project_id + " " + std::to_string(inventory.size()) + ";";
    protocol::RecoverySessionReply reply;
    reply.session_id = "s1";
    reply.load.project.extras.id = project_id;
    return reply;
  }
  daw::Status commit(AppHandle&, std::string session_id,
                     std::optional<std::string> target_path) override {
    calls += "commit " + session_id + " " + target_path.value_or("<none>") + ";";
    return {};
  }
  daw::Status abort(AppHandle&, std::string session_id, bool discard) override {
    calls += "abort " + session_id + (discard ? " discard;" : " keep;");
    return daw::fail("session " + session_id + " not found");
  }
  std::string calls;
};

TEST_F(ProjectFileCommands, RecoveryCommandsCallTheSessions) {
  // Before any RecoverySessions is managed, the command is rejected because its state is missing.
  EXPECT_TRUE(harness_.call("commit_recovery", R"({"sessionId":"s"})").rejected());
  auto sessions = std::make_shared<FakeRecovery>();
  harness_.manage<RecoverySessions>(sessions);
  protocol::RecoverySessionReply expected;
  expected.session_id = "s1";
  expected.load.project.extras.id = "p";
  EXPECT_EQ(harness_.call("begin_recovery_session", R"({"projectId":"p"})").json(),
            daw::json::to_compact(expected));
  // A missing target, a null target and a string target each reach commit, the first two as no
  // value.
  for (const char* target : {"", R"(,"targetPath":null)", R"(,"targetPath":"/x.korvanel")"}) {
    EXPECT_EQ(harness_.call("commit_recovery", std::string(R"({"sessionId":"s")") + target + "}")
                  .json(),
              "null");
  }
  // A non-string target is rejected before commit, so `calls` records only three commits.
  EXPECT_TRUE(harness_.call("commit_recovery", R"({"sessionId":"s","targetPath":5})").rejected());
  // Abort's failure becomes the answer's error, while the call is still recorded.
  EXPECT_EQ(
      harness_.call("abort_recovery", R"({"sessionId":"s","discardAutosaveToo":true})").error(),
      "session s not found");
  // An absent inventory reaches begin as an empty vector, shown by the count 0.
  EXPECT_EQ(sessions->calls,
            "begin p 0;commit s <none>;commit s <none>;commit s /x.korvanel;abort s discard;");
}

}  // namespace
}  // namespace korvanel::interface::project_files
