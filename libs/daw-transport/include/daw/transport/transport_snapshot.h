/*
 * Declares the transport snapshot record and its JSON mapping. The json_enum functions give the
 * wire names for status and sync mode, and json_record pairs each field with its camelCase key.
 * The serializer writes keys in that listed order.
 */
#pragma once

// The transport as the page sees it: published by the engine after every change and answered
// before the first one. Every key is always written, in declared order.

#include <cstdint>
#include <string>

#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"
#include "daw/transport/transport_state.h"

namespace daw::transport {

// Names follow the enumerators' order 0 to 2, and the snapshot tests rely on that pairing.
constexpr auto json_enum(TransportStatus*) {
  return daw::json::enumeration<TransportStatus>({"stopped", "playing", "paused"});
}

enum class TransportSyncMode : std::uint8_t {
  Internal = 0,
  MtcSlave = 1,
  LtcSlave = 2,
  MidiClockSlave = 3,
  AbletonLinkPeer = 4,
  JackTransportSlave = 5,
  JackTransportMaster = 6,
};

// Seven names for the seven enumerators, in value order 0 to 6.
constexpr auto json_enum(TransportSyncMode*) {
  return daw::json::enumeration<TransportSyncMode>({"internal", "mtcSlave", "ltcSlave",
                                                    "midiClockSlave", "abletonLinkPeer",
                                                    "jackTransportSlave", "jackTransportMaster"});
}

// Default values produce the exact text the default-snapshot test expects.
struct TransportSnapshot {
  TransportStatus status = TransportStatus::Stopped;
  double position_beats = 0.0;
  double insertion_marker = 0.0;
  std::uint64_t position_samples = 0;
  std::uint64_t project_revision = 0;
  std::uint64_t transport_revision = 0;
  std::uint64_t snapshot_revision = 0;
  TransportSyncMode sync_mode = TransportSyncMode::Internal;
  // Stored as float; the tests expect 0.1f to be written as 0.1, not as its wider double
  // expansion.
  float bpm = 120.0f;
  bool loop_enabled = false;
  double loop_start = 0.0;
  double loop_end = 0.0;
  std::uint64_t automation_write_epoch = 0;
  std::uint64_t automation_write_lock_revision = 0;

  // Defaulted equality compares every field in declaration order.
  bool operator==(const TransportSnapshot&) const = default;
};

// Reordering these fields changes the order of keys in the written JSON.
constexpr auto json_record(TransportSnapshot*) {
  using daw::json::field;
  using S = TransportSnapshot;
  return daw::json::record<S>(
      "TransportSnapshot", field("status", &S::status), field("positionBeats", &S::position_beats),
      field("insertionMarker", &S::insertion_marker),
      field("positionSamples", &S::position_samples),
      field("projectRevision", &S::project_revision),
      field("transportRevision", &S::transport_revision),
      field("snapshotRevision", &S::snapshot_revision), field("syncMode", &S::sync_mode),
      field("bpm", &S::bpm), field("loopEnabled", &S::loop_enabled),
      field("loopStart", &S::loop_start), field("loopEnd", &S::loop_end),
      field("automationWriteEpoch", &S::automation_write_epoch),
      field("automationWriteLockRevision", &S::automation_write_lock_revision));
}

// The compact JSON text of the snapshot (event payload and command reply alike).
std::string transport_snapshot_json(const TransportSnapshot& snapshot);

}  // namespace daw::transport
