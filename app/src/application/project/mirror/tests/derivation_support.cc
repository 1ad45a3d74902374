/*
 * Test helpers that commit JSON batches to a real ProjectMirror and build trackChanged JSON from
 * the records it holds. Each helper fails the running test when the mirror refuses the batch or
 * the track id is absent.
 */
#include "derivation_support.h"

#include <gtest/gtest.h>

namespace korvanel::mirror::testing {

// The batch is stamped with the mirror's current revision and a transaction id built from that
// revision.
ProjectDeltaBatch commit(ProjectMirror& mirror, const std::string& changes) {
  ProjectDeltaBatch batch =
      batch_of(changes, mirror.revision(), "tx-" + std::to_string(mirror.revision()));
  const MirrorApplyReply reply = mirror.apply_batch(batch);
  // EXPECT rather than ASSERT, so the caller still gets the batch and the test goes on after a
  // refusal.
  EXPECT_TRUE(std::holds_alternative<MirrorApplied>(reply))
      << serialize_mirror_apply_reply(reply) << "\n"
      << changes;
  return batch;
}

std::size_t track_index(const ProjectMirror& mirror, std::string_view id) {
  const auto& tracks = mirror.project()->model.tracks;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (project::track_id(tracks[i]) == id) return i;
  }
  // Records the failure but returns 0, so callers keep running against the first track.
  ADD_FAILURE() << "no track " << id;
  return 0;
}

std::string track_change_to(const ProjectMirror& mirror, std::string_view id, std::size_t index,
                            const project::Track& after, std::string_view fields) {
  // The before-image is what the mirror holds at index, so it matches by construction; index must
  // be in range.
  const project::Track& before = mirror.project()->model.tracks[index];
  const std::string place = std::to_string(index);
  return track_change(id, daw::json::to_compact(before), daw::json::to_compact(after), place, place,
                      fields);
}

std::string track_fields(const ProjectMirror& mirror, std::string_view id,
                         std::string_view fields) {
  // A no-op edit: before and after images are equal, and only the fields list differs.
  return track_edit(mirror, id, fields, [](auto&) {});
}

}  // namespace korvanel::mirror::testing
