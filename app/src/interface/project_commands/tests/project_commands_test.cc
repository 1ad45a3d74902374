// The project commands through the whole command table: argument refusals with their exact
// texts, project loads against the load goldens, the default project, the media collect plan
// and the relink search over real folders, and body errors passed through unchanged.

#include "korvanel/interface/project_commands/project_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command_harness.h"
#include "daw/core/json/io.h"
#include "daw/core/sha256.h"
#include "korvanel/audio/media/app_folders.h"
#include "korvanel/audio/media/media_collect_plan.h"
#include "korvanel/audio/media/missing_media.h"
#include "korvanel/project/default_project.h"
#include "media_collect_support.h"
#include "scratch_dir.h"

namespace korvanel::interface::project_commands {
namespace {

namespace fs = std::filesystem;
using audio::media::testing::ref;
using audio::media::testing::tree_snapshot;
using korvanel::testing::CommandHarness;
using korvanel::testing::ScratchDir;

std::string data_path(std::string_view name) {
  // The data folder comes from the KORVANEL_TEST_DATA_DIR macro.
  return std::string(KORVANEL_TEST_DATA_DIR) + "/" + std::string(name);
}

std::string file_text(const fs::path& path) {
  // Read in binary so goldens compare byte for byte; a file that cannot be opened gives an empty
  // string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A JSON string literal of a path (test paths hold no quotes or backslashes).
std::string quoted(const fs::path& path) {
  return "\"" + path.string() + "\"";
}

struct RefusalCase {
  const char* command;
  // Plain literals suffice here, since no case needs a built path.
  const char* arguments;
  const char* error;
};

TEST(ProjectCommands, BadArgumentsAreRefusedWithTheFramesTexts) {
  // The table decodes keys in order and reports the first failure; an inventory entry's own error,
  // such as a missing name or a direction other than output or input, is passed on after the key
  // name, before the path is ever read.
  const RefusalCase cases[] = {
      {"load_project", "{}",
       "invalid args `path` for command `load_project`: command load_project missing required "
       "key path"},
      {"load_project", R"({"path":7})",
       "invalid args `path` for command `load_project`: invalid type: integer `7`, expected a "
       "string"},
      {"load_project", R"({"path":"/nowhere.korvanel","inventory":[{"id":"a"}]})",
       "invalid args `inventory` for command `load_project`: missing field `name`"},
      {"load_project",
       R"({"path":"/nowhere.korvanel","inventory":[{"id":"a","name":"A","direction":"both","maxChannels":2}]})",
       "invalid args `inventory` for command `load_project`: unknown variant `both`, expected "
       "`output` or `input`"},
      {"project_media_build_collect_plan", R"({"refs":[]})",
       "invalid args `projectPath` for command `project_media_build_collect_plan`: command "
       "project_media_build_collect_plan missing required key projectPath"},
      {"project_media_build_collect_plan", R"({"projectPath":"/p/p.korvanel"})",
       "invalid args `refs` for command `project_media_build_collect_plan`: command "
       "project_media_build_collect_plan missing required key refs"},
      {"project_media_build_collect_plan", R"({"projectPath":"/p/p.korvanel","refs":{}})",
       "invalid args `refs` for command `project_media_build_collect_plan`: invalid type: map, "
       "expected a sequence"},
      {"project_media_search_relink_candidates", R"({"directory":"/tmp"})",
       "invalid args `refs` for command `project_media_search_relink_candidates`: command "
       "project_media_search_relink_candidates missing required key refs"},
      {"project_media_search_relink_candidates", R"({"refs":[]})",
       "invalid args `directory` for command `project_media_search_relink_candidates`: command "
       "project_media_search_relink_candidates missing required key directory"},
      {"project_media_search_relink_candidates", R"({"refs":[],"directory":null})",
       "invalid args `directory` for command `project_media_search_relink_candidates`: invalid "
       "type: null, expected a string"},
  };
  CommandHarness harness;
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.arguments);
    const auto answer = harness.call(c.command, c.arguments);
    // handled means the table knew the command name, apart from whether it accepted the arguments.
    ASSERT_TRUE(answer.handled);
    ASSERT_TRUE(answer.rejected()) << answer.json();
    EXPECT_EQ(answer.error(), c.error);
  }
  // Nothing was read or written into the application's folders.
  EXPECT_TRUE(fs::is_empty(harness.app().root() / "data") ||
              !fs::exists(harness.app().root() / "data"));
}

persistence::Inventory studio_inventory() {
  // Reads the studio inventory fixture and expects it to decode.
  auto inventory = daw::json::read_text<persistence::Inventory>(
      file_text(data_path("load/inventory_studio.json")));
  EXPECT_TRUE(inventory) << inventory.error();
  return *inventory;
}

TEST(LoadProjectCommand, AnswersTheGoldenLoadOfEveryFixture) {
  CommandHarness harness;
  const std::string inventory_json = file_text(data_path("load/inventory_studio.json"));
  for (const char* fixture :
       {"format01", "format02", "format10", "format10_bare", "format17", "format19", "format20"}) {
    SCOPED_TRACE(fixture);
    const std::string path = data_path(std::string("load/") + fixture + ".json");
    const auto answer = harness.call(
        "load_project", R"({"path":")" + path + R"(","inventory":)" + inventory_json + "}");
    ASSERT_TRUE(answer.resolved()) << answer.error();
    // The reply is the golden's answer in its compact form.
    auto reply = daw::json::read_text<protocol::LoadProjectResult>(answer.json());
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(daw::json::to_pretty(*reply) + "\n",
              file_text(data_path(std::string("load/") + fixture + ".expected.json")));
    EXPECT_EQ(answer.json(), daw::json::to_compact(*reply));

    // Without an inventory, absent or null: the load with none.
    auto bare = persistence::load_project_from_path(path, std::nullopt);
    ASSERT_TRUE(bare) << bare.error();
    for (const std::string& arguments :
         {R"({"path":")" + path + R"("})", R"({"path":")" + path + R"(","inventory":null})"}) {
      const auto without = harness.call("load_project", arguments);
      ASSERT_TRUE(without.resolved()) << without.error();
      EXPECT_EQ(without.json(), protocol::serialize_project_load_result(*bare));
    }
  }
  // The inventory reaches the load in its order: the studio's bindings appear.
  auto studio =
      persistence::load_project_from_path(data_path("load/format10.json"), studio_inventory());
  ASSERT_TRUE(studio) << studio.error();
  // Loading format10 with the studio inventory yields output bindings, so the inventory has an
  // effect on the load.
  EXPECT_FALSE(studio->device_routing_patch.outputs.empty());
}

TEST(LoadProjectCommand, PassesTheLoadsErrorsThroughUnchanged) {
  ScratchDir dir("load-project-command");
  const fs::path broken = dir.write("broken.korvanel", "{ not json");
  const fs::path missing = dir / "missing.korvanel";
  CommandHarness harness;
  // Text that is not JSON, a missing file and a folder each fail in the load, and the command must
  // repeat each load error exactly.
  for (const fs::path& path : {broken, missing, dir.path()}) {
    SCOPED_TRACE(path.string());
    auto direct = persistence::load_project_from_path(path.string(), std::nullopt);
    ASSERT_FALSE(direct);
    const auto answer = harness.call("load_project", R"({"path":)" + quoted(path) + "}");
    ASSERT_TRUE(answer.rejected());
    EXPECT_EQ(answer.error(), direct.error());
  }
}

TEST(DefaultProjectCommand, AnswersANewProjectWithAnEmptyLoadAround) {
  CommandHarness harness;
  const auto first = harness.call("default_project", "{}");
  // An unknown key is not refused, since the command takes no arguments.
  const auto second = harness.call("default_project", R"({"ignored":1})");
  ASSERT_TRUE(first.resolved()) << first.error();
  ASSERT_TRUE(second.resolved()) << second.error();
  // The load around a new project is empty: an empty routing patch and no diagnostics end the
  // answer, and the project comes first.
  const std::string tail =
      R"(,"deviceRoutingPatch":{"outputPorts":{},"inputPorts":{},"outputs":{},"inputs":{}},)"
      R"("diagnostics":[]})";
  ASSERT_GT(first.json().size(), tail.size());
  EXPECT_EQ(first.json().substr(first.json().size() - tail.size()), tail);
  EXPECT_EQ(first.json().rfind(R"({"project":{)", 0), 0u);

  auto load = daw::json::read_text<protocol::LoadProjectResult>(first.json());
  ASSERT_TRUE(load) << load.error();
  auto again = daw::json::read_text<protocol::LoadProjectResult>(second.json());
  ASSERT_TRUE(again) << again.error();
  // Fresh ids each time; otherwise the default project itself.
  EXPECT_NE(load->project.extras.id, again->project.extras.id);
  project::Project expected = project::new_default_project();
  // The id and both maps are taken from the answer, so the comparison covers everything else in
  // the default project.
  expected.extras.id = load->project.extras.id;
  expected.model.tempo_map = load->project.model.tempo_map;
  expected.model.time_signature_map = load->project.model.time_signature_map;
  EXPECT_EQ(daw::json::to_compact(load->project), daw::json::to_compact(expected));
  // A new project is at format version 20 and has no legacy view state.
  EXPECT_EQ(load->project.extras.format_version, 20u);
  EXPECT_FALSE(load->legacy_view_state);
}

TEST(BuildCollectPlanCommand, PlansEveryReferenceAndCopiesNothing) {
  CommandHarness harness;
  ScratchDir dir("collect-plan-command");
  dir.write("song/audio/vocal.wav", "VOCAL");
  const fs::path app_audio = harness.app().root() / "data/audio";
  fs::create_directories(app_audio / "loops");
  std::ofstream(app_audio / "loops/drums.wav", std::ios::binary) << "DRUMS";
  const fs::path project_file = dir / "song/song.korvanel";
  // A present project file, a present app file, a missing app file and a factory sound give the
  // four actions already_project, copy, missing and skip_factory.
  const std::vector<project::AudioFileRef> refs = {
      ref("project", "vocal.wav"), ref("app", "loops/drums.wav"), ref("app", "gone.wav"),
      ref("factory", "kick.wav")};
  const auto before = tree_snapshot(dir.path());

  const auto answer = harness.call("project_media_build_collect_plan",
                                   R"({"projectPath":)" + quoted(project_file) + R"(,"refs":)" +
                                       daw::json::to_compact(refs) + "}");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  // The expected plan comes from the library with folders resolved for the same app root and
  // project file.
  const auto expected = audio::media::build_media_collect_plan(
      refs, audio::media::resolve_audio_dirs(harness.app(), project_file), project_file);
  EXPECT_EQ(answer.json(), daw::json::to_compact(expected));
  auto plan = daw::json::read_text<protocol::MediaCollectPlan>(answer.json());
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->items.size(), 4u);
  using protocol::MediaCollectAction;
  EXPECT_EQ(plan->items[0].action, MediaCollectAction::already_project);
  EXPECT_EQ(plan->items[1].action, MediaCollectAction::copy);
  EXPECT_EQ(plan->items[2].action, MediaCollectAction::missing);
  EXPECT_EQ(plan->items[3].action, MediaCollectAction::skip_factory);
  EXPECT_EQ(plan->copy_file_count, 1u);
  // Five bytes for the one copy: the length of DRUMS.
  EXPECT_EQ(plan->copy_bytes, 5u);
  EXPECT_EQ(plan->missing_count, 1u);
  // The project folder is unchanged byte for byte, so planning copied nothing.
  EXPECT_EQ(tree_snapshot(dir.path()), before);
}

TEST(SearchRelinkCandidatesCommand, AnswersTheCandidatesOrTheSearchesError) {
  CommandHarness harness;
  ScratchDir dir("relink-command");
  // The file sits one folder deeper than the ref's path, so it can only be found by its base name;
  // other.wav has a different name and is not offered.
  const fs::path found = dir.write("library/sub/take.wav", "TAKE");
  dir.write("library/other.wav", "OTHER");
  const std::vector<project::AudioFileRef> refs = {ref("app", "old/take.wav")};
  const std::string arguments = R"({"refs":)" + daw::json::to_compact(refs) + R"(,"directory":)" +
                                quoted(dir / "library") + "}";
  const auto answer = harness.call("project_media_search_relink_candidates", arguments);
  ASSERT_TRUE(answer.resolved()) << answer.error();
  const std::vector<protocol::RelinkCandidate> expected = {
      {refs[0], fs::canonical(found).string(), daw::sha256_hex(std::string_view("TAKE")), 4,
       protocol::RelinkMatchKind::basename}};
  EXPECT_EQ(answer.json(), daw::json::to_compact(expected));

  const fs::path nowhere = dir / "nowhere";
  // A folder that does not exist fails the search.
  auto direct = audio::media::search_relink_candidates(refs, nowhere);
  ASSERT_FALSE(direct);
  const auto refused = harness.call("project_media_search_relink_candidates",
                                    R"({"refs":[],"directory":)" + quoted(nowhere) + "}");
  ASSERT_TRUE(refused.rejected());
  // The command's text matches the direct search's even though the command sent no refs.
  EXPECT_EQ(refused.error(), direct.error());
}

}  // namespace
}  // namespace korvanel::interface::project_commands
