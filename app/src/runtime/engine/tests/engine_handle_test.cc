// The engine handle with a real "daw-engine" thread: its answers before start, while running,
// after stop and after the thread failed; restarts; the ARA transport sink.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "daw/core/log.h"
#include "korvanel/runtime/engine/engine.h"
#include "process_threads.h"
#include "recording_midi_output_backend.h"

namespace korvanel::runtime {
namespace {

using namespace std::chrono_literals;

EngineStartOptions quiet_options(BackendEventSink events = [](BackendEvent) {}) {
  EngineStartOptions options;
  options.events = std::move(events);
  options.midi_backend = [] {
    return std::make_unique<daw::midi::testing::RecordingMidiOutputBackend>();
  };
  return options;
}

using korvanel::testing::wait_for_threads_named;

// The OS name of the engine thread. A thread just joined, this test's or an earlier one's, may
// still be listed for a moment: the tests wait for the count they expect.
constexpr std::string_view kEngineThread = "daw-engine";

// Sends until the engine's answer is no longer success (the thread ended), at most 5 s.
daw::Status send_until_refused(Engine& engine) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  daw::Status sent;
  while ((sent = engine.send(engine_command::SetMidiLearnActive{true})) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  return sent;
}

TEST(EngineHandle, BeforeStartEverythingAnswersNotStartedAndTheSnapshotIsTheDefault) {
  Engine engine;
  EXPECT_EQ(engine.send(engine_command::SetMidiLearnActive{true}).error(), "engine not started");
  EXPECT_EQ(engine.send_transport_with_reply(transport_command::Stop{}).error(),
            "engine not started");
  EXPECT_EQ(engine.send_mirror_runtime_patch(mirror::runtime_patch::NoChange{}).error(),
            "engine not started");
  EXPECT_EQ(engine.send_automation_write_locks({}).error(), "engine not started");
  EXPECT_EQ(engine.command_sender().error(), "engine not started");
  const daw::transport::TransportSnapshot snapshot = engine.transport_snapshot();
  EXPECT_EQ(snapshot, daw::transport::TransportSnapshot{});
  EXPECT_EQ(snapshot.bpm, 120.0f);
  EXPECT_EQ(engine.shared_timeline()->revision(), 0u);
  engine.take_and_stop();  // nothing to stop
}

TEST(EngineHandle, RunsUntilTakeAndStopThenAnswersNotStartedAgain) {
  Engine engine;
  std::atomic<int> snapshots{0};
  engine.start(quiet_options([&](BackendEvent event) {
    if (std::holds_alternative<backend_event::TransportSnapshotChanged>(event)) ++snapshots;
  }));
  EXPECT_EQ(wait_for_threads_named(kEngineThread, 1), 1);
  auto reply = engine.send_transport_with_reply(transport_command::Stop{});
  ASSERT_TRUE(reply);
  Received<EngineReply> answer = reply->receive_for(5s);
  ASSERT_EQ(answer.status, ReceiveStatus::Value);
  EXPECT_TRUE(*answer.value);
  EXPECT_GE(snapshots.load(), 1);
  EXPECT_EQ(engine.transport_snapshot().snapshot_revision, static_cast<std::uint64_t>(snapshots));

  engine.take_and_stop();
  EXPECT_EQ(wait_for_threads_named(kEngineThread, 0), 0);
  EXPECT_EQ(engine.send(engine_command::SetMidiLearnActive{true}).error(), "engine not started");
}

TEST(EngineHandle, StartingTwiceLeavesOneThreadAndTheFirstWasStopped) {
  Engine engine;
  engine.start(quiet_options());
  auto first = engine.command_sender();
  ASSERT_TRUE(first);
  engine.start(quiet_options());
  EXPECT_EQ(wait_for_threads_named(kEngineThread, 1), 1);
  // The first thread took Shutdown and was joined: its channel is closed.
  EXPECT_EQ((*first)->request({AraTransportKind::Play}).error(), "sending on a closed channel");
  EXPECT_TRUE(engine.send(engine_command::SetMidiLearnActive{true}));
}

TEST(EngineHandle, AfterTheThreadFailedSendsAnswerAClosedChannelAtOnce) {
  daw::LogCapture log;
  Engine engine;
  engine.start(quiet_options([](BackendEvent) { throw std::runtime_error("the page is gone"); }));
  EXPECT_EQ(send_until_refused(engine).error(), "sending on a closed channel");
  EXPECT_EQ(engine.send_transport_with_reply(transport_command::Stop{}).error(),
            "sending on a closed channel");
  EXPECT_EQ(engine.send_mirror_runtime_patch(mirror::runtime_patch::NoChange{}).error(),
            "sending on a closed channel");
  // The handle still holds the ended engine: the sink can be made, its requests go nowhere.
  auto sink = engine.command_sender();
  ASSERT_TRUE(sink);
  EXPECT_EQ((*sink)->request({AraTransportKind::Pause}).error(), "sending on a closed channel");
  engine.take_and_stop();
  // The thread logs its failure once its loop, and the channel with it, is gone; the join in
  // take_and_stop is what orders that line before this read.
  EXPECT_TRUE(log.contains("[engine] engine thread ended by a failure: the page is gone"));
  EXPECT_EQ(engine.send(engine_command::SetMidiLearnActive{true}).error(), "engine not started");
}

TEST(EngineHandle, ADroppedHandleStopsItsEngine) {
  {
    Engine engine;
    engine.start(quiet_options());
    EXPECT_EQ(wait_for_threads_named(kEngineThread, 1), 1);
  }
  EXPECT_EQ(wait_for_threads_named(kEngineThread, 0), 0);
}

TEST(EngineHandle, SettingTheInputFactoryTwiceWarnsOnce) {
  daw::LogCapture log;
  Engine engine;
  // The handle only holds the factory; it never looks inside.
  auto owner = std::make_shared<int>(0);
  auto factory = std::shared_ptr<RealMixerInputSourceFactory>(
      owner, reinterpret_cast<RealMixerInputSourceFactory*>(owner.get()));
  engine.set_input_factory(factory);
  EXPECT_TRUE(log.lines().empty());
  engine.set_input_factory(factory);
  engine.set_input_factory(nullptr);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[engine] set_input_factory called more than once; "
                                      "overwriting (this is unexpected in production)",
                                      "[engine] set_input_factory called more than once; "
                                      "overwriting (this is unexpected in production)"}));
}

TEST(EngineTransportSink, SendsEveryRequestAsItCameAndAnswersOnlyTheSendError) {
  ChannelPair<EngineCommand> channel = make_channel<EngineCommand>();
  EngineTransportSink sink(channel.sender);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // The engine decides what a negative or non-finite value means; the sink passes it on.
  EXPECT_TRUE(sink.request({AraTransportKind::Locate, false, -3.0, 0.0}));
  EXPECT_TRUE(sink.request({AraTransportKind::Locate, false, nan, 0.0}));
  EXPECT_TRUE(sink.request({AraTransportKind::SetCycleRange, false, 1.0, infinity}));
  EXPECT_TRUE(sink.request({AraTransportKind::EnableCycle, true, 0.0, 0.0}));
  std::vector<AraTransportRequest> received;
  for (;;) {
    Received<EngineCommand> item = channel.receiver.try_receive();
    if (item.status != ReceiveStatus::Value) break;
    received.push_back(std::get<engine_command::AraTransport>(*item.value).request);
  }
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0].first, -3.0);
  EXPECT_TRUE(std::isnan(received[1].first));
  EXPECT_EQ(received[2].second, infinity);
  EXPECT_EQ(received[3], (AraTransportRequest{AraTransportKind::EnableCycle, true, 0.0, 0.0}));

  channel.receiver = EngineCommandReceiver();
  EXPECT_EQ(sink.request({AraTransportKind::Play}).error(), "sending on a closed channel");
}

TEST(EngineHandle, TheAraSinkReachesTheRunningEngine) {
  Engine engine;
  engine.start(quiet_options());
  auto sink = engine.command_sender();
  ASSERT_TRUE(sink);
  EXPECT_TRUE((*sink)->request({AraTransportKind::Locate, false, -1.0, 0.0}));
  EXPECT_TRUE(
      (*sink)->request({AraTransportKind::Locate, false, std::numeric_limits<double>::infinity()}));
  engine.take_and_stop();
  EXPECT_EQ((*sink)->request({AraTransportKind::Play}).error(), "sending on a closed channel");
}

// Everything sent before it has been applied and published once its reply is in.
daw::transport::TransportSnapshot after_barrier(Engine& engine) {
  auto reply = engine.send_mirror_runtime_patch(mirror::runtime_patch::NoChange{});
  EXPECT_TRUE(reply);
  if (reply) {
    EXPECT_EQ(reply->receive_for(5s).status, ReceiveStatus::Value);
  }
  return engine.transport_snapshot();
}

TEST(EngineHandle, AraRequestsMoveTheTransportAndNonFiniteOnesAreIgnored) {
  Engine engine;
  engine.start(quiet_options());
  auto sink = engine.command_sender();
  ASSERT_TRUE(sink);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();

  ASSERT_TRUE(engine.send(engine_command::Transport{transport_command::Seek{4.0}}));
  ASSERT_TRUE((*sink)->request({AraTransportKind::Locate, false, -1.0, 0.0}));
  EXPECT_EQ(after_barrier(engine).position_beats, 0.0);

  ASSERT_TRUE(engine.send(engine_command::Transport{transport_command::Seek{4.0}}));
  ASSERT_TRUE((*sink)->request({AraTransportKind::Locate, false, nan, 0.0}));
  ASSERT_TRUE((*sink)->request({AraTransportKind::Locate, false, infinity, 0.0}));
  EXPECT_EQ(after_barrier(engine).position_beats, 4.0);

  // 120 bpm: half a second is one quarter.
  ASSERT_TRUE((*sink)->request({AraTransportKind::SetCycleRange, false, 0.5, 1.0}));
  ASSERT_TRUE((*sink)->request({AraTransportKind::SetCycleRange, false, 1.0, infinity}));
  ASSERT_TRUE((*sink)->request({AraTransportKind::SetCycleRange, false, 1.0, -1.0}));
  ASSERT_TRUE((*sink)->request({AraTransportKind::EnableCycle, true, 0.0, 0.0}));
  const daw::transport::TransportSnapshot cycled = after_barrier(engine);
  EXPECT_EQ(cycled.loop_start, 1.0);
  EXPECT_EQ(cycled.loop_end, 3.0);
  EXPECT_TRUE(cycled.loop_enabled);
}

}  // namespace
}  // namespace korvanel::runtime
