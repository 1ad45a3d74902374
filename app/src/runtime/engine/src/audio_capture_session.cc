/*
 * Records the armed audio tracks. capture_requests_for picks each armed track's source.
 * start_recording puts a mixer tap or an input ring in place for each request and spawns one
 * capture worker per prepared capture, all given one shared take start. stop_and_finalize_takes
 * removes the taps, joins the workers and queues their takes. spawn_wav_writer hands the queued
 * takes to a writer thread, whose written takes come back on a channel. commit_written_takes turns
 * those into clips shifted by each take's latency triple, while progress records travel on a
 * second channel that receive_progress drains.
 */
#include "korvanel/runtime/engine/audio_capture_session.h"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <exception>
#include <limits>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/log.h"
#include "korvanel/project/project.h"
#include "korvanel/recording/recording_latency_registry.h"
#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/input_hub.h"

namespace korvanel::runtime {

namespace c = protocol;

namespace {

constexpr std::string_view kLog = "[audio-capture] ";

void log(const std::string& message) {
  daw::log_line(kLog, message);
}

std::string decimal(std::uint64_t value) {
  return std::to_string(value);
}

// A progress sender as the worker's sink: a receiver gone drops the record.
recording::CaptureProgressSink progress_sink(Sender<c::RecordingCaptureProgress> sender) {
  return [sender = std::move(sender)](c::RecordingCaptureProgress progress) mutable {
    (void)sender.send(std::move(progress));
  };
}

// Works like the progress sink: each written take is sent, and a failed send is ignored rather
// than failing the writer.
recording::WrittenTakeSink written_sink(Sender<recording::WrittenTake> sender) {
  return [sender = std::move(sender)](recording::WrittenTake take) mutable {
    (void)sender.send(std::move(take));
  };
}

// The output stream's rate and buffer, the delay the mix's compensation puts on what the
// performer hears, read once at the start, and the cell its callback leaves its blocks in;
// none without a running runtime.
struct OutputFormat {
  std::uint32_t sample_rate = 0;
  std::uint32_t buffer_frames = 0;
  std::uint32_t plugin_delay = 0;
  // Passed to the input factory, so input captures can follow the output callback's timing.
  std::shared_ptr<const OutputTimingCell> clock;
};

// The slot is locked only for this read. An empty slot or a failed lock gives none, and every
// input capture then goes without a latency profile.
std::optional<OutputFormat> output_format(AudioRuntimeSlot* runtime) {
  if (runtime == nullptr) return std::nullopt;
  auto held = runtime->lock();
  if (!held || !**held) return std::nullopt;
  const AudioRuntime::StreamFormat format = (**held)->stream_format();
  return OutputFormat{format.sample_rate, format.buffer_frames, (**held)->mix_delay_frames(),
                      (**held)->shared_output_timing()};
}

// Used only for beat positions in the commit log lines.
std::string fixed3(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

}  // namespace

// Only armed audio tracks with a mixer input request a capture. An input port becomes a capture of
// that port, and a mixer-output source becomes a mixer-output capture unless its kind is master.
// Any other input requests nothing, and requests follow the project's track order.
std::vector<CaptureRequest> capture_requests_for(const project::Project& project) {
  std::vector<CaptureRequest> requests;
  for (const project::Track& track : project.model.tracks) {
    const auto* audio = std::get_if<project::AudioTrack>(&track);
    if (audio == nullptr || !audio->armed || !audio->mixer_input) continue;
    if (const auto* port = std::get_if<project::InputPortInput>(&*audio->mixer_input)) {
      requests.push_back({audio->id, InputPortCapture{port->input_port_id}});
    } else if (const auto* strip = std::get_if<project::MixerOutputInput>(&*audio->mixer_input)) {
      if (strip->source_kind != project::MixerOutputSourceKind::master) {
        requests.push_back({audio->id, MixerOutputCapture{}});
      }
    }
  }
  return requests;
}

// 2 × (rate / 5), rounded up to a power of two: at 48000 Hz, 48000 / 5 = 9600, times 2 is 19200,
// giving 32768. Rates below 5 give a ring of capacity 1.
std::size_t mixer_capture_ring_capacity(std::uint32_t rate) {
  if (rate < 5) return 1;
  return std::bit_ceil(std::size_t{2} * (rate / 5));
}

// The input stream's buffer, expressed in engine-rate frames. A 256-frame buffer on a 44100 Hz
// input with a 48000 Hz engine gives 256 × 48000 / 44100 = 278, truncated. A zero input rate gives
// 0, and larger results are clamped to the uint32 maximum.
std::uint32_t input_latency_frames(std::uint32_t input_frames, std::uint32_t engine_rate,
                                   std::uint32_t input_rate) {
  if (input_rate == 0) return 0;
  // Below 2^64: both factors are below 2^32.
  const std::uint64_t frames =
      std::uint64_t{input_frames} * std::uint64_t{engine_rate} / std::uint64_t{input_rate};
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(frames, std::numeric_limits<std::uint32_t>::max()));
}

// The session owns both channels. Copies of their senders go into each worker's progress sink and
// each writer thread.
AudioCaptureSession::AudioCaptureSession()
    : written_channel_(make_channel<recording::WrittenTake>()),
      progress_channel_(make_channel<c::RecordingCaptureProgress>()) {}

// Joins every capture worker and drops whatever take it returns, then joins every writer thread.
// No thread that sends on these channels outlives them.
AudioCaptureSession::~AudioCaptureSession() {
  for (recording::CaptureWorker& worker : workers_)
    (void)recording::join_capture_worker(worker);
  join_wav_writers();
}

// A start while workers run, or with no requests, still calls take_start once and starts nothing.
// Otherwise each request that cannot be prepared is logged and added to report.skipped. take_start
// is called only when at least one capture was prepared.
RecordingStartReport AudioCaptureSession::start_recording(
    const std::vector<CaptureRequest>& requests, const std::function<TakeStart()>& take_start,
    RealMixerInputSourceFactory* input_factory, const routing::InputPortTable* ports,
    AudioRuntimeSlot* runtime, recording::RecordingLatencyRegistry* registry) {
  RecordingStartReport report;
  if (!workers_.empty()) {
    log("RecordingStart ignored: already recording");
    (void)take_start();
    return report;
  }
  if (requests.empty()) {
    log("RecordingStart ignored: no armed audio track with recordable input");
    (void)take_start();
    return report;
  }
  // Read once, before any capture is prepared, so every input capture's latency uses the same
  // output rate, buffer and plug-in delay.
  const std::optional<OutputFormat> output = output_format(runtime);
  const auto skip = [&report](std::string reason) {
    log(reason);
    report.skipped.push_back(std::move(reason));
  };

  // A capture in place, waiting for its worker: a tap on the mixer, or an input ring.
  struct Prepared {
    std::string track;
    daw::SampleRing::Consumer ring;
    recording::CaptureFormat format;
    std::optional<std::uint64_t> tap;
    std::shared_ptr<InputConsumer> subscription;
    // None: no entry in the latency table (an input without an output stream to measure).
    std::optional<recording::RecordingLatencyProfile> latency;
  };
  std::vector<Prepared> prepared;
  prepared.reserve(requests.size());

  for (const CaptureRequest& request : requests) {
    const std::string& track = request.track_id;
    if (std::holds_alternative<MixerOutputCapture>(request.source)) {
      const std::string absent = "skip track=" + track + ": audio engine absent (MixerOutput capture)";
      if (runtime == nullptr) {
        skip(absent);
        continue;
      }
      // The slot stays locked for the rest of this branch, across the tap insertion.
      auto held = runtime->lock();
      if (!held || !**held) {
        skip(absent);
        continue;
      }
      AudioRuntime& audio = ***held;
      const std::uint32_t rate = audio.stream_format().sample_rate;
      const std::uint64_t node = daw::audio_graph::track_input_node_id(track);
      auto [producer, consumer] = daw::SampleRing::create(mixer_capture_ring_capacity(rate));
      // On failure the track is skipped and no tap id is kept, so stopping never submits a
      // RemoveTap for it.
      if (auto failed =
              audio.submit_audio_command(AudioCommand(cmd::InsertTap{node, std::move(producer)}))) {
        skip("failed to register capture tap for track=" + track + ": " + failed->to_string());
        continue;
      }
      // A stereo capture: 2 native channels, first channel 0, 2 captured, at the engine rate. Its
      // latency triple is all zero.
      prepared.push_back({track, std::move(consumer), recording::CaptureFormat{2, 0, 2, rate},
                          node, nullptr, recording::RecordingLatencyProfile{0, 0, 0}});
      continue;
    }

    // Every other request is an input-port capture. It needs the input factory and a port-table
    // entry for the logical port id.
    const std::string& port_id = std::get<InputPortCapture>(request.source).port_id;
    if (input_factory == nullptr) {
      skip("skip track=" + track + ": no input factory (audio runtime absent)");
      continue;
    }
    const std::optional<routing::ResolvedInputPort> port =
        ports != nullptr ? routing::resolve_input_port(*ports, port_id) : std::nullopt;
    if (!port) {
      skip("skip track=" + track + ": logical input port " + port_id + " is unmapped");
      continue;
    }
    // Registers a capture under the track's id. Each later failure for this track removes that
    // registration before skipping.
    auto subscribed = input_factory->capture_input_keys_prepare(
        track, port->input_key(), output ? output->clock : nullptr);
    if (!subscribed) {
      skip("failed to acquire capture ring for track=" + track + ": " +
           subscribed.error().to_string());
      continue;
    }
    std::shared_ptr<InputConsumer> subscription = std::move(*subscribed);
    const auto [first, count] = port->channel_span();
    // A subscription reporting zero channels counts as one. Example: first 2 and count 2 on a
    // 2-channel input gives 4 > 2, so the track is skipped.
    const std::uint16_t native = std::max<std::uint16_t>(subscription->channel_count(), 1);
    if (std::uint32_t{first} + std::uint32_t{count} > native) {
      skip("skip track=" + track + ": input range (" + decimal(first) + ", " + decimal(count) +
           ") exceeds native " + decimal(native) + "ch");
      input_factory->capture_input_keys_remove(track);
      continue;
    }
    // A subscription's ring consumer can be taken once; a second taker gets none.
    std::optional<daw::SampleRing::Consumer> ring = subscription->take_ring();
    if (!ring) {
      skip("ring consumer already taken for track=" + track);
      input_factory->capture_input_keys_remove(track);
      continue;
    }
    const std::uint32_t input_rate = subscription->stream_sample_rate();
    std::optional<recording::RecordingLatencyProfile> latency;
    // Input latency is converted to engine-rate frames. Output latency is the output buffer, and
    // pdc is the mix delay read at start.
    if (output) {
      latency = recording::RecordingLatencyProfile{
          input_latency_frames(subscription->stream_buffer_frames(), output->sample_rate,
                               input_rate),
          output->buffer_frames, output->plugin_delay};
    }
    prepared.push_back({track, std::move(*ring),
                        recording::CaptureFormat{native, first, count, input_rate}, std::nullopt,
                        std::move(subscription), latency});
  }

  recording::RecordingLatencyTable latencies;
  // take_start runs once for the whole batch, after every tap and ring exists, so all workers get
  // the same start beats and sample.
  if (!prepared.empty()) {
    const TakeStart start = take_start();
    for (Prepared& capture : prepared) {
      std::optional<recording::CaptureWorker> worker = recording::spawn_capture_worker(
          capture.track, std::move(capture.ring), capture.format, start.beats, start.sample,
          progress_sink(progress_channel_.sender));
      // A worker that cannot start undoes its own capture. A tap is removed through the runtime,
      // which is non-null because a tap exists only when it was. An input capture's registration
      // is removed through the factory.
      if (!worker) {
        if (capture.tap) {
          if (auto held = runtime->lock(); held && **held) {
            (void)(**held)->submit_audio_command(AudioCommand(cmd::RemoveTap{*capture.tap}));
          }
        } else {
          input_factory->capture_input_keys_remove(capture.track);
        }
        skip("capture worker could not start for track=" + capture.track);
        continue;
      }
      // Only captures with a profile enter the table. The worker also keeps its own copy, so its
      // take carries the triple measured for this recording.
      if (capture.latency) {
        worker->latency = *capture.latency;
        latencies.insert_or_assign(capture.track, *capture.latency);
      }
      workers_.push_back(std::move(*worker));
      if (capture.tap) tap_node_ids_.push_back(*capture.tap);
      if (capture.subscription) input_consumers_.push_back(std::move(capture.subscription));
    }
  }

  // The table is replaced whole, even by an empty one, and each entry is logged first.
  if (registry != nullptr) {
    for (const auto& [track, profile] : latencies) {
      log("latency profile: track=" + track + " input=" + decimal(profile.input) +
          " output=" + decimal(profile.output) + " pdc=" + decimal(profile.pdc));
    }
    registry->replace_table(std::move(latencies));
  }
  // With no worker started, every input registration this call made is cleared.
  if (workers_.empty() && input_factory != nullptr) input_factory->capture_input_keys_clear();
  report.started = workers_.size();
  log("RecordingStart: " + decimal(report.started) + " capture worker(s) started");
  return report;
}

// Returns 0 and does nothing without workers. Tap ids are dropped whether or not the runtime could
// be locked to remove them, and this happens before any worker is joined.
std::uint64_t AudioCaptureSession::stop_and_finalize_takes(
    RealMixerInputSourceFactory* input_factory, AudioRuntimeSlot* runtime) {
  if (workers_.empty()) return 0;
  const std::vector<std::uint64_t> taps = std::exchange(tap_node_ids_, {});
  if (runtime != nullptr && !taps.empty()) {
    if (auto held = runtime->lock(); held && **held) {
      for (std::uint64_t node : taps) {
        (void)(**held)->submit_audio_command(AudioCommand(cmd::RemoveTap{node}));
      }
    }
  }
  std::uint64_t queued = 0;
  // Workers are joined in start order. A worker that yields no take is skipped, and the return
  // value counts only the takes queued for writing.
  for (recording::CaptureWorker& worker : std::exchange(workers_, {})) {
    std::optional<recording::CapturedTake> take = recording::join_capture_worker(worker);
    if (!take) continue;
    // Frames are samples divided by channels, with a zero channel count taken as one. Example:
    // 96000 samples over 2 channels is 48000 frames.
    const std::uint64_t frames =
        take->samples.size() / std::max<std::uint16_t>(take->channel_count, 1);
    log("take finalized: track=" + take->track_id + " frames=" + decimal(frames) +
        " sr=" + decimal(take->sample_rate) + " truncated=" + (take->truncated ? "true" : "false"));
    if (take->mark) {
      log("take placed by the audio side: track=" + take->track_id +
          " position=" + decimal(take->mark->position) +
          " frames_before=" + decimal(take->mark->frames_before));
    }
    if (take->dropped_frames != 0) {
      log("dropped frames filled with silence: track=" + take->track_id +
          " frames=" + decimal(take->dropped_frames));
    }
    captured_takes_.push_back(std::move(*take));
    ++queued;
  }
  // Every worker has drained its ring: the subscriptions may go.
  input_consumers_.clear();
  // With every worker gone, the factory's input registrations for this recording are cleared as
  // well.
  if (input_factory != nullptr) input_factory->capture_input_keys_clear();
  return queued;
}

// Takes every progress record waiting now, without blocking. It stops at the first status that is
// not a value.
std::vector<c::RecordingCaptureProgress> AudioCaptureSession::receive_progress() {
  std::vector<c::RecordingCaptureProgress> received;
  for (;;) {
    Received<c::RecordingCaptureProgress> next = progress_channel_.receiver.try_receive();
    if (next.status != ReceiveStatus::Value) break;
    received.push_back(std::move(*next.value));
  }
  return received;
}

// Joins the thread if it is still joinable, then logs when its body threw.
void AudioCaptureSession::join_writer(WriterThread& writer) {
  if (writer.thread.joinable()) writer.thread.join();
  if (writer.panicked->load(std::memory_order_acquire)) log("wav writer thread panicked");
}

// Writer threads that finished are joined and removed first, and takes already written are
// collected, so every call also reaps earlier work. With no takes queued, no thread is started.
void AudioCaptureSession::spawn_wav_writer(
    const std::optional<std::filesystem::path>& recordings_base) {
  std::erase_if(writer_threads_, [&](WriterThread& writer) {
    if (!writer.finished->load(std::memory_order_acquire)) return false;
    join_writer(writer);
    return true;
  });
  drain_written_takes();
  if (captured_takes_.empty()) return;
  if (!recordings_base) {
    // Nowhere to write them: said once, each by name, rather than kept for ever.
    for (const recording::CapturedTake& take : std::exchange(captured_takes_, {})) {
      const std::uint64_t frames =
          take.samples.size() / std::max<std::uint16_t>(take.channel_count, 1);
      log("no recordings folder, take dropped: track=" + take.track_id +
          " frames=" + decimal(frames));
    }
    return;
  }

  // Room for the thread's handle first: a started thread must never be dropped unjoined.
  writer_threads_.reserve(writer_threads_.size() + 1);
  // Both flags are shared with the thread, so the session can poll them without joining.
  WriterThread writer{
      {}, std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)};
  // The batch stays with the session until the thread holds it, so a thread that cannot
  // start loses nothing: the takes are tried again on the next turn.
  auto batch = std::make_shared<std::vector<recording::CapturedTake>>(std::move(captured_takes_));
  // The moved-from vector is valid but unspecified; clearing makes it surely empty.
  captured_takes_.clear();
  try {
    writer.thread = std::thread([batch, base = *recordings_base,
                                 sink = written_sink(written_channel_.sender),
                                 finished = writer.finished, panicked = writer.panicked]() mutable {
      try {
        recording::wav_writer_main(std::move(*batch), base, sink);
      } catch (...) {
        // A throw is recorded here instead of leaving the thread, where it would terminate the
        // process. finished is still set afterwards.
        panicked->store(true, std::memory_order_release);
      }
      finished->store(true, std::memory_order_release);
    });
  } catch (const std::exception& failure) {
    // Back first: the line itself may fail to be made.
    captured_takes_ = std::move(*batch);
    log(std::string("failed to spawn wav writer thread: ") + failure.what());
    return;
  }
  // The name stays within Linux's 15-character thread-name limit.
  pthread_setname_np(writer.thread.native_handle(), "kvl-wavwriter");
  writer_threads_.push_back(std::move(writer));
}

// Moves every written take waiting on the channel into written_takes_, logging each. They wait
// there for commit_written_takes or log_uncommitted_takes.
void AudioCaptureSession::drain_written_takes() {
  for (;;) {
    Received<recording::WrittenTake> next = written_channel_.receiver.try_receive();
    if (next.status != ReceiveStatus::Value) break;
    const recording::WrittenTake& take = *next.value;
    log("wav written: track=" + take.track_id + " path=" + take.absolute_path.string() +
        " frames=" + decimal(take.frames) + " sr=" + decimal(take.sample_rate));
    written_takes_.push_back(std::move(*next.value));
  }
}

// Joins all writer threads, finished or not, blocking until each one returns.
void AudioCaptureSession::join_wav_writers() {
  for (WriterThread& writer : std::exchange(writer_threads_, {}))
    join_writer(writer);
}

// Empties written_takes_. Each take's shift is input − output + pdc + the registry's manual
// offset, in signed 64-bit arithmetic. Example: input 278, output 512, pdc 64, manual 0 gives
// −170. A take giving no clips is logged and dropped.
std::vector<c::RecordedAudioClip> AudioCaptureSession::commit_written_takes(
    const recording::RecordingLatencyRegistry* registry, const daw::TempoMap& tempo,
    std::uint32_t sample_rate) {
  std::vector<c::RecordedAudioClip> committed;
  for (recording::WrittenTake& take : std::exchange(written_takes_, {})) {
    // The take's own triple: a recording started since then measured its own tracks.
    const std::int32_t manual = registry != nullptr ? registry->manual_offset() : 0;
    const std::int64_t shift = std::int64_t{take.latency.input} -
                               std::int64_t{take.latency.output} +
                               std::int64_t{take.latency.pdc} + std::int64_t{manual};
    std::vector<c::RecordedAudioClip> clips =
        recording::commit_take_as_clips(take, shift, tempo, sample_rate, settings_);
    if (clips.empty()) {
      log("take outside punch range, skipped: track=" + take.track_id);
      continue;
    }
    for (c::RecordedAudioClip& clip : clips) {
      log("clip commit: track=" + take.track_id + " clip=" + clip.clip.id +
          " start_beat=" + fixed3(clip.clip.start_beat) +
          " len_beats=" + fixed3(clip.clip.length_beats) + " shift=" + std::to_string(shift));
      committed.push_back(std::move(clip));
    }
  }
  return committed;
}

// Empties the written-take list and logs each path. Nothing here touches the files themselves.
void AudioCaptureSession::log_uncommitted_takes() {
  for (const recording::WrittenTake& take : std::exchange(written_takes_, {})) {
    log("take written but not committed: " + take.absolute_path.string());
  }
}

}  // namespace korvanel::runtime
