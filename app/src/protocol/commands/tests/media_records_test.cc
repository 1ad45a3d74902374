/*
 * Checks the media collect and relink records. It pins the exact compact bytes of a collect plan
 * with its items and counts, of remaps, relink candidates and unreferenced recordings, and checks
 * round trips in both read modes. It also checks the argument readers for the collect-plan,
 * relink-search and collect-all-and-save commands. Each reader takes an InvokePayload's arguments
 * and returns a result whose error text names the command and the first key that failed. Plan item
 * fields that are empty are written as explicit nulls, while an AudioFileRef with no hash drops
 * its `hash` key altogether.
 */
#include "korvanel/protocol/media_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_arg_support.h"
#include "daw/core/json/io.h"
#include "json_read_support.h"
#include "korvanel/project/default_project.h"

namespace korvanel::protocol {
namespace {

using daw::json::ReadMode;
using daw::json::to_compact;
using korvanel::testing::kBothModes;
using korvanel::testing::read_in;
using project::AudioFileRef;
using testing::argument_error;
using testing::InvokePayload;

// One content hash is shared by the copy item, the deduplicate item and the relink candidates, so
// their contentHash fields match.
const std::string kHash = "3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b";

// Each of the five actions appears once, and enum values are written in camelCase: skip_factory
// becomes "skipFactory" and already_project becomes "alreadyProject". Every item writes all seven
// keys, nulls included.
TEST(MediaCollectPlan, ItemsWriteEveryKey) {
  MediaCollectPlan plan;
  // A factory item leaves every resolved field empty and gives its reason only in `detail`.
  plan.items.push_back({AudioFileRef{"factory", "kits/kick.wav", std::nullopt}, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, MediaCollectAction::skip_factory,
                        "factory media is supplied by the application"});
  plan.items.push_back({AudioFileRef{"absolute", "/in/a.wav", std::nullopt}, "/in/a.wav",
                        "media/3a7bd3e2360a-a.wav", kHash, 1200, MediaCollectAction::copy,
                        std::nullopt});
  // A deduplicate item repeats the copy item's destinationPath and contentHash, and `detail` names
  // the reference it duplicates as source:path.
  plan.items.push_back({AudioFileRef{"app", "recordings/b.wav", std::nullopt},
                        "/data/audio/recordings/b.wav", "media/3a7bd3e2360a-a.wav", kHash, 1200,
                        MediaCollectAction::deduplicate, "same content as absolute:/in/a.wav"});
  // The reference's own hash "ff" and the measured contentHash "ee" are separate fields, and both
  // are written.
  plan.items.push_back({AudioFileRef{"project", "audio/c.wav", "ff"}, "/p/audio/c.wav",
                        "audio/c.wav", "ee", 7, MediaCollectAction::already_project, std::nullopt});
  plan.items.push_back({AudioFileRef{"absolute", "/gone.wav", "ab"}, std::nullopt, std::nullopt,
                        "ab", std::nullopt, MediaCollectAction::missing,
                        "No such file or directory"});
  // The counts are plain fields, not worked out from the items; here they are set to match the one
  // copy of 1200 bytes, the one missing item and the one deduplicated item.
  plan.copy_file_count = 1;
  plan.copy_bytes = 1200;
  plan.missing_count = 1;
  plan.deduplicated_count = 1;
  EXPECT_EQ(
      to_compact(plan),
      R"({"items":[{"sourceRef":{"source":"factory","path":"kits/kick.wav"},"canonicalPath":null,)"
      R"("destinationPath":null,"contentHash":null,"sizeBytes":null,"action":"skipFactory",)"
      R"("detail":"factory media is supplied by the application"},)"
      R"({"sourceRef":{"source":"absolute","path":"/in/a.wav"},"canonicalPath":"/in/a.wav",)"
      R"("destinationPath":"media/3a7bd3e2360a-a.wav","contentHash":")" +
          kHash +
          R"(","sizeBytes":1200,"action":"copy","detail":null},)"
          R"({"sourceRef":{"source":"app","path":"recordings/b.wav"},)"
          R"("canonicalPath":"/data/audio/recordings/b.wav",)"
          R"("destinationPath":"media/3a7bd3e2360a-a.wav","contentHash":")" +
          kHash +
          R"(","sizeBytes":1200,"action":"deduplicate",)"
          R"("detail":"same content as absolute:/in/a.wav"},)"
          R"({"sourceRef":{"source":"project","path":"audio/c.wav","hash":"ff"},)"
          R"("canonicalPath":"/p/audio/c.wav","destinationPath":"audio/c.wav","contentHash":"ee",)"
          R"("sizeBytes":7,"action":"alreadyProject","detail":null},)"
          R"({"sourceRef":{"source":"absolute","path":"/gone.wav","hash":"ab"},)"
          R"("canonicalPath":null,"destinationPath":null,"contentHash":"ab","sizeBytes":null,)"
          R"("action":"missing","detail":"No such file or directory"}],)"
          R"("copyFileCount":1,"copyBytes":1200,"missingCount":1,"deduplicatedCount":1})");
  // An empty plan still writes every key, with `items` as [] and each count as 0.
  EXPECT_EQ(to_compact(MediaCollectPlan{}),
            R"({"items":[],"copyFileCount":0,"copyBytes":0,"missingCount":0,)"
            R"("deduplicatedCount":0})");
  for (const ReadMode mode : kBothModes) {
    EXPECT_EQ(read_in<MediaCollectPlan>(mode, to_compact(plan)).value(), plan);
  }

  // The result is written as `project` then `plan`, each exactly as its own to_compact gives it,
  // so wrapping them adds no reformatting.
  CollectMediaResult result{project::new_default_project(), plan};
  const std::string written = to_compact(result);
  EXPECT_EQ(written,
            R"({"project":)" + to_compact(result.project) + R"(,"plan":)" + to_compact(plan) + "}");
  EXPECT_EQ(read_in<CollectMediaResult>(ReadMode::buffered, written).value(), result);
}

TEST(MediaReplies, ExactBytes) {
  // Both sides of a remap keep their `hash` key because each one has a hash set.
  EXPECT_EQ(to_compact(MediaRemap{{"app", "recordings/t.wav", "ab"},
                                  {"project", "recordings/t.wav", "ab"}}),
            R"({"from":{"source":"app","path":"recordings/t.wav","hash":"ab"},)"
            R"("to":{"source":"project","path":"recordings/t.wav","hash":"ab"}})");
  // matchKind is set by hand here: the second candidate's reference hash "00" differs from its
  // contentHash and is marked mismatch, and the third, whose hashes are equal, is marked hash.
  const std::vector<RelinkCandidate> candidates = {
      {{"absolute", "/old/kick.wav", std::nullopt},
       "/new/kick.wav",
       kHash,
       44,
       RelinkMatchKind::basename},
      {{"absolute", "/old/kick.wav", "00"}, "/new/kick.wav", kHash, 44, RelinkMatchKind::mismatch},
      {{"app", "k.wav", kHash}, "/x/y.wav", kHash, 44, RelinkMatchKind::hash},
  };
  EXPECT_EQ(to_compact(candidates),
            R"([{"missingRef":{"source":"absolute","path":"/old/kick.wav"},"path":"/new/kick.wav",)"
            R"("contentHash":")" +
                kHash +
                R"(","sizeBytes":44,"matchKind":"basename"},)"
                R"({"missingRef":{"source":"absolute","path":"/old/kick.wav","hash":"00"},)"
                R"("path":"/new/kick.wav","contentHash":")" +
                kHash +
                R"(","sizeBytes":44,"matchKind":"mismatch"},)"
                R"({"missingRef":{"source":"app","path":"k.wav","hash":")" +
                kHash + R"("},"path":"/x/y.wav","contentHash":")" + kHash +
                R"(","sizeBytes":44,"matchKind":"hash"}])");
  // A zero modification time is written as 0, not as null.
  EXPECT_EQ(to_compact(UnreferencedRecording{"recordings/take-1.WAV", 1024, 0}),
            R"({"path":"recordings/take-1.WAV","sizeBytes":1024,"modifiedEpochMs":0})");
  for (const ReadMode mode : kBothModes) {
    EXPECT_EQ(read_in<std::vector<RelinkCandidate>>(mode, to_compact(candidates)).value(),
              candidates);
  }
}

// One payload serves both readers, and each picks out only its own keys: the plan reader passes
// over `directory` and the search reader passes over `projectPath`. A two-element ref array reads
// with an empty hash, as does an object ref whose hash is null.
TEST(MediaArguments, BuildCollectPlanAndRelinkSearch) {
  const InvokePayload payload(
      R"({"refs": [["app", "a.wav"], {"source": "absolute", "path": "/b.wav", "hash": null}],)"
      R"( "projectPath": "/p/song.korvanel", "directory": "/search"})");
  const std::vector<AudioFileRef> refs = {{"app", "a.wav", std::nullopt},
                                          {"absolute", "/b.wav", std::nullopt}};
  const auto plan = read_build_collect_plan_args(payload.arguments());
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->project_path, "/p/song.korvanel");
  EXPECT_EQ(plan->refs, refs);
  const auto search = read_search_relink_candidates_args(payload.arguments());
  ASSERT_TRUE(search) << search.error();
  EXPECT_EQ(search->refs, refs);
  EXPECT_EQ(search->directory, "/search");

  struct Case {
    const char* arguments;
    const char* plan_error;    // of project_media_build_collect_plan
    const char* search_error;  // of project_media_search_relink_candidates
  };
  // With {"refs": 1}, the plan reader reports the missing projectPath while the search reader
  // reports the bad refs, so projectPath is read before refs. In the last case refs [] passes, and
  // each reader then stops at its own bad key.
  const Case cases[] = {
      // Each command reads its arguments in its own order and stops at the first failure.
      {R"({"refs": 1})",
       "invalid args `projectPath` for command `project_media_build_collect_plan`: command "
       "project_media_build_collect_plan missing required key projectPath",
       "invalid args `refs` for command `project_media_search_relink_candidates`: invalid type: "
       "integer `1`, expected a sequence"},
      {R"({"projectPath": "/p", "directory": "/d", "refs": {"source": "app", "path": "a"}})",
       "invalid args `refs` for command `project_media_build_collect_plan`: invalid type: map, "
       "expected a sequence",
       "invalid args `refs` for command `project_media_search_relink_candidates`: invalid type: "
       "map, expected a sequence"},
      {R"({"projectPath": "/p", "refs": [["app"]]})",
       "invalid args `refs` for command `project_media_build_collect_plan`: invalid length 1, "
       "expected struct AudioFileRef with 3 elements",
       "invalid args `refs` for command `project_media_search_relink_candidates`: invalid "
       "length 1, expected struct AudioFileRef with 3 elements"},
      {R"({"projectPath": null, "refs": [], "directory": 7})",
       "invalid args `projectPath` for command `project_media_build_collect_plan`: invalid "
       "type: null, expected a string",
       "invalid args `directory` for command `project_media_search_relink_candidates`: invalid "
       "type: integer `7`, expected a string"},
  };
  for (const Case& c : cases) {
    const InvokePayload bad(c.arguments);
    // Each error is already the full text, so it is compared directly, without argument_error.
    EXPECT_EQ(read_build_collect_plan_args(bad.arguments()).error(), c.plan_error) << c.arguments;
    EXPECT_EQ(read_search_relink_candidates_args(bad.arguments()).error(), c.search_error)
        << c.arguments;
  }
}

TEST(MediaArguments, CollectAllAndSave) {
  const project::Project document = project::new_default_project();
  const std::string project_json = to_compact(document);
  const std::string head =
      R"({"targetProjectPath": "/t/song.korvanel", "project": )" + project_json;
  // A missing sourceProjectPath and a null one both read as std::nullopt.
  for (const char* source : {"", R"(, "sourceProjectPath": null)"}) {
    const InvokePayload payload(head + source + "}");
    const auto read = read_collect_all_and_save_args(payload.arguments());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->target_project_path, "/t/song.korvanel");
    EXPECT_EQ(read->source_project_path, std::nullopt);
    EXPECT_EQ(read->project, document);
  }
  const InvokePayload saved(head + R"(, "sourceProjectPath": "/s/song.korvanel"})");
  EXPECT_EQ(read_collect_all_and_save_args(saved.arguments())->source_project_path,
            "/s/song.korvanel");

  constexpr std::string_view command = "project_media_collect_all_and_save";
  struct Case {
    std::string arguments;
    std::string key;
    const char* message;
  };
  // With {"project": {}} the missing targetProjectPath is reported rather than any fault in the
  // empty project, so the target is read first. A project given as an array is refused outright.
  const Case cases[] = {
      {head + R"(, "sourceProjectPath": 3})", "sourceProjectPath",
       "invalid type: integer `3`, expected a string"},
      {R"({"targetProjectPath": "/t", "project": [1]})", "project",
       "invalid type: sequence, expected struct Project"},
      {R"({"targetProjectPath": "/t"})", "project",
       "command project_media_collect_all_and_save missing required key project"},
      {R"({"project": {}})", "targetProjectPath",
       "command project_media_collect_all_and_save missing required key targetProjectPath"},
  };
  for (const Case& c : cases) {
    const InvokePayload payload(c.arguments);
    EXPECT_EQ(read_collect_all_and_save_args(payload.arguments()).error(),
              argument_error(command, c.key, c.message))
        << c.arguments;
  }
  // A bytes payload has no keys, so the first key asked for, targetProjectPath, fails with the
  // text about a bytes payload.
  EXPECT_EQ(read_collect_all_and_save_args(daw::json::InvokeArguments::bytes()).error(),
            argument_error(command, "targetProjectPath",
                           "command project_media_collect_all_and_save expected a value for key "
                           "targetProjectPath but the IPC call used a bytes payload"));
}

}  // namespace
}  // namespace korvanel::protocol
