/*
 * Checks the exact compact JSON that transport_snapshot_json writes: every key present in declared
 * order, enums as names, doubles always with a fraction, and the full uint64 range as digits.
 */
#include "daw/transport/transport_snapshot.h"

#include <gtest/gtest.h>

#include <limits>

namespace daw::transport {
namespace {

TEST(TransportSnapshot, DefaultIsWrittenWithEveryKeyInOrder) {
  EXPECT_EQ(
      transport_snapshot_json(TransportSnapshot{}),
      R"({"status":"stopped","positionBeats":0.0,"insertionMarker":0.0,"positionSamples":0,)"
      R"("projectRevision":0,"transportRevision":0,"snapshotRevision":0,"syncMode":"internal",)"
      R"("bpm":120.0,"loopEnabled":false,"loopStart":0.0,"loopEnd":0.0,)"
      R"("automationWriteEpoch":0,"automationWriteLockRevision":0})");
}

TEST(TransportSnapshot, WritesValuesTheirOwnWay) {
  TransportSnapshot snapshot;
  snapshot.status = TransportStatus::Paused;
  snapshot.position_beats = 2.5;
  snapshot.position_samples = 60000;
  snapshot.snapshot_revision = std::numeric_limits<std::uint64_t>::max();
  snapshot.sync_mode = TransportSyncMode::JackTransportMaster;
  // A float bpm is written in its short form, 0.1.
  snapshot.bpm = 0.1f;
  snapshot.loop_enabled = true;
  // JSON has no number for infinity, so loopEnd is expected as null.
  snapshot.loop_end = std::numeric_limits<double>::infinity();
  EXPECT_EQ(transport_snapshot_json(snapshot),
            R"({"status":"paused","positionBeats":2.5,"insertionMarker":0.0,)"
            R"("positionSamples":60000,"projectRevision":0,"transportRevision":0,)"
            R"("snapshotRevision":18446744073709551615,"syncMode":"jackTransportMaster",)"
            R"("bpm":0.1,"loopEnabled":true,"loopStart":0.0,"loopEnd":null,)"
            R"("automationWriteEpoch":0,"automationWriteLockRevision":0})");
}

}  // namespace
}  // namespace daw::transport
