// Plays the headroom scene through the program's engine on the JACK server named by
// JACK_DEFAULT_SERVER (bench/headroom_jack.sh starts a private one at 64 frames) for the
// given number of seconds (60 by default), then prints the server's xrun count, as a client
// of its own hears them, and the engine's worst callback time.
//
//   headroom_jack_runner [seconds]

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "daw/audio_device/system_audio_backend.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "headroom_scene.h"
#include "korvanel/runtime/audio_runtime.h"

namespace {

using namespace std::chrono_literals;
using namespace korvanel::bench::headroom;
using korvanel::runtime::AudioRuntime;

// A port-less client that counts the xruns the server reports.
class XrunCounter {
 public:
  // Opens with JackNoStartServer, so the client joins only a server that is already running. The
  // xrun callback is set between open and activate. If either step fails, client_ ends up null and
  // ok() reports false.
  XrunCounter() {
    jack_status_t status{};
    client_ = jack_client_open("kvl-headroom-xruns", JackNoStartServer, &status);
    if (client_ == nullptr) return;
    jack_set_xrun_callback(client_, &XrunCounter::on_xrun, this);
    if (jack_activate(client_) != 0) {
      jack_client_close(client_);
      client_ = nullptr;
    }
  }
  // Deactivates before closing, so no xrun callback can reach this object after it is gone.
  ~XrunCounter() {
    if (client_ == nullptr) return;
    jack_deactivate(client_);
    jack_client_close(client_);
  }
  // Not copyable, because the server holds `this` as the callback argument.
  XrunCounter(const XrunCounter&) = delete;
  XrunCounter& operator=(const XrunCounter&) = delete;

  bool ok() const { return client_ != nullptr; }
  // period and rate query the server on each call, and need client_ to be non-null, which main
  // checks through ok() first.
  std::uint32_t period() const { return jack_get_buffer_size(client_); }
  std::uint32_t rate() const { return jack_get_sample_rate(client_); }
  std::uint64_t count() const { return xruns_.load(); }

 private:
  // Runs on a JACK thread, hence the atomic increment. It returns 0, the success value for JACK
  // callbacks.
  static int on_xrun(void* self) {
    static_cast<XrunCounter*>(self)->xruns_.fetch_add(1);
    return 0;
  }
  jack_client_t* client_ = nullptr;
  std::atomic<std::uint64_t> xruns_{0};
};

}  // namespace

int main(int argc, char** argv) {
  // strtod gives 0 for an unreadable argument, which the check below rejects. The negated
  // comparison also rejects NaN.
  const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 60.0;
  if (!(seconds > 0.0)) {
    std::fprintf(stderr, "usage: %s [seconds > 0]\n", argv[0]);
    return 2;
  }
  daw::audio_device::silence_audio_library_chatter();
  // Asked before the counter tries to join, so a missing server gets its own message.
  if (!daw::audio_device::jack_server_answers()) {
    std::fprintf(stderr, "no JACK server answers (JACK_DEFAULT_SERVER is the one asked)\n");
    return 1;
  }
  // The counter joins before the engine starts. Only xruns after xruns_before, which is taken once
  // the engine is up, are reported.
  XrunCounter xruns;
  if (!xruns.ok()) {
    std::fprintf(stderr, "the xrun counter could not join the server\n");
    return 1;
  }
  daw::audio_device::audio_default_host();
  const auto pcm = tones();
  auto started = AudioRuntime::start(
      std::make_unique<daw::audio_device::SystemAudioBackend>(), std::nullopt,
      {kRate, static_cast<std::uint32_t>(kFrames), 2}, headroom_mixer(pcm),
      daw::mixer::RenderPlanCompiler(daw::audio_graph::track_input_node_id));
  if (!started) {
    std::fprintf(stderr, "the engine did not start: %s\n", started.error().to_string().c_str());
    return 1;
  }
  // `started` holds an owning pointer to the runtime. started->reset() below releases it, so every
  // figure in the report is read before that call.
  AudioRuntime& runtime = **started;
  const auto format = runtime.stream_format();
  std::printf("server: %u Hz, %u-frame period; engine stream: %u Hz, %u frames, %u channels\n",
              xruns.rate(), xruns.period(), format.sample_rate, format.buffer_frames,
              format.channels);
  std::printf("scene: %zu tracks x %zu effects, %zu warped clips, %zu returns; %.0f s\n", kTracks,
              kEffects, kWarped, kReturns, seconds);
  std::fflush(stdout);

  // Taken after start-up, so xruns while the engine opened its stream are left out of the reported
  // count.
  const std::uint64_t xruns_before = xruns.count();
  // A truthy result from the first submit ends the program with 1. The resubmits inside the loop
  // discard their result.
  if (runtime.submit_audio_command(korvanel::runtime::cmd::PlayFrom{0})) return 1;
  const auto began = std::chrono::steady_clock::now();
  const auto until = began + std::chrono::duration<double>(seconds);
  // Read once, after one second, so the report can tell whether the run's worst came from the cold
  // start.
  std::optional<std::uint64_t> warm_up_worst_ns;
  // Polls every 20 ms until the time is up or the stream dies. A dead stream ends the run early
  // and makes the exit code 1.
  while (std::chrono::steady_clock::now() < until && runtime.stream_alive()) {
    std::this_thread::sleep_for(20ms);
    if (!warm_up_worst_ns && std::chrono::steady_clock::now() - began >= 1s) {
      warm_up_worst_ns = runtime.output_timing().worst_render_ns.load();
    }
    // The clips last 10 s: back to the start before they end, as a loop would.
    if (runtime.transport().position.load() >= kSpan) {
      (void)runtime.submit_audio_command(korvanel::runtime::cmd::PlayFrom{0});
    }
    runtime.drain_reclaimed();
  }
  const double ran =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // The difference against the count taken before PlayFrom.
  const std::uint64_t xrun_count = xruns.count() - xruns_before;
  const std::uint64_t runtime_worst_ns = runtime.output_timing().worst_render_ns.load();
  const double worst_us = static_cast<double>(runtime_worst_ns) / 1000.0;
  // The period in microseconds from the server's own values: 64 frames at 48,000 Hz gives about
  // 1333.3 us.
  const double period_us = 1e6 * static_cast<double>(xruns.period()) / xruns.rate();
  const bool alive = runtime.stream_alive();
  // Releases the runtime. alive was read first, because the runtime cannot be asked after this.
  started->reset();
  std::printf("ran: %.1f s, stream %s\n", ran, alive ? "alive" : "stopped");
  std::printf("xruns: %llu\n", static_cast<unsigned long long>(xrun_count));
  // For example, a worst callback of 400 us in a 1333.3 us period prints about 30 %.
  std::printf("worst callback: %.1f us (%.0f %% of the %.0f us period)\n", worst_us,
              100.0 * worst_us / period_us, period_us);
  // The first second holds the cold start (pages touched, helpers' first wake).
  if (warm_up_worst_ns) {
    // When both readings are equal, the run's worst figure was already reached within the first
    // second.
    std::printf("worst in the first second: %.1f us%s\n",
                static_cast<double>(*warm_up_worst_ns) / 1000.0,
                *warm_up_worst_ns == runtime_worst_ns ? " (the run's worst)" : "");
  }
  // Exits with 0 only when the stream outlived the run. The xrun count does not affect the exit
  // code.
  return alive ? 0 : 1;
}
