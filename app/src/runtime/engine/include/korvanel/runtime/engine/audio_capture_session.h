#pragma once

// The engine thread's recording bookkeeping: capture workers per armed audio track, the takes
// they finish, the writer threads that store them as WAV files and the written takes waiting
// to be committed as clips. The engine thread owns it; recording fills in the workers and
// writers. Until then no worker ever starts, so every step below finds nothing to do.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "korvanel/interface/commands/clip_analysis_records.h"
#include "korvanel/interface/commands/event_payloads.h"

namespace korvanel::runtime {

// Where a recording starts and what it keeps.
struct RecordingParameters {
  bool waiting = false;  // for the punch in (or the pre-roll's end)
  double start_beat = 0.0;
  bool with_punch_out = false;
  double punch_out_beat = 0.0;
  bool split_loop_takes = false;
  double loop_start = 0.0;
  double loop_end = 0.0;
};

class AudioCaptureSession {
 public:
  // Whether capture workers are running.
  bool capturing() const { return false; }

  RecordingParameters& parameters() { return parameters_; }
  const RecordingParameters& parameters() const { return parameters_; }

  // Stops the workers and queues their takes for writing.
  void stop_and_finalize_takes() {}

  // Progress records the workers sent since the last call, without blocking.
  std::vector<interface::commands::RecordingCaptureProgress> receive_progress() { return {}; }

  // Collects finished writers' takes and hands queued takes to a new writer thread (only with
  // a base folder).
  void spawn_wav_writer(const std::optional<std::filesystem::path>& /*recordings_base*/) {}
  // Waits for every writer thread.
  void join_wav_writers() {}

  // The written takes collected so far as committed clips, each one event's payload.
  std::vector<interface::commands::RecordedAudioClip> commit_written_takes() { return {}; }

 private:
  RecordingParameters parameters_;
};

}  // namespace korvanel::runtime
