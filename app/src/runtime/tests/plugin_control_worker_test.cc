/*
 * Tests the worker thread behind ControlClient, which serves state requests by borrowing an
 * instance from the audio callback. For each request it sends a Detach, waits for the Detached
 * answer, and makes the state call on its own thread. It then sends a Restore and turns the
 * Restored or Rejected answer into the reply. ScriptedWorker plays the audio thread by hand,
 * popping commands and pushing answers. SteppedCallback runs the real callback service on a
 * hand-stepped Rig, under a guard that counts allocations and locks. The tests cover the request
 * queue limit and ids, one lend at a time, protocol errors, which thread destroys refused
 * instances, and shutdown with a live or dead stream.
 */
#include "korvanel/runtime/plugin_control_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daw/core/log.h"
#include "daw/engine/effect_processor.h"
#include "pumped_main_thread.h"
#include "realtime_guard.h"
#include "runtime_test_support.h"
#include "test_plugins.h"

namespace korvanel::runtime {
namespace {

using namespace std::chrono_literals;
using daw::AudioEngineError;
using daw::plugin::PluginError;
using daw::plugin::PluginErrorKind;
using korvanel::testing::FakePluginProbe;
using Reason = ControlRejectReason;

constexpr NodeId kNode = 5;
constexpr ControlTarget kSlot{kNode, ControlTarget::kEffect, 0};

// Lets a test hold a state call inside the plug-in until it releases it.
class Gate {
 public:
  // Only a closed gate blocks pass(). open_ starts true, so a StatefulEffect given an unclosed
  // gate runs straight through.
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    // The notify comes after the lock is dropped. pass() re-checks open_ under the mutex, so the
    // wakeup cannot be lost.
    changed_.notify_all();
  }
  // Marks the call as entered, then waits until the gate is open.
  void pass() {
    std::unique_lock lock(mutex_);
    // entered_ is never reset, so wait_entered reports whether any call has reached the gate so
    // far. With a 0 ms timeout it only polls.
    entered_ = true;
    changed_.notify_all();
    // The wait predicate also covers a gate that was opened before this call waited, and any
    // spurious wakeups.
    changed_.wait(lock, [&] { return open_; });
  }
  bool wait_entered(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return entered_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  bool entered_ = false;
};

// A gain effect with a state of its own: its state calls record their thread, its destroy
// records the thread it ran on.
class StatefulEffect final : public korvanel::testing::GainEffect {
 public:
  struct Record {
    std::mutex mutex;
    std::vector<std::uint8_t> state;
    std::thread::id state_call_thread;
    std::thread::id destroyed_on;
    // Atomic so that step_until can poll the count without taking the mutex.
    std::atomic<int> state_calls{0};
  };

  explicit StatefulEffect(std::vector<std::uint8_t> state, std::shared_ptr<Gate> gate = nullptr)
      : GainEffect(0.5f), record_(std::make_shared<Record>()), gate_(std::move(gate)) {
    record_->state = std::move(state);
  }
  std::shared_ptr<Record> record() const { return record_; }

  daw::Expected<std::vector<std::uint8_t>, PluginError> get_state() override {
    enter();
    std::lock_guard lock(record_->mutex);
    return record_->state;
  }
  daw::Expected<void, PluginError> set_state(std::span<const std::uint8_t> state) override {
    enter();
    std::lock_guard lock(record_->mutex);
    record_->state.assign(state.begin(), state.end());
    return {};
  }
  daw::Expected<void, PluginError> destroy() override {
    std::lock_guard lock(record_->mutex);
    // The thread is recorded before the base destroy runs. Tests compare it with the state-call
    // thread and with their own thread.
    record_->destroyed_on = std::this_thread::get_id();
    return GainEffect::destroy();
  }

 private:
  void enter() {
    // enter() takes the record mutex only to note the thread and releases it before the gate. A
    // call held at the gate therefore leaves the record readable.
    record_->state_calls.fetch_add(1);
    {
      std::lock_guard lock(record_->mutex);
      record_->state_call_thread = std::this_thread::get_id();
    }
    if (gate_) gate_->pass();
  }

  std::shared_ptr<Record> record_;
  std::shared_ptr<Gate> gate_;
};

class FailingStateEffect final : public korvanel::testing::GainEffect {
 public:
  FailingStateEffect() : GainEffect(1.0f) {}
  daw::Expected<std::vector<std::uint8_t>, PluginError> get_state() override {
    // The worker reports this as "StateFailed: no state today" and still gives the instance back.
    return daw::Unexpected(PluginError{"no state today", PluginErrorKind::StateFailed});
  }
};

template <typename Answer>
ControlReply<Answer> wait_reply(PendingControlReply<Answer>& pending) {
  // A timeout or disconnect becomes an io error that carries the receive status number. A missing
  // answer then fails the string comparison instead of hanging the test.
  auto received = pending.receiver.receive_for(5s);
  if (received.status != ReceiveStatus::Value) {
    return daw::Unexpected(
        AudioEngineError::io("no answer: " + std::to_string(int(received.status))));
  }
  return std::move(*received.value);
}

template <typename Answer>
std::string error_text(const ControlReply<Answer>& reply) {
  // Success maps to a fixed text, so each outcome can be checked with one string comparison.
  return reply ? std::string("(success)") : reply.error().to_string();
}

// ---- The worker against a scripted callback: the test plays the audio thread's part. ----

struct ScriptedWorker {
  AudioControlEndpoint endpoint;
  // Stands for the output stream being alive. Storing false tells the worker that no callback will
  // answer.
  daw::audio_device::AliveFlag alive = daw::audio_device::make_alive_flag();
  std::unique_ptr<ControlClient> client;

  ScriptedWorker() {
    auto [callback, ends] = make_plugin_control_channel();
    endpoint = std::move(callback);
    auto spawned = spawn_plugin_control_worker(std::move(ends), alive);
    if (!spawned) throw std::runtime_error(spawned.error().to_string());
    client = std::move(*spawned);
  }
  ~ScriptedWorker() {
    // The flag is cleared before shutdown. With the flag false, shutdown answers a waiting
    // requester instead of waiting for a lend that no callback will send, as the shutdown test
    // shows.
    alive->store(false);
    client->shutdown();
  }

  // The worker's next command, waited for up to 5 s.
  ControlCommand next_command() {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
      if (auto command = endpoint.pop_command()) return std::move(*command);
      // Polls every 200 µs until the 5 s deadline and throws if nothing arrives, so a missing
      // command fails the test instead of hanging it.
      std::this_thread::sleep_for(200us);
    }
    throw std::runtime_error("the worker sent no command");
  }
  ControlCommand::Detach next_detach() {
    ControlCommand command = next_command();
    auto* detach = std::get_if<ControlCommand::Detach>(&command.body);
    if (detach == nullptr) throw std::runtime_error("expected a lend");
    return *detach;
  }
  ControlCommand::Restore next_restore() {
    ControlCommand command = next_command();
    auto* restore = std::get_if<ControlCommand::Restore>(&command.body);
    if (restore == nullptr) throw std::runtime_error("expected a give-back");
    return std::move(*restore);
  }
  void answer(ControlResponse response) { endpoint.push_response(std::move(response)); }
  // The answer echoes the lend's transaction, revision and target, which is what the worker
  // matches against.
  void lend(const ControlCommand::Detach& detach, daw::engine::PluginInstancePtr instance) {
    answer({ControlResponse::Detached{std::move(instance), detach.transaction, detach.revision,
                                      detach.target}});
  }
  void restored(const ControlCommand::Restore& restore, std::uint64_t revision) {
    answer({ControlResponse::Restored{restore.transaction, revision, restore.target}});
  }
};

std::unique_ptr<StatefulEffect> effect_with(std::vector<std::uint8_t> state) {
  return std::make_unique<StatefulEffect>(std::move(state));
}

TEST(PluginControlWorker, TheSeventeenthQueuedRequestIsRefusedAndItsIdIsNotReused) {
  ScriptedWorker w;
  // The first request gets id 1. The worker takes it at once and sends its lend, so it no longer
  // counts against the queue.
  auto busy = w.client->get_state(kSlot, 0);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->request_id, 1u);
  const ControlCommand::Detach first = w.next_detach();  // the worker waits for this lend now

  std::vector<PendingControlReply<ComponentStateAnswer>> queued;
  // Sixteen more requests fill the queue behind the one being served.
  for (int i = 0; i < 16; ++i) {
    auto pending = w.client->get_state(kSlot, 0);
    ASSERT_TRUE(pending) << i;
    queued.push_back(std::move(*pending));
  }
  auto refused = w.client->get_state(kSlot, 0);
  // The seventeenth queued request is refused at once.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "audio command queue is full");

  // Every lend refused: the worker answers each and drains its queue.
  w.answer({ControlResponse::Rejected{Reason::kTargetBusy, nullptr, first.transaction, 0, kSlot}});
  // A refused lend reaches the requester as an audio io error with the refusal's text.
  EXPECT_EQ(error_text(wait_reply(*busy)), "audio io error: plugin control target is busy");
  for (auto& pending : queued) {
    const ControlCommand::Detach detach = w.next_detach();
    w.answer({ControlResponse::Rejected{Reason::kTargetNotFound, nullptr, detach.transaction, 0,
                                        kSlot}});
    EXPECT_EQ(error_text(wait_reply(pending)), "audio io error: plugin control target not found");
  }
  auto later = w.client->get_state(kSlot, 0);
  ASSERT_TRUE(later);
  // Ids 1 to 17 went to the served and queued requests, and the refused request still used up 18.
  EXPECT_EQ(later->request_id, 19u);  // 18 went to the refused request
}

TEST(PluginControlWorker, ShutDownAnswersTheWaitingRequesterAndDropsTheQueued) {
  ScriptedWorker w;
  auto waiting = w.client->get_state(kSlot, 0);
  auto next = w.client->set_state(kSlot, 0, {1, 2, 3});
  auto queued = w.client->get_state_bundle(kSlot, 0);
  // One request waits on its lend, one is taken from the queue during shutdown, and the bundle
  // request stays queued.
  ASSERT_TRUE(waiting && next && queued);
  (void)w.next_detach();
  // With the stream marked dead, shutdown cannot wait for an answer to the lend.
  w.alive->store(false);  // nobody will answer the lend
  w.client->shutdown();
  EXPECT_FALSE(w.client->running());
  EXPECT_EQ(error_text(wait_reply(*waiting)), "audio engine not started");
  // The worker takes one more request, answers it and leaves; the rest go with its queue.
  EXPECT_EQ(error_text(wait_reply(*next)), "audio engine not started");
  // The still-queued bundle request gets no answer. Its sender is dropped with the worker's queue.
  EXPECT_EQ(queued->receiver.try_receive().status, ReceiveStatus::Disconnected);

  auto after = w.client->get_controller_state(kSlot, 0);
  ASSERT_FALSE(after);
  // Once the worker has stopped, every new request is refused immediately with the same text.
  EXPECT_EQ(after.error().to_string(), "audio engine not started");
}

TEST(PluginControlWorker, TwoRequestsAreServedOneLendAfterTheOther) {
  ScriptedWorker w;
  auto first = w.client->get_state(kSlot, 4);
  auto second = w.client->get_state(kSlot, 4);
  ASSERT_TRUE(first && second);
  const auto lend1 = w.next_detach();
  EXPECT_EQ(lend1.revision, 4u);
  w.lend(lend1, effect_with({1}));
  // The worker gives the first instance back before it lends again, so only one instance is ever
  // out at a time.
  auto back1 = w.next_restore();  // not the second lend: the first instance comes back first
  EXPECT_EQ(back1.transaction, lend1.transaction);
  w.restored(back1, 4);
  const auto lend2 = w.next_detach();
  // Transactions are numbered one after another across requests.
  EXPECT_EQ(lend2.transaction, lend1.transaction + 1);
  w.lend(lend2, effect_with({2}));
  w.restored(w.next_restore(), 4);

  auto answer1 = wait_reply(*first);
  auto answer2 = wait_reply(*second);
  ASSERT_TRUE(answer1 && answer2);
  EXPECT_EQ(answer1->payload, std::vector<std::uint8_t>{1});
  EXPECT_EQ(answer1->request_id, 1u);
  // The revision passed to get_state, 4 here, is carried on the lend and comes back in the answer.
  EXPECT_EQ(answer1->revision, 4u);
  EXPECT_EQ(answer2->payload, std::vector<std::uint8_t>{2});
  EXPECT_EQ(answer2->request_id, 2u);
}

TEST(PluginControlWorker, AnswersOfTheCallbackAndWhatBecomesOfTheInstances) {
  struct Case {
    const char* name;
    // Plays the callback for one get_state request; answers the instance the worker was lent
    // (null when none was lent).
    std::function<daw::engine::PluginInstancePtr(ScriptedWorker&)> play;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"a lend answered with a give-back",
       [](ScriptedWorker& w) {
         const auto lend = w.next_detach();
         w.answer({ControlResponse::Restored{lend.transaction, 0, kSlot}});
         return nullptr;
       },
       "audio io error: plugin control protocol received restore before detach"},
      {"a refused lend",
       [](ScriptedWorker& w) {
         const auto lend = w.next_detach();
         w.answer({ControlResponse::Rejected{Reason::kFlushFailed, nullptr, lend.transaction, 0,
                                             kSlot}});
         return nullptr;
       },
       "audio io error: plugin parameter flush failed before state capture"},
      {"a give-back refused: the returned instance is destroyed by the worker",
       [](ScriptedWorker& w) {
         const auto lend = w.next_detach();
         w.lend(lend, effect_with({7}));
         auto back = w.next_restore();
         // The returned instance is sent back inside the refusal. The worker then owns it and
         // destroys it.
         w.answer({ControlResponse::Rejected{Reason::kTransactionStale, std::move(back.instance),
                                             back.transaction, 0, kSlot}});
         return nullptr;
       },
       "audio io error: plugin control transaction became stale"},
      {"a second lend answered to the give-back: that instance is destroyed",
       [](ScriptedWorker& w) {
         const auto lend = w.next_detach();
         w.lend(lend, effect_with({7}));
         auto back = w.next_restore();
         // A second Detached where a Restored was expected. The worker destroys that extra
         // instance and fails the request.
         w.lend(lend, effect_with({8}));
         return std::move(back.instance);
       },
       "audio io error: plugin control protocol detached twice"},
      {"the state call fails: the instance still goes back",
       [](ScriptedWorker& w) {
         const auto lend = w.next_detach();
         w.lend(lend, std::make_unique<FailingStateEffect>());
         auto back = w.next_restore();
         // The failed state call still leads to a give-back. The scripted callback confirms it,
         // and the reply carries the plug-in's error.
         w.restored(back, 0);
         return std::move(back.instance);
       },
       "audio io error: StateFailed: no state today"},
      {"an edit landed while the instance was lent",
       [](ScriptedWorker& w) {
         const auto lend = w.next_detach();
         w.lend(lend, effect_with({7}));
         auto back = w.next_restore();
         // The answer's revision of 1 differs from the request's 0. The worker therefore voids the
         // state it read, even though the instance came back.
         w.restored(back, 1);
         return std::move(back.instance);
       },
       "audio io error: plugin target project revision changed during state transaction"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ScriptedWorker w;
    auto pending = w.client->get_state(kSlot, 0);
    ASSERT_TRUE(pending);
    // Holds the instance the worker gave back until the case ends, standing in for the audio
    // thread taking it back.
    daw::engine::PluginInstancePtr kept = test.play(w);
    EXPECT_EQ(error_text(wait_reply(*pending)), test.answer);
  }
}

// A state read whose give-back finds no slot: the callback hands the instance back refused.
struct RefusedGiveBack {
  std::shared_ptr<StatefulEffect::Record> record;
  std::shared_ptr<FakePluginProbe> probe;
};
RefusedGiveBack refuse_the_give_back(ScriptedWorker& w) {
  auto pending = w.client->get_state(kSlot, 0);
  EXPECT_TRUE(pending);
  const auto lend = w.next_detach();
  auto lent = effect_with({7});
  // The record and probe are taken before the instance is moved away, so the test can still see
  // its destruction.
  RefusedGiveBack refused{lent->record(), lent->probe()};
  w.lend(lend, std::move(lent));
  auto back = w.next_restore();
  // Refusing the give-back hands the instance back to the worker to dispose of.
  w.answer({ControlResponse::Rejected{Reason::kTargetNotFound, std::move(back.instance),
                                      back.transaction, 0, kSlot}});
  EXPECT_EQ(error_text(wait_reply(*pending)), "audio io error: plugin control target not found");
  return refused;
}

TEST(PluginControlWorker, RefusedAndDuplicateInstancesAreDestroyedOnTheWorkerThread) {
  ScriptedWorker w;
  auto [record, probe] = refuse_the_give_back(w);
  EXPECT_EQ(probe->destroy_calls.load(), 1u);
  EXPECT_TRUE(probe->released.load());
  std::lock_guard lock(record->mutex);
  // The worker made the state call, so its thread is the one recorded there. Destruction ran on
  // that same thread.
  EXPECT_EQ(record->destroyed_on, record->state_call_thread);  // the worker's thread
  EXPECT_NE(record->destroyed_on, std::this_thread::get_id());
}

// Once the runtime has handed it the retire queue, what the worker may not give back (its
// slot went with a replaced mixer) is destroyed on the main thread, not on the worker's.
TEST(PluginControlWorker, WithARetireQueueARefusedInstanceIsDestroyedOnTheMainThread) {
  auto main = std::make_shared<korvanel::testing::PumpedMainThread>();
  auto cell = std::make_shared<RetireQueueCell>("plugin retire queue");
  **cell->lock() = PluginRetireQueue::create(main);
  ScriptedWorker w;
  w.client->hand_plugins_to(cell);
  auto [record, probe] = refuse_the_give_back(w);
  // Nothing is destroyed until the main thread is pumped.
  EXPECT_EQ(probe->destroy_calls.load(), 0u);
  EXPECT_GE(main->pump(), 1u);
  EXPECT_EQ(probe->destroy_calls.load(), 1u);
  EXPECT_TRUE(probe->released.load());
  std::lock_guard lock(record->mutex);
  // pump() runs on the test's thread, so a matching thread id shows the destroy ran from the
  // pumped queue.
  EXPECT_EQ(record->destroyed_on, std::this_thread::get_id());
}

TEST(PluginControlWorker, AStaleLendArrivingDuringALaterWaitIsDisposedOf) {
  ScriptedWorker w;
  auto pending = w.client->get_state(kSlot, 0);
  ASSERT_TRUE(pending);
  const auto lend = w.next_detach();
  auto stale = effect_with({9});
  auto stale_probe = stale->probe();
  // A Detached with a transaction no request holds arrives while the worker waits for its own
  // lend. The worker destroys it and keeps waiting.
  w.answer({ControlResponse::Detached{std::move(stale), lend.transaction + 40, 0, kSlot}});
  // A refusal for another unknown transaction arrives next. It too must not end the wait.
  w.answer({ControlResponse::Rejected{Reason::kTransactionStale, effect_with({9}),
                                      lend.transaction + 41, 0, kSlot}});
  w.lend(lend, effect_with({3}));
  w.restored(w.next_restore(), 0);
  auto answer = wait_reply(*pending);
  ASSERT_TRUE(answer) << answer.error().to_string();
  // Only the answer matching the real transaction completes the request.
  EXPECT_EQ(answer->payload, std::vector<std::uint8_t>{3});
  EXPECT_EQ(stale_probe->destroy_calls.load(), 1u);
  EXPECT_TRUE(stale_probe->released.load());
}

// ---- The worker against the callback's real service on a hand-stepped audio thread. ----

class SteppedCallback {
 public:
  explicit SteppedCallback(std::unique_ptr<korvanel::testing::FakePlugin> plugin)
      : probe_(plugin->probe()), buffer_(64 * 2) {
    auto [endpoint, ends] = make_plugin_control_channel();
    rig_.state->control = std::move(endpoint);
    rig_.state->mixer.set_volume_db_now(kNode, 0.0f);
    (void)rig_.state->mixer.insert_source(kNode, std::make_unique<testing::ConstantSource>(1.0f),
                                          daw::mixer::NodeParts::complete());
    rig_.transport->sample_rate = 48000;
    rig_.state->mixer.effect_processor_mut(kNode)->append(
        daw::engine::EffectSlotParts::make(std::move(plugin)));
    // The render plan is prepared before the first step, so each step renders the source through
    // the effect slot.
    rig_.state->mixer.prepare_render_plan();
    auto spawned = spawn_plugin_control_worker(std::move(ends), alive_);
    if (!spawned) throw std::runtime_error(spawned.error().to_string());
    client_ = std::move(*spawned);
  }
  ~SteppedCallback() {
    alive_->store(false);
    client_->shutdown();
  }

  // One callback, under the real-time guard.
  void step() {
    korvanel::testing::RealtimeGuard guard;
    {
      // The process call runs marked as the audio thread.
      const daw::AudioThreadScope audio_role;
      audio_thread_process(*rig_.state, 48000, 64, buffer_);
    }
    // Counts allocations, deallocations and locks inside each callback. The tests require the
    // total to stay 0 while lending and taking back.
    violations_ += guard.allocations() + guard.deallocations() + guard.locks();
  }
  // Steps until `done` holds, up to 5 s.
  bool step_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
      // The condition is checked before every step. The 100 µs sleep gives the worker thread time
      // to act between callbacks.
      if (done()) return true;
      step();
      std::this_thread::sleep_for(100us);
    }
    return done();
  }
  template <typename Answer>
  ControlReply<Answer> step_for(PendingControlReply<Answer>& pending) {
    std::optional<ControlReply<Answer>> reply;
    step_until([&] {
      auto received = pending.receiver.try_receive();
      if (received.status == ReceiveStatus::Value) reply = std::move(received.value);
      // A disconnected receiver also ends the stepping, and it is then reported as "no answer".
      return reply.has_value() || received.status == ReceiveStatus::Disconnected;
    });
    if (!reply) return daw::Unexpected(AudioEngineError::io("no answer"));
    return std::move(*reply);
  }

  bool slot_holds_instance() {
    return rig_.state->mixer.effect_processor_mut(kNode)->slot_instance(0) != nullptr;
  }
  // What the last callback played on the left channel (the source's 1.0 through the gain).
  float level() const { return buffer_[0]; }
  void send(AudioCommand command) { rig_.send(std::move(command)); }

  ControlClient& client() { return *client_; }
  daw::audio_device::AliveFlag& alive() { return alive_; }
  const std::shared_ptr<FakePluginProbe>& probe() const { return probe_; }
  std::size_t violations() const { return violations_; }

 private:
  testing::Rig rig_;
  std::shared_ptr<FakePluginProbe> probe_;
  std::vector<float> buffer_;
  daw::audio_device::AliveFlag alive_ = daw::audio_device::make_alive_flag();
  std::unique_ptr<ControlClient> client_;
  std::size_t violations_ = 0;
};

TEST(PluginControlService, GetAndSetGoThroughALendAndTheInstanceKeepsPlaying) {
  auto effect = std::make_unique<StatefulEffect>(std::vector<std::uint8_t>{1, 2});
  auto record = effect->record();
  SteppedCallback callback(std::move(effect));
  callback.step();
  const float level = callback.level();
  EXPECT_GT(level, 0.0f);

  // The write and the following read each go through a full lend and give-back.
  auto written = callback.client().set_state(kSlot, 0, {5, 6, 7});
  ASSERT_TRUE(written);
  auto done = callback.step_for(*written);
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(done->request_id, written->request_id);

  auto read = callback.client().get_state(kSlot, 0);
  ASSERT_TRUE(read);
  auto state = callback.step_for(*read);
  ASSERT_TRUE(state) << state.error().to_string();
  EXPECT_EQ(state->payload, (std::vector<std::uint8_t>{5, 6, 7}));
  EXPECT_TRUE(callback.slot_holds_instance());
  const auto processed = callback.probe()->process_calls.load();
  callback.step();
  EXPECT_GT(callback.probe()->process_calls.load(), processed);
  // The level matches the level before the lends, so the gain stayed the same.
  EXPECT_FLOAT_EQ(callback.level(), level);
  EXPECT_EQ(callback.violations(), 0u);
}

TEST(PluginControlService, ARequesterThatGaveUpStillGetsItsInstanceBack) {
  auto effect = std::make_unique<StatefulEffect>(std::vector<std::uint8_t>{4});
  auto record = effect->record();
  SteppedCallback callback(std::move(effect));
  {
    // The request's receiver is dropped at the closing brace, before any callback has run.
    auto abandoned = callback.client().get_state(kSlot, 0);
    ASSERT_TRUE(abandoned);
  }  // the receiver is gone before the callback lends anything
  // The worker still makes the state call with no one waiting for the answer, then gives the
  // instance back.
  ASSERT_TRUE(callback.step_until([&] { return record->state_calls.load() == 1; }));
  ASSERT_TRUE(callback.step_until([&] { return callback.slot_holds_instance(); }));
  EXPECT_FALSE(callback.probe()->released.load());
  EXPECT_EQ(callback.violations(), 0u);
}

TEST(PluginControlService, ARevisionChangedBeforeTheLendLeavesTheInstanceAlone) {
  auto effect = std::make_unique<StatefulEffect>(std::vector<std::uint8_t>{4});
  auto record = effect->record();
  SteppedCallback callback(std::move(effect));
  // The epoch moves to 3 before the request, which still carries revision 0.
  callback.send(AudioCommand(cmd::SetMidiBlockEpoch{3}));
  auto read = callback.client().get_state(kSlot, 0);
  ASSERT_TRUE(read);
  EXPECT_EQ(error_text(callback.step_for(*read)),
            "audio io error: plugin target project revision changed during state transaction");
  // The lend is refused at the revision check, so no state call runs.
  EXPECT_EQ(record->state_calls.load(), 0);
  EXPECT_TRUE(callback.slot_holds_instance());
  EXPECT_EQ(callback.violations(), 0u);
}

TEST(PluginControlService, AnEditDuringAReadKeepsThePlugInInItsSlotAndVoidsTheAnswer) {
  auto gate = std::make_shared<Gate>();
  gate->close();
  auto effect = std::make_unique<StatefulEffect>(std::vector<std::uint8_t>{4}, gate);
  SteppedCallback callback(std::move(effect));
  callback.step();
  const float level = callback.level();  // through the effect's gain of 0.5
  auto read = callback.client().get_state(kSlot, 0);
  ASSERT_TRUE(read);
  // Steps until the worker's get_state is held at the gate, which means the instance is lent.
  ASSERT_TRUE(callback.step_until([&] { return gate->wait_entered(0ms); }));
  callback.step();
  // With the slot empty, the source's 1.0 passes unscaled, twice the 0.5 played through the
  // effect.
  EXPECT_FLOAT_EQ(callback.level(), 2 * level);  // the lent slot passes its input through
  // The epoch changes while the state call is held, so the read can no longer be trusted.
  callback.send(AudioCommand(cmd::SetMidiBlockEpoch{2}));
  callback.step();
  gate->open();
  EXPECT_EQ(error_text(callback.step_for(*read)),
            "audio io error: plugin target project revision changed during state transaction");
  // The give-back is taken whatever the revision, so the plug-in returns to its slot and keeps its
  // 0.5 gain, even though the read is refused.
  EXPECT_TRUE(callback.slot_holds_instance());
  EXPECT_FALSE(callback.probe()->released.load());
  callback.step();
  EXPECT_FLOAT_EQ(callback.level(), level);
  EXPECT_EQ(callback.violations(), 0u);
}

TEST(PluginControlService, ShutDownWhileLentHandsTheInstanceBackFirst) {
  auto gate = std::make_shared<Gate>();
  gate->close();
  SteppedCallback callback(std::make_unique<StatefulEffect>(std::vector<std::uint8_t>{4}, gate));
  auto read = callback.client().get_state(kSlot, 0);
  ASSERT_TRUE(read);
  ASSERT_TRUE(callback.step_until([&] { return gate->wait_entered(0ms); }));
  // Shutdown runs on another thread because it blocks until the lent instance is back, and that
  // needs this thread to keep stepping.
  auto stopped = std::async(std::launch::async, [&] { callback.client().shutdown(); });
  gate->open();
  // The callback keeps serving until the worker has its instance back and leaves.
  ASSERT_TRUE(callback.step_until([&] { return !callback.client().running(); }));
  stopped.get();
  EXPECT_TRUE(callback.slot_holds_instance());
  EXPECT_FALSE(callback.probe()->released.load());
  auto answer = read->receiver.try_receive();
  ASSERT_EQ(answer.status, ReceiveStatus::Value);
  // The read that was in progress still finishes with a successful answer.
  EXPECT_TRUE(*answer.value);
}

TEST(PluginControlService, ShutDownWithADeadStreamQuarantinesTheLentInstanceInsteadOfHanging) {
  auto gate = std::make_shared<Gate>();
  gate->close();
  SteppedCallback callback(std::make_unique<StatefulEffect>(std::vector<std::uint8_t>{4}, gate));
  auto read = callback.client().get_state(kSlot, 0);
  ASSERT_TRUE(read);
  ASSERT_TRUE(callback.step_until([&] { return gate->wait_entered(0ms); }));
  // The device dies while the worker holds the instance: nobody will take it back.
  callback.alive()->store(false);
  const std::uint64_t before = plugin_control_quarantined();
  daw::LogCapture log;
  auto stopped = std::async(std::launch::async, [&] { callback.client().shutdown(); });
  gate->open();
  // Shutdown must return within 5 s even though no callback runs.
  ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(plugin_control_quarantined(), before + 1);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "[plugin] plugin-control: output stream gone while an instance was "
                             "lent out; instance quarantined"});
  // The instance is neither back in its slot nor released, and destroy was never called.
  EXPECT_FALSE(callback.slot_holds_instance());
  EXPECT_FALSE(callback.probe()->released.load());  // never released
  EXPECT_EQ(callback.probe()->destroy_calls.load(), 0u);
  // The requester whose read was cut short is answered that the engine is not started.
  EXPECT_EQ(error_text(wait_reply(*read)), "audio engine not started");
}

}  // namespace
}  // namespace korvanel::runtime
