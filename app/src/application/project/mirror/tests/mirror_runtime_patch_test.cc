// The record the engine includes: it must stand on the project model alone.
#include "korvanel/mirror/mirror_runtime_patch.h"

#include <gtest/gtest.h>

#include <string_view>

namespace korvanel::mirror {
namespace {

namespace rp = runtime_patch;

// Checks the position of each alternative in the MirrorRuntimePatch variant and the rejection text
// for each one; NoChange has none.
TEST(MirrorRuntimePatchRecord, VariantOrderAndRejectionTexts) {
  // An empty shared project record, enough to build the alternatives that hold one.
  const project::SharedRecord<project::Project> shared;
  struct Case {
    MirrorRuntimePatch patch;
    std::size_t index;
    std::string_view rejection;
  } cases[] = {
      {rp::NoChange{}, 0, ""},
      {rp::RuntimeCompile{}, 1, "project mirror runtime compile was rejected"},
      {rp::MidiPatch{{}, shared}, 2, "project mirror MIDI patch was rejected"},
      {rp::AutomationPatch{{}, shared}, 3, "project mirror automation patch was rejected"},
      {rp::InputProjection{shared}, 4, "project mirror input projection patch was rejected"},
  };
  for (const Case& c : cases) {
    // index() is the alternative's position, so reordering the variant's alternatives fails here.
    EXPECT_EQ(c.patch.index(), c.index);
    EXPECT_EQ(mirror_patch_rejection(c.patch), c.rejection) << c.index;
  }
  // One record under both names.
  const MidiClipPatchItem item{"B", "m2", "A", false};
  const MidiClipTarget& target = item;
  // The item's third initializer reads back through the target as previous_track_id.
  EXPECT_EQ(target.previous_track_id, "A");
}

}  // namespace
}  // namespace korvanel::mirror
