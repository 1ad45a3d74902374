#pragma once

// One capture worker per recorded track: a thread that drains the track's capture ring every
// few milliseconds into the take's samples, keeping the selected channels, and reports peak
// buckets for the page's live waveform. Joining it (which first asks it to stop, after one
// last full drain) yields the take.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daw/core/sample_ring.h"
#include "korvanel/protocol/event_payloads.h"
#include "korvanel/recording/recording_latency_registry.h"

namespace korvanel::recording {

// How the samples in one capture ring are laid out and which of them the take keeps.
struct CaptureFormat {
  std::uint64_t frame_stride = 2;   // interleaved channels per ring frame; 0 counts as 1
  std::uint64_t first_channel = 0;  // of the kept channels, within a ring frame
  std::uint64_t channel_count = 2;  // kept channels; 0 counts as 1
  std::uint32_t sample_rate = 48000;
  bool operator==(const CaptureFormat&) const = default;
};

// The ring a capture reads: a mixer capture tap's, or a hardware input consumer's.
using CaptureRingConsumer = daw::SampleRing::Consumer;

// What one worker captured.
struct CapturedTake {
  std::string track_id;
  std::vector<float> samples;  // interleaved, channel_count per frame
  double start_beats = 0.0;
  std::uint64_t start_sample = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channel_count = 1;
  bool truncated = false;  // the 600-second cap cut it
  // Frames the producer could not deliver, filled with silence in the take.
  std::uint64_t dropped_frames = 0;
  // The (input, output, plug-in delay) the recording start measured for this take's track.
  RecordingLatencyProfile latency;
  // Where the audio side saw the take on the transport: the frame after `frames_before` of
  // the take (at its own rate) was captured with the output's block at `position` (at the
  // engine's rate). None when the transport never played while it captured: the take then
  // starts at (start_beats, start_sample), read by the engine thread at the start.
  std::optional<daw::SampleRing::FrameMark> mark;
};

// Receives each pass's completed peak buckets; called on the worker thread. A sink that can
// no longer deliver drops the record.
using CaptureProgressSink = std::function<void(protocol::RecordingCaptureProgress)>;

struct CaptureWorker {
  std::string track_id;
  std::shared_ptr<std::atomic<bool>> stop;
  std::optional<std::thread> thread;
  // Where the thread leaves its take (none when it failed).
  std::shared_ptr<std::optional<CapturedTake>> result;
  // Measured when the worker started; its take carries it to the commit.
  RecordingLatencyProfile latency;
};

// Peak bucket length in frames: max(64, rate / 50).
std::uint32_t capture_bucket_frames(std::uint32_t sample_rate);

// The worker's body, run on the calling thread until `stop` is seen at the start of a pass
// (that pass still drains the ring completely).
CapturedTake capture_worker_main(std::string track_id, CaptureRingConsumer ring,
                                 CaptureFormat format, double start_beats,
                                 std::uint64_t start_sample, const CaptureProgressSink& progress,
                                 const std::atomic<bool>& stop);

// Starts "audio-capture-<track id>" (OS name "kvl-capture"); none when the thread cannot be
// created.
std::optional<CaptureWorker> spawn_capture_worker(std::string track_id, CaptureRingConsumer ring,
                                                  CaptureFormat format, double start_beats,
                                                  std::uint64_t start_sample,
                                                  CaptureProgressSink progress);

// Sets the stop flag and joins; none when the worker failed ("[audio-capture] capture worker
// panicked for track=<id>") or was joined before.
std::optional<CapturedTake> join_capture_worker(CaptureWorker& worker);

}  // namespace korvanel::recording
