/*
 * Tests the repair that rewrites renderContractVersion in MIDI clips of a parsed project document
 * in place, through repair_render_contract_versions, which returns how many clips it changed. Each
 * test parses a project, often built by wrapping one clip with project_with_clip, runs the repair,
 * and compares the compact writing of first_clip or of the whole root with expected text. Per the
 * tables, a present but unsupported version becomes 1 when the clip holds rendered content and is
 * dropped otherwise. Supported versions, missing keys and repeated keys are left alone. Later
 * tests check which containers are searched and that unchanged subtrees keep their old storage.
 */
#include "korvanel/project/render_contract_version.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "daw/core/json/io.h"
#include "daw/core/json/value.h"
#include "daw/core/json/writer.h"
#include "korvanel/project/midi_clip.h"

namespace korvanel::project {
namespace {

using daw::json::Document;
using daw::json::ObjectOrder;
using daw::json::Value;

// Parses with the given member order; a failed parse is recorded as a test failure together with
// its error message.
Document parse(std::string_view text, ObjectOrder order = ObjectOrder::document) {
  auto document = Document::parse(text, order);
  EXPECT_TRUE(document) << document.error();
  return std::move(document).value();
}

// Writes a value compactly, so trees can be compared as text whether or not they share storage.
std::string compact(const Value& value) {
  std::string out;
  daw::json::Writer writer(out);
  daw::json::write_value(writer, value);
  return out;
}

// A project holding one clip in an arrangement's per-track list.
std::string project_with_clip(std::string_view clip) {
  // Example: clip {"id":"c"} gives
  // {"arrangements":[{"id":"a","clipsByTrack":[{"trackId":"t","midiClips":[{"id":"c"}]}]}]}, the
  // shape first_clip walks.
  return R"({"arrangements":[{"id":"a","clipsByTrack":[{"trackId":"t","midiClips":[)" +
         std::string(clip) + "]}]}]}";
}

// Follows the object-form path that project_with_clip builds, taking item 0 at each level; find's
// results are dereferenced unchecked, so the document must have that shape.
const Value& first_clip(const Document& document) {
  return document.root()
      .find("arrangements")
      ->items()[0]
      .find("clipsByTrack")
      ->items()[0]
      .find("midiClips")
      ->items()[0];
}

// From the table, versions 1 and 2 are kept. Other values (0, 257, 2.0, 1e0, "2", -1, null, an
// object) count as unsupported. A rendered key that is present, even as "" or [] but not as null,
// decides between resetting to 1 and removing the key.
TEST(RenderContractVersionRepair, RepairTable) {
  struct Case {
    const char* clip;
    const char* repaired;  // nullptr: left as it was
  };
  const Case cases[] = {
      {R"({"id":"c","renderContractVersion":7,"code":"x"})",
       R"({"id":"c","renderContractVersion":1,"code":"x"})"},
      {R"({"id":"c","renderSnapshot":{"codeHash":"h","notesHash":"n"},"renderContractVersion":2})",
       nullptr},
      {R"({"id":"c","renderContractVersion":1})", nullptr},
      {R"({"id":"c","renderContractVersion":2})", nullptr},
      {R"({"id":"c","renderContractVersion":2.0,"renderSnapshot":{"codeHash":"h"}})",
       R"({"id":"c","renderContractVersion":1,"renderSnapshot":{"codeHash":"h"}})"},
      {R"({"id":"c","renderContractVersion":1e0,"code":""})",
       R"({"id":"c","renderContractVersion":1,"code":""})"},
      // Without anything rendered the key goes, the others keep their order.
      {R"({"id":"c","renderContractVersion":7,"name":"n"})", R"({"id":"c","name":"n"})"},
      {R"({"renderContractVersion":7,"code":null,"renderedNotes":null,"renderedCcLanes":null,)"
       R"("renderSnapshot":null})",
       R"({"code":null,"renderedNotes":null,"renderedCcLanes":null,"renderSnapshot":null})"},
      {R"({"id":"c","renderContractVersion":null})", R"({"id":"c"})"},
      {R"({"id":"c","renderContractVersion":0})", R"({"id":"c"})"},
      // Past 8 bits a version is unsupported, whatever its low byte.
      {R"({"id":"c","renderContractVersion":257})", R"({"id":"c"})"},
      {R"({"renderContractVersion":258,"code":"x"})", R"({"renderContractVersion":1,"code":"x"})"},
      {R"({"id":"c","renderContractVersion":null,"code":"x"})",
       R"({"id":"c","renderContractVersion":1,"code":"x"})"},
      // An empty rendered list is present and not null.
      {R"({"id":"c","renderContractVersion":"2","renderedNotes":[]})",
       R"({"id":"c","renderContractVersion":1,"renderedNotes":[]})"},
      {R"({"id":"c","renderedCcLanes":[],"renderContractVersion":-1})",
       R"({"id":"c","renderedCcLanes":[],"renderContractVersion":1})"},
      {R"({"id":"c","renderContractVersion":3,"code":null,"renderedNotes":[1]})",
       R"({"id":"c","renderContractVersion":1,"code":null,"renderedNotes":[1]})"},
      {R"({"id":"c","renderContractVersion":{"v":1},"renderSnapshot":[]})",
       R"({"id":"c","renderContractVersion":1,"renderSnapshot":[]})"},
      // A missing version is not this repair's business, rendered content or not.
      {R"({"id":"c","code":"x"})", nullptr},
      // Keys in another letter case are not the clip's keys.
      {R"({"id":"c","RenderContractVersion":7,"Code":"x"})", nullptr},
      {R"({"id":"c","renderContractVersion":7,"Code":"x"})", R"({"id":"c","Code":"x"})"},
  };
  for (const Case& c : cases) {
    // Each clip is repaired under both member orders, since the repair must give the same result
    // however members are ordered.
    for (const ObjectOrder order : {ObjectOrder::document, ObjectOrder::sorted_unique}) {
      Document document = parse(project_with_clip(c.clip), order);
      const std::string before = compact(first_clip(document));
      // The count is per changed clip, so one wrapped clip yields 0 or 1.
      const std::size_t changed = repair_render_contract_versions(document);
      EXPECT_EQ(changed, c.repaired == nullptr ? 0u : 1u) << c.clip;
      if (c.repaired == nullptr) {
        // An unrepaired clip must write exactly as before, so a kept 2 stays 2 and no member
        // moves.
        EXPECT_EQ(compact(first_clip(document)), before) << c.clip;
      } else if (order == ObjectOrder::document) {
        EXPECT_EQ(compact(first_clip(document)), c.repaired) << c.clip;
      } else {
        // Under sorted_unique the parsed members are reordered, so a repaired clip is compared
        // with the expected text parsed in that same order rather than with the literal.
        EXPECT_EQ(compact(first_clip(document)),
                  compact(parse(c.repaired, ObjectOrder::sorted_unique).root()))
            << c.clip;
      }
    }
  }
}

// Both pairs repeat the key, one with equal and one with differing values; the repair leaves such
// clips untouched, and the MidiClip reader is what rejects them.
TEST(RenderContractVersionRepair, RepeatedVersionIsLeftForTheReader) {
  for (const char* versions : {R"("renderContractVersion":7,"renderContractVersion":7)",
                               R"("renderContractVersion":1,"renderContractVersion":9)"}) {
    // Uses the default document order, which keeps both copies of the key so the reader's
    // duplicate check can see them.
    Document document = parse(project_with_clip(
        std::string(R"({"id":"c","startBeat":0,"lengthBeats":4,"notes":[],)") + versions + "}"));
    const std::string before = compact(document.root());
    EXPECT_EQ(repair_render_contract_versions(document), 0u) << versions;
    EXPECT_EQ(compact(document.root()), before);
    EXPECT_EQ(daw::json::read_buffered<MidiClip>(first_clip(document)).error(),
              "duplicate field `renderContractVersion`");
  }
}

// After repair the MidiClip reader accepts every case, and its optional render_contract_version
// shows the outcome: 1 where rendered content was present, empty where the key was removed, and 2
// kept only for the integer literal.
TEST(RenderContractVersionRepair, RepairedClipsReadWithTheirVersion) {
  struct Case {
    const char* extra;
    std::optional<std::uint8_t> version;
  };
  const Case cases[] = {
      {R"("renderContractVersion":7,"code":"x")", 1},
      {R"("renderContractVersion":7)", std::nullopt},
      {R"("renderContractVersion":2.0,"renderSnapshot":{"codeHash":"h","notesHash":"n"})", 1},
      {R"("renderContractVersion":2,"renderSnapshot":{"codeHash":"h","notesHash":"n"})", 2},
      {R"("renderContractVersion":7,"code":null,"renderedNotes":null,"renderedCcLanes":null,)"
       R"("renderSnapshot":null)",
       std::nullopt},
  };
  for (const Case& c : cases) {
    Document document = parse(project_with_clip(
        std::string(R"({"id":"c","startBeat":0,"lengthBeats":4,"notes":[],)") + c.extra + "}"));
    // The returned count is ignored here; only the resulting clip is checked.
    repair_render_contract_versions(document);
    const auto clip = daw::json::read_buffered<MidiClip>(first_clip(document));
    ASSERT_TRUE(clip) << clip.error();
    EXPECT_EQ(clip->render_contract_version, c.version) << c.extra;
  }
}

// Array-form clips are matched by position: the version sits at index 8. The cases show indexes 5,
// 7 and 10 counting as rendered content, while an array at index 9 alone does not.
TEST(RenderContractVersionRepair, ArrayForms) {
  struct Case {
    const char* clip;
    const char* repaired;  // nullptr: left as it was
  };
  // A null version with nothing rendered already looks the way removal would leave it, so it
  // counts as unchanged; arrays that end before index 8 have no version to repair.
  const Case cases[] = {
      {R"(["c",0,4,[],null,"x",null,null,7])", R"(["c",0,4,[],null,"x",null,null,1])"},
      // A version that goes becomes null so that the fields after it keep their places.
      {R"(["c",0,4,[],null,null,null,null,7,[],null])",
       R"(["c",0,4,[],null,null,null,null,null,[],null])"},
      {R"(["c",0,4,[],null,null,null,null,null,[],[]])",
       R"(["c",0,4,[],null,null,null,null,1,[],[]])"},
      {R"(["c",0,4,[],null,null,null,["h","n"],2.0])",
       R"(["c",0,4,[],null,null,null,["h","n"],1])"},
      {R"(["c",0,4,[],null,null,[],null,2])", nullptr},
      {R"(["c",0,4,[],null,null,null,null,null])", nullptr},
      {R"(["c",0,4,[],null,"x"])", nullptr},
      {R"(["c",0,4,[]])", nullptr},
  };
  // Each array clip sits inside an object-form project, so first_clip still reaches it.
  for (const Case& c : cases) {
    Document document = parse(project_with_clip(c.clip));
    const std::string before = compact(first_clip(document));
    EXPECT_EQ(repair_render_contract_versions(document), c.repaired == nullptr ? 0u : 1u) << c.clip;
    EXPECT_EQ(compact(first_clip(document)), c.repaired == nullptr ? before : c.repaired) << c.clip;
  }

  // Arrangements and per-track entries given as arrays are followed by position.
  Document document = parse(
      R"({"arrangements":[["a","A","main",[["t",[{"id":"c","renderContractVersion":9}]]]]]})");
  // Here the arrangement's per-track list is at index 3 and each entry's clips at index 1; the
  // object-form clip inside loses its version 9 because it has nothing rendered.
  EXPECT_EQ(repair_render_contract_versions(document), 1u);
  EXPECT_EQ(compact(document.root()),
            R"({"arrangements":[["a","A","main",[["t",[{"id":"c"}]]]]]})");
}

// Only track clips and arrangement midiClips are searched: old, fix and fix2 change, for a count
// of 3. The audioClips, top-level midiClips and automation clips keep version 5, and keep stays
// because 2 is supported.
TEST(RenderContractVersionRepair, EveryPlaceThatHoldsClips) {
  Document document = parse(R"({
    "tracks": [
      {"id": "t1", "clips": [{"id": "old", "renderContractVersion": 5, "code": "x"}]},
      {"id": "t2"},
      ["midi", "t3"]
    ],
    "arrangements": [
      {"id": "a1", "clipsByTrack": [
        {"trackId": "t1", "midiClips": [{"id": "keep", "renderContractVersion": 2},
                                        {"id": "fix", "renderContractVersion": 5}],
         "audioClips": [{"id": "audio", "renderContractVersion": 5}]},
        {"trackId": "t2", "midiClips": [{"id": "fix2", "renderContractVersion": 0,
                                         "renderedNotes": []}]}
      ]},
      {"id": "a2", "clipsByTrack": []}
    ],
    "midiClips": [{"id": "stray", "renderContractVersion": 5}],
    "automation": {"clips": [{"renderContractVersion": 5}]}
  })");
  // fix2 shows version 0 with an empty renderedNotes list becoming 1 rather than being removed,
  // while t2 without clips and the array-form track t3 are passed over.
  EXPECT_EQ(repair_render_contract_versions(document), 3u);
  EXPECT_EQ(compact(document.root()),
            R"({"tracks":[{"id":"t1","clips":[{"id":"old","renderContractVersion":1,"code":"x"}]},)"
            R"({"id":"t2"},["midi","t3"]],)"
            R"("arrangements":[{"id":"a1","clipsByTrack":[{"trackId":"t1","midiClips":[)"
            R"({"id":"keep","renderContractVersion":2},{"id":"fix"}],)"
            R"("audioClips":[{"id":"audio","renderContractVersion":5}]},)"
            R"({"trackId":"t2","midiClips":[{"id":"fix2","renderContractVersion":1,)"
            R"("renderedNotes":[]}]}]},)"
            R"({"id":"a2","clipsByTrack":[]}],)"
            R"("midiClips":[{"id":"stray","renderContractVersion":5}],)"
            R"("automation":{"clips":[{"renderContractVersion":5}]}})");
}

// Wrong types at any level, from a null root to non-array lists and non-object clips, are skipped
// without error and without changes.
TEST(RenderContractVersionRepair, OddShapesAreLeftAlone) {
  const char* texts[] = {
      "null",
      "[]",
      R"({"arrangements":{"a":1},"tracks":7})",
      R"({"arrangements":[null,1,"a",{"clipsByTrack":{}},)"
      R"({"clipsByTrack":[null,[],{"midiClips":3}]}]})",
      R"({"arrangements":[{"clipsByTrack":[{"midiClips":[null,4,"c",[],{}]}]}],)"
      R"("tracks":[{"clips":{}}]})",
  };
  for (const char* text : texts) {
    Document document = parse(text);
    // A copy of the root, kept to confirm the repair does not replace the root with a value of
    // another kind.
    const Value root = document.root();
    EXPECT_EQ(repair_render_contract_versions(document), 0u) << text;
    // Compared with a fresh parse, so the check does not depend on the test text being spelled
    // exactly as the writer would write it.
    EXPECT_EQ(compact(document.root()), compact(parse(text).root())) << text;
    EXPECT_EQ(document.root().kind(), root.kind());
  }
}

// Checks that rebuilding follows only the path to the change. The data() pointers of member and
// item storage stay equal for untouched subtrees and differ for the root, the arrangements list
// and the changed clip's midiClips list.
TEST(RenderContractVersionRepair, OnlyThePathToAChangedClipIsRebuilt) {
  Document document = parse(R"({
    "id": "p",
    "tracks": [{"id": "t1", "clips": [{"id": "old", "renderContractVersion": 1}]}],
    "arrangements": [
      {"id": "a1", "clipsByTrack": [{"trackId": "t1", "midiClips": [{"id": "same"}]}]},
      {"id": "a2", "clipsByTrack": [
        {"trackId": "t1", "midiClips": [{"id": "x", "notes": [1, 2]},
                                        {"id": "fix", "renderContractVersion": 9}]},
        {"trackId": "t2", "midiClips": [{"id": "y"}]}
      ]}
    ]
  })");
  // The old root is copied and references into it are taken before the repair, so its storage can
  // be compared and still read afterwards.
  const Value old_root = document.root();
  const Value& old_tracks = *old_root.find("tracks");
  const Value& old_arrangements = *old_root.find("arrangements");
  const Value& old_a2 = old_arrangements.items()[1];
  const Value& old_entry = old_a2.find("clipsByTrack")->items()[0];

  EXPECT_EQ(repair_render_contract_versions(document), 1u);
  const Value& root = document.root();
  EXPECT_NE(root.members().data(), old_root.members().data());
  // Untouched subtrees are the old ones.
  EXPECT_EQ(root.find("tracks")->items().data(), old_tracks.items().data());
  const Value& arrangements = *root.find("arrangements");
  EXPECT_NE(arrangements.items().data(), old_arrangements.items().data());
  // Arrangement a1 holds no change, so its members keep the old storage even though the
  // arrangements list around it is new.
  EXPECT_EQ(arrangements.items()[0].members().data(), old_arrangements.items()[0].members().data());
  const Value& entries = *arrangements.items()[1].find("clipsByTrack");
  EXPECT_EQ(entries.items()[1].members().data(),
            old_a2.find("clipsByTrack")->items()[1].members().data());
  const Value& clips = *entries.items()[0].find("midiClips");
  const Value& old_clips = *old_entry.find("midiClips");
  EXPECT_NE(clips.items().data(), old_clips.items().data());
  // Within the rebuilt clip list, the unchanged clip x keeps its old member storage.
  EXPECT_EQ(clips.items()[0].members().data(), old_clips.items()[0].members().data());
  EXPECT_EQ(compact(clips.items()[1]), R"({"id":"fix"})");
  // The old tree is still intact: it lives in the same arena.
  EXPECT_EQ(compact(old_clips.items()[1]), R"({"id":"fix","renderContractVersion":9})");
}

// With nothing to fix, the root keeps its storage. A second repair pass over a repaired document
// changes nothing, so repeating the repair is harmless.
TEST(RenderContractVersionRepair, NothingToRepairKeepsTheRoot) {
  Document document = parse(project_with_clip(R"({"id":"c","renderContractVersion":2})"));
  const Value old_root = document.root();
  EXPECT_EQ(repair_render_contract_versions(document), 0u);
  EXPECT_EQ(document.root().members().data(), old_root.members().data());
  // A second pass over a repaired document finds nothing.
  Document repaired = parse(project_with_clip(R"({"id":"c","renderContractVersion":7})"));
  EXPECT_EQ(repair_render_contract_versions(repaired), 1u);
  // The repaired root is copied so the second pass can be shown to keep its storage.
  const Value once = repaired.root();
  EXPECT_EQ(repair_render_contract_versions(repaired), 0u);
  EXPECT_EQ(repaired.root().members().data(), once.members().data());
}

// Among the values tried, only 1 and 2 are supported; 0, 3 and 255 are not.
TEST(RenderContractVersionRepair, SupportedVersions) {
  EXPECT_FALSE(is_supported_render_contract_version(0));
  EXPECT_TRUE(is_supported_render_contract_version(1));
  EXPECT_TRUE(is_supported_render_contract_version(2));
  EXPECT_FALSE(is_supported_render_contract_version(3));
  EXPECT_FALSE(is_supported_render_contract_version(255));
}

}  // namespace
}  // namespace korvanel::project
