/*
 * Tests build_media_collect_plan, which turns audio file references into per-reference items plus
 * totals, and validate_media_collect_plan, which turns a plan into a job of copies and reference
 * mappings or an error text. Each item carries an action, canonical source path, content hash,
 * size, destination under the target's audio folder, and detail text. The tests also cover
 * same_path_text, is_plain_relative_path and collect_unique_audio_file_refs. The fixture creates
 * song/audio and app-audio; the factory folder is only named.
 */
#include "korvanel/audio/media/media_collect_plan.h"

#include <gtest/gtest.h>

#include "daw/core/json/io.h"
#include "media_collect_support.h"
#include "scratch_dir.h"

namespace korvanel::audio::media {
namespace {

using testing::hex_of;
using testing::ref;
using Action = MediaCollectAction;

class MediaCollectPlanTest : public ::testing::Test {
 protected:
  MediaCollectPlanTest() {
    folders_.project_file = dir_ / "song/song.korvanel";
    folders_.app_audio_dir = dir_ / "app-audio";
    folders_.factory_audio_dir = dir_ / "factory-audio";
    std::filesystem::create_directories(dir_ / "song/audio");
    std::filesystem::create_directories(dir_ / "app-audio");
  }

  // std::filesystem::canonical needs the path to exist and resolves links and dot parts, so
  // expectations match the plan's canonical_path form.
  std::string canonical(std::string_view relative) const {
    return std::filesystem::canonical(dir_ / relative).string();
  }

  korvanel::testing::ScratchDir dir_{"collect-plan"};
  project::AudioFolders folders_;
};

TEST_F(MediaCollectPlanTest, EmptyReferenceListGivesAnEmptyPlan) {
  const MediaCollectPlan plan = build_media_collect_plan({}, folders_, folders_.project_file);
  EXPECT_EQ(plan, MediaCollectPlan{});
  // An empty plan serializes with camelCase keys and every total at zero.
  EXPECT_EQ(
      daw::json::to_compact(plan),
      R"({"items":[],"copyFileCount":0,"copyBytes":0,"missingCount":0,"deduplicatedCount":0})");
}

TEST_F(MediaCollectPlanTest, EachSourceKindInOnePlan) {
  dir_.write("app-audio/loops/drums.wav", "DRUMS");
  dir_.write("elsewhere/drums copy.wav", "DRUMS");    // same bytes as the app file
  dir_.write("song/audio/vocal.wav", "VOCAL");        // already in the project
  dir_.write("song/audio/drums-again.wav", "DRUMS");  // project file, content seen
  dir_.write("elsewhere/a/take.wav", "TAKE-A");
  dir_.write("elsewhere/b/take.wav", "TAKE-B");  // same name, other content
  dir_.write("elsewhere/noext", "BARE");
  const std::string drums = hex_of("DRUMS");
  const std::string other_hash(64, 'a');

  const std::vector<project::AudioFileRef> refs = {
      ref("app", "loops/drums.wav"),
      ref("absolute", (dir_ / "elsewhere/drums copy.wav").string()),
      ref("project", "vocal.wav"),
      ref("project", "drums-again.wav"),
      ref("factory", "kits/kick.wav", other_hash),  // missing, still skipped
      ref("app", "loops/drums.wav", other_hash),    // repeated: no trace
      ref("app", "gone.wav", other_hash),
      ref("absolute", (dir_ / "elsewhere/a/take.wav").string()),
      ref("absolute", (dir_ / "elsewhere/b/take.wav").string()),
      ref("absolute", (dir_ / "elsewhere/noext").string()),
      ref("project", "../../etc/passwd"),  // refused by the resolver
  };
  const MediaCollectPlan plan = build_media_collect_plan(refs, folders_, folders_.project_file);
  // There are 11 references but 10 items, because the repeated app:loops/drums.wav (same source
  // and path, other hash) leaves no item.
  ASSERT_EQ(plan.items.size(), 10u);

  const auto& items = plan.items;
  EXPECT_EQ(items[0].action, Action::copy);
  EXPECT_EQ(items[0].destination_path, "media/" + drums.substr(0, 12) + "-drums.wav");
  EXPECT_EQ(items[0].canonical_path, canonical("app-audio/loops/drums.wav"));
  EXPECT_EQ(items[0].content_hash, drums);
  EXPECT_EQ(items[0].size_bytes, 5u);
  EXPECT_EQ(items[0].detail, std::nullopt);

  // The absolute copy has the first item's bytes, so it reuses that destination, and its detail
  // names the first source as "source:path".
  EXPECT_EQ(items[1].action, Action::deduplicate);
  EXPECT_EQ(items[1].destination_path, items[0].destination_path);
  EXPECT_EQ(items[1].detail, "same content as app:loops/drums.wav");

  EXPECT_EQ(items[2].action, Action::already_project);
  EXPECT_EQ(items[2].destination_path, "vocal.wav");
  EXPECT_EQ(items[2].detail, std::nullopt);

  // A project file whose content was already seen still counts as already_project, not
  // deduplicate. Its detail notes the match, but deduplicated_count stays 1.
  EXPECT_EQ(items[3].action, Action::already_project);
  EXPECT_EQ(items[3].destination_path, "drums-again.wav");
  EXPECT_EQ(items[3].detail, "same content as app:loops/drums.wav");

  // A factory reference keeps its given hash and gets no canonical path. It is not counted as
  // missing.
  EXPECT_EQ(items[4].action, Action::skip_factory);
  EXPECT_EQ(items[4].content_hash, other_hash);
  EXPECT_EQ(items[4].canonical_path, std::nullopt);
  EXPECT_EQ(items[4].detail, "factory media is supplied by the application");

  EXPECT_EQ(items[5].action, Action::missing);
  EXPECT_EQ(items[5].content_hash, other_hash);
  EXPECT_EQ(items[5].canonical_path, std::nullopt);
  EXPECT_EQ(items[5].detail,
            "audio file not found in app dir: " + (dir_ / "app-audio/gone.wav").string());

  EXPECT_EQ(items[6].action, Action::copy);
  EXPECT_EQ(items[7].action, Action::copy);
  EXPECT_EQ(items[6].destination_path, "media/" + hex_of("TAKE-A").substr(0, 12) + "-take.wav");
  EXPECT_EQ(items[7].destination_path, "media/" + hex_of("TAKE-B").substr(0, 12) + "-take.wav");
  EXPECT_EQ(items[8].destination_path, "media/" + hex_of("BARE").substr(0, 12) + "-noext");

  // The refused "../../etc/passwd" has no destination; together with gone.wav it makes
  // missing_count 2.
  EXPECT_EQ(items[9].action, Action::missing);
  EXPECT_EQ(items[9].destination_path, std::nullopt);

  // The four copies are drums (5 bytes), TAKE-A (6), TAKE-B (6) and BARE (4), 21 bytes in all;
  // deduplicated and already_project items add nothing.
  EXPECT_EQ(plan.copy_file_count, 4u);
  EXPECT_EQ(plan.copy_bytes, 5u + 6u + 6u + 4u);
  EXPECT_EQ(plan.missing_count, 2u);
  EXPECT_EQ(plan.deduplicated_count, 1u);
}

// When the target is another project, project references stop being already_project. y.wav matches
// x.wav's bytes and is deduplicated, yet keeps its own "sub/y.wav" destination; z.wav is copied to
// "z.wav" rather than into media/.
TEST_F(MediaCollectPlanTest, ProjectReferencesAreCopiedWhenTheTargetIsAnotherProject) {
  dir_.write("app-audio/x.wav", "SAME");
  dir_.write("song/audio/sub/y.wav", "SAME");
  dir_.write("song/audio/z.wav", "ZED");
  const MediaCollectPlan plan = build_media_collect_plan(
      {ref("app", "x.wav"), ref("project", "sub/y.wav"), ref("project", "z.wav")}, folders_,
      dir_ / "other/other.korvanel");
  ASSERT_EQ(plan.items.size(), 3u);
  EXPECT_EQ(plan.items[1].action, Action::deduplicate);
  EXPECT_EQ(plan.items[1].destination_path, "sub/y.wav");
  EXPECT_EQ(plan.items[2].action, Action::copy);
  EXPECT_EQ(plan.items[2].destination_path, "z.wav");
}

TEST_F(MediaCollectPlanTest, TargetComparisonIgnoresSeparatorStyle) {
  dir_.write("song/audio/v.wav", "V");
  // The doubled separator still matches the current project file, so v.wav stays already_project.
  const std::string target = (dir_ / "song").string() + "//song.korvanel";
  const MediaCollectPlan plan =
      build_media_collect_plan({ref("project", "v.wav")}, folders_, std::filesystem::path(target));
  EXPECT_EQ(plan.items.at(0).action, Action::already_project);

  struct Case {
    std::string_view a, b;
    bool same;
  };
  // Trailing and repeated separators are ignored and '\' equals '/', but a leading slash and
  // letter case both matter; two empty strings compare equal.
  for (const Case& c :
       {Case{"/a/b/", "/a//b", true}, Case{"a\\b", "a/b", true}, Case{"/a/b", "a/b", false},
        Case{"a/B", "a/b", false}, Case{"", "", true}}) {
    EXPECT_EQ(same_path_text(c.a, c.b), c.same) << c.a << " | " << c.b;
  }
}

TEST_F(MediaCollectPlanTest, UnsavedProjectAndUnreadableFilesAreMissing) {
  dir_.write("app-audio/folder.wav/inner", "x");  // a folder cannot be hashed
  project::AudioFolders unsaved = folders_;
  unsaved.project_file.reset();
  // With no project file and no target, the project reference is missing. The folder named
  // folder.wav resolves to a canonical path but cannot be read, and the unknown "cloud" source is
  // refused, so all three count as missing.
  const MediaCollectPlan plan = build_media_collect_plan(
      {ref("project", "a.wav"), ref("app", "folder.wav"), ref("cloud", "x.wav")}, unsaved,
      std::nullopt);
  ASSERT_EQ(plan.items.size(), 3u);
  EXPECT_EQ(plan.items[0].detail, "project not saved yet");
  EXPECT_EQ(plan.items[1].action, Action::missing);
  EXPECT_EQ(plan.items[1].canonical_path, canonical("app-audio/folder.wav"));
  // The text after "read <path>: " comes from the system, so only the prefix is compared.
  EXPECT_TRUE(plan.items[1].detail->starts_with("read " + canonical("app-audio/folder.wav") + ": "))
      << *plan.items[1].detail;
  EXPECT_EQ(plan.items[2].detail, "unknown AudioFileRef.source: cloud");
  EXPECT_EQ(plan.missing_count, 3u);
}

TEST_F(MediaCollectPlanTest, FileNamesThatCannotBeDestinationsAreReplacedOrRefused) {
  dir_.write("elsewhere/bad\xff.wav", "BAD");
  // A legal file name here that would climb out of "audio" where '\' separates.
  dir_.write("elsewhere/x\\..\\..\\evil.wav", "EVIL");
  const MediaCollectPlan plan =
      build_media_collect_plan({ref("absolute", (dir_ / "elsewhere/bad\xff.wav").string()),
                                ref("absolute", (dir_ / "elsewhere/x\\..\\..\\evil.wav").string())},
                               folders_, folders_.project_file);
  ASSERT_EQ(plan.items.size(), 2u);
  // The name containing the 0xFF byte is replaced by "media.bin" after the hash prefix.
  EXPECT_EQ(plan.items[0].destination_path, "media/" + hex_of("BAD").substr(0, 12) + "-media.bin");
  // A name with '\' is refused as a destination, since the validation treats '\' as a separator;
  // only one copy is counted.
  EXPECT_EQ(plan.items[1].action, Action::missing);
  EXPECT_TRUE(plan.items[1].detail->starts_with("unsafe destination path: media/"));
  EXPECT_EQ(plan.copy_file_count, 1u);
}

TEST(MediaCollectValidation, TextsOfInvalidPlans) {
  MediaCollectItem copy;
  copy.source_ref = ref("app", "a.wav");
  copy.canonical_path = "/x/a.wav";
  copy.destination_path = "media/0123-a.wav";
  copy.content_hash = std::string(64, '0');
  copy.action = MediaCollectAction::copy;

  struct Case {
    std::function<void(MediaCollectPlan&)> change;
    std::string error;
  };
  // Each case breaks one thing in an otherwise valid one-item plan and expects the exact error
  // text; the drive-relative "C:evil.wav" is refused like an absolute path.
  const std::vector<Case> cases = {
      {[](MediaCollectPlan& p) { p.missing_count = 2; },
       "collect aborted: 2 media file(s) are missing"},
      {[](MediaCollectPlan& p) { p.items[0].canonical_path.reset(); },
       "copy item has no source path"},
      {[](MediaCollectPlan& p) { p.items[0].destination_path.reset(); },
       "copy item has no destination path"},
      {[](MediaCollectPlan& p) { p.items[0].content_hash.reset(); },
       "copy item has no content hash"},
      {[](MediaCollectPlan& p) {
         // A deduplicate item is a mapping, so losing its destination gives the mapping error
         // rather than the copy error.
         p.items[0].action = MediaCollectAction::deduplicate;
         p.items[0].destination_path.reset();
       },
       "mapped item has no destination"},
      {[](MediaCollectPlan& p) { p.items[0].destination_path = "../../evil.wav"; },
       "unsafe destination path: ../../evil.wav"},
      {[](MediaCollectPlan& p) { p.items[0].destination_path = "/etc/evil.wav"; },
       "unsafe destination path: /etc/evil.wav"},
      {[](MediaCollectPlan& p) { p.items[0].destination_path = "C:evil.wav"; },
       "unsafe destination path: C:evil.wav"},
  };
  for (const Case& c : cases) {
    MediaCollectPlan plan;
    plan.items = {copy};
    c.change(plan);
    const auto job = validate_media_collect_plan(plan);
    ASSERT_FALSE(job) << c.error;
    EXPECT_EQ(job.error(), c.error);
  }

  MediaCollectPlan plan;
  plan.items = {copy};
  const auto job = validate_media_collect_plan(plan);
  ASSERT_TRUE(job) << job.error();
  ASSERT_EQ(job->copies.size(), 1u);
  EXPECT_EQ(job->copies[0].destination, "media/0123-a.wav");
  ASSERT_EQ(job->mappings.size(), 1u);
  // The unchanged valid item yields one copy and one mapping to a project reference at the
  // destination path carrying the content hash.
  EXPECT_EQ(job->mappings[0].to, ref("project", "media/0123-a.wav", std::string(64, '0')));
}

TEST(MediaCollectValidation, PlainRelativePaths) {
  struct Case {
    std::string_view path;
    bool plain;
  };
  // A plain path is non-empty and not just "." or the NUL-split string. It has no ".." part with
  // either separator, no root, share or drive prefix; inner "./" and "//" are accepted.
  for (const Case& c :
       {Case{"media/a.wav", true}, Case{"a.wav", true}, Case{"./a/./b", true}, Case{"a//b", true},
        Case{"", false}, Case{".", false}, Case{"a/../b", false}, Case{"a\\..\\b", false},
        Case{"/a", false}, Case{"\\\\server\\share", false}, Case{"c:/a", false},
        Case{std::string_view("a\0b", 3), false}}) {
    EXPECT_EQ(is_plain_relative_path(c.path), c.plain) << c.path;
  }
}

TEST(CollectUniqueRefs, FirstOccurrenceOfEachSourceAndPathWithItsHash) {
  project::Project document = testing::project_with_refs(
      {ref("app", "a.wav", "h1"), ref("project", "a.wav"), ref("app", "a.wav", "h2")});
  // Copying the whole arrangement adds no references. Per source and path, the first hash ("h1")
  // wins, and project:a.wav is kept because its source differs.
  document.model.arrangements.push_back(document.model.arrangements.at(0));
  EXPECT_EQ(collect_unique_audio_file_refs(document),
            (std::vector{ref("app", "a.wav", "h1"), ref("project", "a.wav")}));
}

}  // namespace
}  // namespace korvanel::audio::media
