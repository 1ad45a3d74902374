// Effects created, bypassed and reordered through the registered commands, heard on the
// private JACK server of the test run (dummy driver, 48 kHz). A test client's 1 kHz sine
// feeds an audio track; a ZamCompX2 squeezing hard lowers the level a recorder client
// measures, bypass brings it back, and clearing the bypass lowers it again. Then the input
// becomes short bursts of the sine, a ZamDelay behind the compressor sounds their echo at the
// delay its twin shows offline, and reordering the two changes the echo's level against the
// burst as the twins rendered in each order predict.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "creation_rig.h"
#include "daw/audio_device/system_audio_backend.h"
#include "jack_audio_clients.h"
#include "jack_test_client.h"
#include "korvanel/infra/plugin/plugin_bundle_admission.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/engine/engine.h"
#include "position_sine.h"
#include "zam_twins.h"

namespace korvanel::interface::plugin_creation {
namespace {

using korvanel::testing::CreationRig;
using korvanel::testing::JackRecorder;
using korvanel::testing::JackSignalPlayer;
using korvanel::testing::rms;

constexpr std::uint32_t kRate = 48000;
constexpr float kLevel = 0.25f;
constexpr double kHz = 1000.0;
constexpr std::uint32_t kBurst = 480;       // 10 ms of sine
constexpr std::uint32_t kBin = 48;          // 1 ms envelope bins

// The burst signal the player sends, `periods` burst periods long.
std::vector<float> bursts(std::uint32_t period, std::uint32_t periods) {
  std::vector<float> signal(std::size_t{period} * periods, 0.0f);
  for (std::size_t i = 0; i < signal.size(); ++i) {
    const std::size_t in_period = i % period;
    if (in_period < kBurst) {
      signal[i] = static_cast<float>(kLevel * std::sin(2 * std::numbers::pi * kHz * in_period / kRate));
    }
  }
  return signal;
}

// A burst and its echo in a recording of bursts: per burst period, the burst is the loudest
// burst-long window of 1 ms bins (the first one found anywhere in the first two periods, each later
// one within 20 ms of a period after it, so that frames a loaded machine drops do not matter),
// the echo the loudest window between it and the next burst; lag and ratio are the medians.
struct Echo {
  double lag_ms = 0;  // from the burst's start to the echo's
  double ratio = 0;   // the echo's amplitude against the burst's
  bool found = false;
};

Echo find_echo(const std::vector<float>& signal, std::uint32_t period) {
  std::vector<double> bins(signal.size() / kBin, 0.0);
  for (std::size_t i = 0; i < bins.size() * kBin; ++i) bins[i / kBin] += double(signal[i]) * signal[i];
  const std::size_t width = kBurst / kBin;
  const std::size_t per_period = period / kBin;
  const auto window = [&](std::size_t at) {
    double sum = 0;
    for (std::size_t k = 0; k < width && at + k < bins.size(); ++k) sum += bins[at + k];
    return sum;
  };
  const auto loudest = [&](std::size_t from, std::size_t to) {
    std::size_t best = from;
    for (std::size_t i = from; i < to && i < bins.size(); ++i) {
      if (window(i) > window(best)) best = i;
    }
    return best;
  };
  std::vector<double> lags;
  std::vector<double> ratios;
  std::size_t burst = loudest(0, 2 * per_period);  // a whole burst, not one cut by the start
  while (burst + 2 * per_period + 20 < bins.size()) {
    const std::size_t next = loudest(burst + per_period - 20, burst + per_period + 20);
    const std::size_t echo = loudest(burst + width + 5, next - width - 5);
    if (window(burst) > 0) {
      lags.push_back(double(echo - burst) * kBin * 1000.0 / kRate);
      ratios.push_back(std::sqrt(window(echo) / window(burst)));
    }
    burst = next;
  }
  if (lags.size() < 3) return {};
  std::sort(lags.begin(), lags.end());
  std::sort(ratios.begin(), ratios.end());
  return {lags[lags.size() / 2], ratios[ratios.size() / 2], ratios[ratios.size() / 2] > 0.01};
}

// Windows are placed in 1 ms steps and the compressor reshapes a burst's envelope a little:
// 5 % of the delay and 2 ms.
double lag_tolerance(const Echo& predicted) { return 0.05 * predicted.lag_ms + 2.0; }

class EffectChainOnJack : public ::testing::Test {
 protected:
  // A quarter second let pass, then the next `frames`.
  std::vector<float> listen(std::size_t frames) {
    (void)recorder_->next(kRate / 4);
    return recorder_->next(frames);
  }
  void call(const std::string& name, const std::string& json) {
    const auto answer = rig_->harness.call(name, json);
    ASSERT_TRUE(answer.resolved()) << name << ": " << answer.error();
  }
  void route_input(const std::string& port_id) {
    call("set_track_input", R"({"args":{"trackId":"t-fx","input":{"kind":"inputPort","inputPortId":")" +
                                port_id + R"("}}})");
  }
  void add_input_port(const std::string& port_id, const std::string& client) {
    const std::string device = daw::audio_device::audio_device_id(
        daw::audio_device::AudioDeviceDirection::Input, client);
    (**rig_->audio->input_port_table()->lock())[port_id] = routing::CompiledInputRoute{
        port_id, port_id, protocol::StereoPortLayout{},
        routing::ResolvedInputPort{device, routing::StereoPairInputEndpoint{0, 1}}};
  }

  std::unique_ptr<JackRecorder> recorder_;
  std::unique_ptr<CreationRig> rig_;
};

TEST_F(EffectChainOnJack, ACompressorAndADelayCreatedBypassedAndReordered) {
  if (!korvanel::testing::private_jack_server_configured() ||
      !daw::audio_device::jack_server_answers()) {
    GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
  }
  using korvanel::testing::zam_twin;
  // Threshold -40 dB, ratio 20, fastest attack; the delay with no feedback, a quarter wet.
  const std::initializer_list<std::pair<const char*, float>> comp_params = {
      {"Threshold", 0.5f}, {"Ratio", 1.0f}, {"Attack", 0.0f}};
  const std::initializer_list<std::pair<const char*, float>> delay_params = {
      {"Time", 0.02f}, {"Feedback", 0.0f}, {"Dry/Wet", 0.25f}, {"Sync BPM", 0.0f}};
  auto comp_twin = zam_twin("ZamCompX2", comp_params);
  auto delay_twin = zam_twin("ZamDelay", delay_params);
  const std::string comp_state = korvanel::testing::state_members(*comp_twin);
  const std::string delay_state = korvanel::testing::state_members(*delay_twin);

  // What the twins predict for bursts, in each order; the period leaves room for the echo.
  std::uint32_t period = kRate / 2;
  const Echo probe = find_echo(
      korvanel::testing::render_chain({delay_twin.get()}, bursts(period, 6)), period);
  ASSERT_TRUE(probe.found) << "the delay twin shows no echo";
  SCOPED_TRACE("the delay twin's echo after " + std::to_string(probe.lag_ms) + " ms");
  period = std::max<std::uint32_t>(period, static_cast<std::uint32_t>(probe.lag_ms * kRate / 1000.0 * 3));
  const auto predict = [&](bool comp_first) {
    auto comp = zam_twin("ZamCompX2", comp_params);
    auto delay = zam_twin("ZamDelay", delay_params);
    std::vector<daw::vst3::Vst3PluginInstance*> chain{comp.get(), delay.get()};
    if (!comp_first) std::swap(chain[0], chain[1]);
    std::vector<float> out = korvanel::testing::render_chain(chain, bursts(period, 8));
    out.erase(out.begin(), out.begin() + 2 * period);  // settled
    return find_echo(out, period);
  };
  const Echo comp_first = predict(true);
  const Echo delay_first = predict(false);
  ASSERT_TRUE(comp_first.found && delay_first.found);
  // The order must matter for the measure to tell them apart.
  ASSERT_GT(std::abs(comp_first.ratio - delay_first.ratio), 0.1)
      << comp_first.ratio << " " << delay_first.ratio;

  JackSignalPlayer sine("kvl-fx-sine", {{kLevel, kHz}, {kLevel, kHz}});
  JackSignalPlayer burst("kvl-fx-bursts", {{kLevel, kHz, kBurst, period}, {kLevel, kHz, kBurst, period}});
  ASSERT_TRUE(sine.ok() && burst.ok());
  ASSERT_TRUE(sine.activate() && burst.activate());
  recorder_ = std::make_unique<JackRecorder>("kvl-fx-recorder", kRate * 60);
  ASSERT_TRUE(recorder_->ok());
  ASSERT_TRUE(recorder_->activate());

  auto backend = std::make_shared<daw::audio_device::SystemAudioBackend>();
  rig_ = std::make_unique<CreationRig>(
      std::make_shared<runtime::AudioEngineState>(runtime::create_engine_registries()), backend);
  rig_->admission->scan_roots.push_back("/usr/lib/vst3");
  rig_->harness.manage(std::make_shared<runtime::Engine>());  // no thread: tables are dropped
  const daw::Status started = rig_->audio->start();
  ASSERT_TRUE(started) << started.error();
  add_input_port("sine-in", "kvl-fx-sine");
  add_input_port("burst-in", "kvl-fx-bursts");
  const std::vector<std::string> outputs = korvanel::testing::engine_output_ports(recorder_->client());
  ASSERT_FALSE(outputs.empty());
  ASSERT_EQ(jack_connect(recorder_->client(), outputs[0].c_str(), recorder_->port_name().c_str()), 0);

  route_input("sine-in");
  const double dry = rms(listen(kRate / 2));
  ASSERT_GT(dry, 0.05) << "the sine does not reach the output";

  // The compressor, squeezing: the level drops; bypassed it comes back, and goes again.
  call("plugin_instance_create", R"({"trackId":"t-fx","pluginId":")" +
                                     korvanel::testing::zam_plugin_id("ZamCompX2") +
                                     R"(","slot":"insert","instanceId":"comp")" + comp_state + "}");
  const double squeezed = rms(listen(kRate / 2));
  EXPECT_LT(squeezed, 0.5 * dry);
  call("plugin_instance_set_bypass", R"({"instanceId":"comp","bypassed":true})");
  EXPECT_NEAR(rms(listen(kRate / 2)), dry, 0.1 * dry);
  call("plugin_instance_set_bypass", R"({"instanceId":"comp","bypassed":false})");
  EXPECT_LT(rms(listen(kRate / 2)), 0.5 * dry);

  // The delay behind it, on bursts: the echo at the twin's delay.
  call("plugin_instance_create", R"({"trackId":"t-fx","pluginId":")" +
                                     korvanel::testing::zam_plugin_id("ZamDelay") +
                                     R"(","slot":"insert","instanceId":"delay")" + delay_state + "}");
  route_input("burst-in");
  const Echo heard = find_echo(listen(std::size_t{period} * 8), period);
  ASSERT_TRUE(heard.found) << "no echo heard";
  EXPECT_NEAR(heard.lag_ms, comp_first.lag_ms, lag_tolerance(comp_first));
  EXPECT_NEAR(heard.ratio, comp_first.ratio, 0.5 * comp_first.ratio);

  // Delay first, then the compressor: the echo's level against the burst follows the order.
  call("plugin_instance_reorder", R"({"trackId":"t-fx","instanceIds":["delay","comp"]})");
  const Echo reordered = find_echo(listen(std::size_t{period} * 8), period);
  ASSERT_TRUE(reordered.found) << "no echo heard after the reorder";
  EXPECT_NEAR(reordered.lag_ms, delay_first.lag_ms, lag_tolerance(delay_first));
  EXPECT_NEAR(reordered.ratio, delay_first.ratio, 0.5 * delay_first.ratio);
  EXPECT_EQ(reordered.ratio > heard.ratio, delay_first.ratio > comp_first.ratio)
      << "heard " << heard.ratio << " then " << reordered.ratio << "; predicted "
      << comp_first.ratio << " then " << delay_first.ratio;
  rig_->stop_engine();
}

}  // namespace
}  // namespace korvanel::interface::plugin_creation
