#pragma once

// The engine thread's recording bookkeeping: one capture worker per recorded audio track, the
// takes they finish, the writer threads that store them as WAV files and the written takes
// waiting to be committed as clips. Only the engine thread touches it; the workers and the
// writers hand their results back over unbounded channels.
//
// A take travels: worker -> captured takes (at the stop) -> a writer thread (the next
// `spawn_wav_writer`) -> the written-take channel -> written takes (a later turn) -> the
// commit, which moves it back by the track's recording latency and raises its clips.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "daw/core/poison_mutex.h"
#include "daw/core/tempo_map.h"
#include "korvanel/protocol/clip_analysis_records.h"
#include "korvanel/protocol/event_payloads.h"
#include "korvanel/recording/capture_worker.h"
#include "korvanel/recording/take_files.h"
#include "korvanel/routing/input_port.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/channel.h"

namespace korvanel::project {
struct Project;
}  // namespace korvanel::project

namespace korvanel::recording {
class RecordingLatencyRegistry;
}  // namespace korvanel::recording

namespace korvanel::runtime {

class AudioRuntime;
class InputConsumer;
class RealMixerInputSourceFactory;

// The track is fed by another strip's output: its mixer input node is tapped.
struct MixerOutputCapture {
  bool operator==(const MixerOutputCapture&) const = default;
};
// The track is fed by a logical input port: the port's hardware channels are captured.
struct InputPortCapture {
  std::string port_id;
  bool operator==(const InputPortCapture&) const = default;
};
using CaptureSource = std::variant<MixerOutputCapture, InputPortCapture>;

struct CaptureRequest {
  std::string track_id;
  CaptureSource source;
  bool operator==(const CaptureRequest&) const = default;
};

// One request per armed audio track with a recordable input, in track order: an input port,
// or the output of a track or a return bus (never the master's).
std::vector<CaptureRequest> capture_requests_for(const project::Project& project);

// Samples of a mixer capture ring at output rate `rate`: room for 0.2 s of stereo, rounded
// up to a power of two (1 below 5 Hz).
std::size_t mixer_capture_ring_capacity(std::uint32_t rate);

// Device frames `input_frames` at `input_rate` as frames at `engine_rate`, rounded down and
// saturated; 0 when the input rate is 0.
std::uint32_t input_latency_frames(std::uint32_t input_frames, std::uint32_t engine_rate,
                                   std::uint32_t input_rate);

// Where the takes of a recording begin: the transport position in quarters and in samples.
struct TakeStart {
  double beats = 0.0;
  std::uint64_t sample = 0;
};

// What a recording start did: the workers it started and, for every track asked for that is
// not being recorded, why (its line's text).
struct RecordingStartReport {
  std::uint64_t started = 0;
  std::vector<std::string> skipped;
  // Tracks were asked for and none records.
  bool refused() const { return started == 0 && !skipped.empty(); }
};

class AudioCaptureSession {
 public:
  AudioCaptureSession();
  // Joins workers still running (their takes are dropped) and every writer thread.
  ~AudioCaptureSession();
  AudioCaptureSession(const AudioCaptureSession&) = delete;
  AudioCaptureSession& operator=(const AudioCaptureSession&) = delete;

  // Whether capture workers are running.
  bool capturing() const { return !workers_.empty(); }

  // The punch and loop settings of the recording; the recording start writes them after
  // `start_recording`, the commit reads them.
  recording::TakeCommitSettings& settings() { return settings_; }
  const recording::TakeCommitSettings& settings() const { return settings_; }

  // Puts in place the capture of every request that can be captured (its tap or its input
  // ring), then asks `take_start` where the takes begin (the caller starts its transport
  // there) and starts one worker per capture. `take_start` is asked once, except when tracks
  // were asked for and none could be captured: a start that records nothing moves nothing.
  // Every skipped track is one "[audio-capture] " line. With a registry, its per-track
  // latency table is replaced.
  RecordingStartReport start_recording(const std::vector<CaptureRequest>& requests,
                                       const std::function<TakeStart()>& take_start,
                                       RealMixerInputSourceFactory* input_factory,
                                       const routing::InputPortTable* ports,
                                       AudioRuntimeSlot* runtime,
                                       recording::RecordingLatencyRegistry* registry);

  // Removes the taps, joins the workers and queues their takes for writing; answers how many
  // were queued.
  std::uint64_t stop_and_finalize_takes(RealMixerInputSourceFactory* input_factory,
                                        AudioRuntimeSlot* runtime);

  // Progress records the workers sent since the last call, without blocking.
  std::vector<protocol::RecordingCaptureProgress> receive_progress();

  // Joins finished writers, collects the written takes, then hands the queued takes to a new
  // writer thread. Without a base folder the queued takes are dropped, each with a line; a
  // writer thread that cannot start leaves them queued for the next call.
  void spawn_wav_writer(const std::optional<std::filesystem::path>& recordings_base);
  // Collects the written takes that arrived, without waiting.
  void drain_written_takes();
  // Waits for every writer thread; only at the engine's end.
  void join_wav_writers();

  // Every collected written take as clips: moved back by input - output + plug-in delay +
  // manual offset (the registry's, read now), counted at `sample_rate`. One event payload
  // per clip, in order.
  std::vector<protocol::RecordedAudioClip> commit_written_takes(
      const recording::RecordingLatencyRegistry* registry, const daw::TempoMap& tempo,
      std::uint32_t sample_rate);

  // The written takes nobody will commit any more (the engine's end), each listed by path.
  void log_uncommitted_takes();

  const std::vector<recording::CapturedTake>& captured_takes() const { return captured_takes_; }
  const std::vector<recording::WrittenTake>& written_takes() const { return written_takes_; }
  const std::vector<std::uint64_t>& tap_node_ids() const { return tap_node_ids_; }

 private:
  struct WriterThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
    std::shared_ptr<std::atomic<bool>> panicked;
  };

  void join_writer(WriterThread& writer);

  recording::TakeCommitSettings settings_;
  ChannelPair<recording::WrittenTake> written_channel_;
  ChannelPair<protocol::RecordingCaptureProgress> progress_channel_;
  std::vector<recording::CaptureWorker> workers_;
  // The input subscriptions the workers read: a ring is fed only while its consumer lives.
  std::vector<std::shared_ptr<InputConsumer>> input_consumers_;
  std::vector<std::uint64_t> tap_node_ids_;
  std::vector<recording::CapturedTake> captured_takes_;
  std::vector<recording::WrittenTake> written_takes_;
  std::vector<WriterThread> writer_threads_;
};

}  // namespace korvanel::runtime
