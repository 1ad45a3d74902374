// A runtime whose device stopped calling back (it died) while commands waited in the ring:
// those commands were accepted, so the stop applies them to the stopped state in order. What
// the stopped mixer carries over holds them, and what they hand back, the plug-ins among it,
// reaches the main thread's retire queue with the stopped mixer, whether the runtime is
// stopped first or only dropped.

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/plugin_chain_kinds.h"
#include "korvanel/runtime/plugin_retire_queue.h"
#include "pumped_main_thread.h"
#include "runtime_test_support.h"
#include "test_plugins.h"

namespace korvanel::runtime {
namespace {

using daw::audio_device::AudioDeviceDirection;
using daw::audio_device::FakeAudioBackend;
using daw::audio_device::FakeDeviceOptions;
using daw::audio_graph::kMasterNodeId;
using korvanel::testing::FakePlugin;
using korvanel::testing::FakePluginProbe;

constexpr std::uint32_t kPeriod = 256;
// The device calls back this often after opening, and never again.
constexpr std::size_t kCallbacks = 4;

daw::mixer::SharedText key(const char* text) {
  return daw::mixer::make_shared_text(text);
}

class StoppedWithCommandsWaiting : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(open()); }
  void TearDown() override {
    runtime_.reset();
    main_thread_->pump();
  }

  // The runtime on a device that dies after its first periods; the commands sent from then on
  // wait in the ring.
  void open() {
    FakeDeviceOptions options;
    options.devices = {{"Speakers", AudioDeviceDirection::Output, 2, {48000}, true}};
    options.periods = {kPeriod};
    options.max_callbacks = kCallbacks;
    backend_ = std::make_unique<FakeAudioBackend>(options);
    auto started =
        testing::start_on_speakers(std::make_unique<FakeAudioBackend>(*backend_), kPeriod);
    ASSERT_TRUE(started) << started.error().to_string();
    runtime_ = std::move(*started);
    runtime_->hand_plugins_to(cell_);
    ASSERT_TRUE(backend_->last_stream()->wait_for_callbacks(kCallbacks));
  }

  void send(AudioCommand command) {
    const auto refused = runtime_->submit_audio_command(std::move(command));
    ASSERT_FALSE(refused) << refused->to_string();
  }
  // A plug-in on the master's chain, inserted by a command that waits.
  std::shared_ptr<FakePluginProbe> send_master_plugin() {
    auto plugin = std::make_unique<FakePlugin>();
    auto probe = plugin->probe();
    send(insert_plugin(InsertChainKind::kEffect, 0, kMasterNodeId,
                       daw::engine::EffectSlotParts::make(std::move(plugin))));
    return probe;
  }
  // Dropped on a thread of its own, as a restart drops it off the main thread.
  void drop_elsewhere() {
    std::thread([&] { runtime_.reset(); }).join();
  }

  std::shared_ptr<korvanel::testing::PumpedMainThread> main_thread_ =
      std::make_shared<korvanel::testing::PumpedMainThread>();
  std::shared_ptr<RetireQueueCell> cell_ = [this] {
    auto cell = std::make_shared<RetireQueueCell>("plugin retire queue");
    **cell->lock() = PluginRetireQueue::create(main_thread_);
    return cell;
  }();
  std::unique_ptr<FakeAudioBackend> backend_;
  std::unique_ptr<AudioRuntime> runtime_;
};

TEST_F(StoppedWithCommandsWaiting, TheCarriedStripsHoldEveryStripCommandAcceptedBeforeTheStop) {
  const std::uint64_t track = daw::audio_graph::track_input_node_id("t");
  send(cmd::SetVolumeByKey{-12.0f, 0, key("t")});
  send(cmd::SetPanByKey{0.25f, 0, key("t")});
  send(cmd::SetGainTrimByKey{-3.0f, 0, key("t")});
  // The mirror's push of an edit: a batch of members applied as each alone.
  AudioCommand batch(cmd::Batch{});
  auto& members = std::get<cmd::Batch>(batch.payload).list;
  members.emplace_back(cmd::SetMuteByKey{true, key("u")});
  members.emplace_back(cmd::SetVolumeByKey{-6.0f, 0, key("u")});
  send(std::move(batch));
  // A later value of the same target wins, as it would have on the device.
  send(cmd::SetVolumeByKey{-9.0f, 0, key("u")});
  send(cmd::SetMasterGain{0.5f});

  runtime_->stop();
  const daw::mixer::CarriedStrips carried = runtime_->stopped_strips();
  const daw::mixer::StripRecord* t = carried.record_of(track);
  ASSERT_NE(t, nullptr) << "track t carried nothing";
  EXPECT_NEAR(t->strip.volume, daw::mixer::gain_from_db(-12.0f), 1e-5f);
  EXPECT_FLOAT_EQ(t->strip.pan, 0.25f);
  EXPECT_NEAR(t->strip.trim, daw::mixer::gain_from_db(-3.0f), 1e-5f);
  const daw::mixer::StripRecord* u = carried.record_of(daw::audio_graph::track_input_node_id("u"));
  ASSERT_NE(u, nullptr) << "track u carried nothing";
  EXPECT_TRUE(u->strip.muted);
  EXPECT_NEAR(u->strip.volume, daw::mixer::gain_from_db(-9.0f), 1e-5f);
  const daw::mixer::StripRecord* master = carried.record_of(kMasterNodeId);
  ASSERT_NE(master, nullptr) << "the master carried nothing";
  EXPECT_FLOAT_EQ(master->strip.volume, 0.5f);
  // Stopping again applies nothing twice and loses nothing.
  runtime_->stop();
  EXPECT_EQ(runtime_->stopped_strips().records.size(), carried.records.size());
}

// What the waiting commands hand back, and the plug-ins they gave the mixer, are released on
// the main thread and nowhere else, after a stop or with the drop alone.
TEST_F(StoppedWithCommandsWaiting, TheirPluginsGoToTheMainThreadWithTheStoppedMixer) {
  struct Case {
    const char* name;
    bool stop_first;
  };
  for (const Case& c : {Case{"stopped, then dropped", true}, Case{"dropped", false}}) {
    SCOPED_TRACE(c.name);
    if (runtime_ == nullptr) {
      ASSERT_NO_FATAL_FAILURE(open());
    }
    // Each removal hands its plug-in back, the last one stays in the master's chain; as many
    // as the ring holds.
    std::vector<std::shared_ptr<FakePluginProbe>> probes;
    while (probes.size() + 1 < kCommandRingSlots / 2) {
      probes.push_back(send_master_plugin());
      send(remove_plugin(RemovalChainKind::kEffect, 0, kMasterNodeId));
    }
    probes.push_back(send_master_plugin());
    if (c.stop_first) runtime_->stop();
    drop_elsewhere();
    for (const auto& probe : probes) {
      EXPECT_FALSE(probe->released.load()) << "released off the main thread";
    }
    main_thread_->pump();
    for (std::size_t i = 0; i < probes.size(); ++i) {
      EXPECT_TRUE(probes[i]->released.load()) << "plug-in " << i << " was lost";
      EXPECT_EQ(probes[i]->released_on, std::this_thread::get_id()) << "plug-in " << i;
    }
  }
}

}  // namespace
}  // namespace korvanel::runtime
