// The collect-all save-as through the dispatcher: the saved project and plan answered with
// progress events on the way, a cancel during the copies that leaves the target folder as it
// was, argument refusals that start no job, and the job's own errors passed through.

#include "korvanel/interface/dawproject_commands/collect_all_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "command_harness.h"
#include "daw/core/json/io.h"
#include "korvanel/audio/media/media_collect_copy.h"
#include "media_collect_support.h"

namespace korvanel::interface::dawproject_commands {
namespace {

namespace fs = std::filesystem;
using audio::media::testing::clip_refs;
using audio::media::testing::hex_of;
using audio::media::testing::project_with_refs;
using audio::media::testing::ref;
using audio::media::testing::tree_snapshot;
using korvanel::testing::CommandHarness;
using korvanel::testing::ScratchDir;

// The dispatch table holds only the collect-all command, declared under "dawproject", so the
// harness can dispatch nothing else.
const auto kRows = korvanel::testing::test_table<1>(
    {dispatch::declared<kProjectMediaCollectAllAndSave>("dawproject")});

// Wraps a path in double quotes so it can be placed into the JSON argument text.
std::string quoted(const fs::path& path) {
  return "\"" + path.string() + "\"";
}

// The source is inserted raw, so callers pass either a quoted path or a JSON literal such as null.
std::string arguments(const fs::path& target, const std::string& source,
                      const project::Project& document) {
  return R"({"targetProjectPath":)" + quoted(target) + R"(,"sourceProjectPath":)" + source +
         R"(,"project":)" + daw::json::to_compact(document) + "}";
}

// Keeps only the collect progress events out of everything the harness app recorded, in the order
// they were raised.
std::vector<korvanel::testing::RecordedEvent> progress_events(CommandHarness& harness) {
  std::vector<korvanel::testing::RecordedEvent> out;
  for (const auto& event : harness.app().events()) {
    if (event.name == protocol::kCollectProgressEvent) out.push_back(event);
  }
  return out;
}

// The cancel flag is reached through a free function and outlives each test, so it is cleared
// before and after every test to keep a cancel from reaching the next one.
class CollectAllCommandTest : public ::testing::Test {
 protected:
  CollectAllCommandTest() { audio::media::media_collect_cancel_flag().store(false); }
  ~CollectAllCommandTest() override { audio::media::media_collect_cancel_flag().store(false); }

  CommandHarness harness_{kRows};
  ScratchDir dir_{"collect-all-command"};
};

// Two media sources: a "project" file beside the old project, and an "app" file under the
// harness's data/audio folder.
TEST_F(CollectAllCommandTest, SavesWithTheMediaAndRaisesProgress) {
  dir_.write("old/audio/vocal.wav", "VOCAL");
  // "app" references in this test resolve under data/audio in the harness root.
  const fs::path app_audio = harness_.app().root() / "data/audio";
  fs::create_directories(app_audio / "loops");
  std::ofstream(app_audio / "loops/drums.wav", std::ios::binary) << "DRUMS";
  const project::Project document =
      project_with_refs({ref("project", "vocal.wav"), ref("app", "loops/drums.wav")});
  const fs::path target = dir_ / "projects/new/new.korvanel";

  const auto answer = harness_.call("project_media_collect_all_and_save",
                                    arguments(target, quoted(dir_ / "old/old.korvanel"), document));
  ASSERT_TRUE(answer.resolved()) << answer.error();
  auto reply = daw::json::read_text<protocol::CollectMediaResult>(answer.json());
  ASSERT_TRUE(reply) << reply.error();
  // rfind at position 0 checks that the answer starts with the project key, so project is written
  // before plan.
  EXPECT_EQ(answer.json().rfind(R"({"project":{)", 0), 0u);
  // Collected app media is renamed under media/ with the first 12 characters of hex_of its
  // contents before the original name.
  const std::string drums = "media/" + hex_of("DRUMS").substr(0, 12) + "-drums.wav";
  // A "project" reference keeps its path inside the new project's folder.
  const std::string vocal = "vocal.wav";
  // Both references come back as "project" references carrying hex_of their contents as the third
  // field.
  EXPECT_EQ(clip_refs(reply->project),
            (std::vector<project::AudioFileRef>{ref("project", vocal, hex_of("VOCAL")),
                                                ref("project", drums, hex_of("DRUMS"))}));
  // Both files are copied, so the plan counts 2.
  EXPECT_EQ(reply->plan.copy_file_count, 2u);
  EXPECT_EQ(ScratchDir::read(dir_ / "projects/new/audio" / drums), "DRUMS");
  EXPECT_EQ(ScratchDir::read(dir_ / "projects/new/audio" / vocal), "VOCAL");
  // The saved file is the answer's project.
  auto saved = daw::json::read_text<project::Project>(ScratchDir::read(target));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, reply->project);

  // One progress event per copied file, with completed counting up to the total of 2.
  const auto events = progress_events(harness_);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload.rfind(R"({"completed":1,"total":2,"currentPath":)", 0), 0u)
      << events[0].payload;
  EXPECT_EQ(events[1].payload.rfind(R"({"completed":2,"total":2,"currentPath":)", 0), 0u)
      << events[1].payload;
}

TEST_F(CollectAllCommandTest, ACancelDuringTheCopiesEndsItAndLeavesTheTargetAsItWas) {
  // Enough media that the copies outlast the first progress event by far.
  std::vector<project::AudioFileRef> refs;
  // 48 files of one mebibyte plus a suffix give about 48 MiB to copy.
  const std::string megabyte(1 << 20, 'x');
  for (int i = 0; i < 48; ++i) {
    const std::string name = "take-" + std::to_string(i) + ".wav";
    dir_.write("old/audio/" + name, megabyte + std::to_string(i));
    refs.push_back(ref("project", name));
  }
  // A previous project file and an unrelated file in the target folder must both survive the
  // cancel.
  dir_.write("projects/new/new.korvanel", "previous");
  dir_.write("projects/new/notes.txt", "keep me");
  // Taken before the start and compared after the cancel.
  const auto before = tree_snapshot(dir_ / "projects");

  auto pending =
      harness_.start("project_media_collect_all_and_save",
                     arguments(dir_ / "projects/new/new.korvanel",
                               quoted(dir_ / "old/old.korvanel"), project_with_refs(refs)));
  // Polls every 200 microseconds until the first progress event, or until the command has already
  // answered, so the loop cannot wait forever.
  while (progress_events(harness_).empty() && !pending.answered()) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The cancel is raised from the test thread while the worker copies.
  audio::media::project_media_cancel_collect();
  const auto answer = pending.wait();
  ASSERT_TRUE(answer.rejected()) << answer.json();
  EXPECT_EQ(answer.error(), "collect cancelled");
  // Fewer events than files shows the copies stopped early.
  EXPECT_LT(progress_events(harness_).size(), refs.size());
  // The target tree matches the snapshot, so neither partial copies nor a new project file remain.
  EXPECT_EQ(tree_snapshot(dir_ / "projects"), before);
}

TEST_F(CollectAllCommandTest, AnEarlierCancelIsForgottenAndNullSourceIsAbsent) {
  dir_.write("media/take.wav", "TAKE");
  const project::Project document =
      project_with_refs({ref("absolute", (dir_ / "media/take.wav").string())});
  // This cancel is raised before the command starts, yet the command still resolves below.
  audio::media::project_media_cancel_collect();
  // Two runs: sourceProjectPath given as JSON null, then left out of the object.
  for (const std::string source : {"null", ""}) {
    SCOPED_TRACE(source);
    // Each run writes into its own folder, named by the source text's length: out4 for "null",
    // out0 for the empty case.
    const fs::path target = dir_ / ("out" + std::to_string(source.size())) / "song.korvanel";
    std::string args = arguments(target, source.empty() ? "0" : source, document);
    // For the empty case the object is rebuilt without a sourceProjectPath key.
    if (source.empty()) {
      args = R"({"targetProjectPath":)" + quoted(target) + R"(,"project":)" +
             daw::json::to_compact(document) + "}";
    }
    const auto answer = harness_.call("project_media_collect_all_and_save", args);
    ASSERT_TRUE(answer.resolved()) << answer.error();
    // The absolute reference is collected into audio/media beside the target, named with the first
    // 12 characters of hex_of its contents.
    EXPECT_EQ(ScratchDir::read(target.parent_path() / "audio/media" /
                               (hex_of("TAKE").substr(0, 12) + "-take.wav")),
              "TAKE");
  }
}

TEST_F(CollectAllCommandTest, RefusalsStartNoJobAndJobErrorsPassThrough) {
  const std::string document = daw::json::to_compact(project_with_refs({}));
  const fs::path target = dir_ / "new/new.korvanel";
  struct Case {
    std::string arguments;
    std::string error;
  };
  // The first four cases are refused while the arguments are decoded, each text naming the
  // argument; the last two come from the job with no prefix: "song.korvanel" has no parent folder,
  // and "/song.korvanel" has the root as its folder, which has no parent.
  const Case cases[] = {
      {R"({"project":)" + document + "}",
       "invalid args `targetProjectPath` for command `project_media_collect_all_and_save`: "
       "command project_media_collect_all_and_save missing required key targetProjectPath"},
      {R"({"targetProjectPath":)" + quoted(target) + R"(,"sourceProjectPath":5,"project":)" +
           document + "}",
       "invalid args `sourceProjectPath` for command `project_media_collect_all_and_save`: "
       "invalid type: integer `5`, expected a string"},
      {R"({"targetProjectPath":)" + quoted(target) + "}",
       "invalid args `project` for command `project_media_collect_all_and_save`: command "
       "project_media_collect_all_and_save missing required key project"},
      {R"({"targetProjectPath":)" + quoted(target) + R"(,"project":[]})",
       "invalid args `project` for command `project_media_collect_all_and_save`: invalid type: "
       "sequence, expected struct Project"},
      // The job's own texts.
      {R"({"targetProjectPath":"song.korvanel","project":)" + document + "}",
       "project path has no parent"},
      {R"({"targetProjectPath":"/song.korvanel","project":)" + document + "}",
       "project directory has no parent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto answer = harness_.call("project_media_collect_all_and_save", c.arguments);
    ASSERT_TRUE(answer.rejected()) << answer.json();
    EXPECT_EQ(answer.error(), c.error);
  }
  // No case left anything in the scratch folder, the job errors included.
  EXPECT_TRUE(fs::is_empty(dir_.path()));
  // No case raised a progress event.
  EXPECT_TRUE(progress_events(harness_).empty());
}

}  // namespace
}  // namespace korvanel::interface::dawproject_commands
