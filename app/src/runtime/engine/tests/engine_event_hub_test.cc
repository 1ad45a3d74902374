// The engine's ARA runtimes: attached to the engine's timeline, re-attached when tempo or
// meter change, released in key order at the end, every outcome reported to the recorder.

#include "korvanel/runtime/engine/engine_event_hub.h"

#include <gtest/gtest.h>

#include <tuple>

#include "daw/core/runtime_id.h"
#include "dispatch_fixture.h"
#include "korvanel/runtime/engine/ara_status_recorder.h"

namespace korvanel::runtime {
namespace {

namespace ec = engine_command;
using ara::AraEngineKey;
using protocol::AraBridgeState;
using protocol::AraBridgeStatus;

// Attaches as told; counts its attaches and keeps the last timeline.
class FakeAraRuntime final : public EngineAraRuntime {
 public:
  // With failure_text set, every attach still counts and keeps the timeline it was offered but
  // answers a failure carrying that text.
  explicit FakeAraRuntime(std::optional<std::string> failure_text = std::nullopt)
      : failure(std::move(failure_text)) {}
  daw::Status attach(std::shared_ptr<const daw::ProcessTimeline> timeline) override {
    ++attaches;
    last = std::move(timeline);
    // The timeline is stored before the failure check, so last shows what the hub offered even
    // when the attach was refused.
    if (failure) return daw::fail(*failure);
    return {};
  }
  // Public so a test can switch a runtime to failing after its first attach succeeded, making only
  // a later re-attach fail.
  std::optional<std::string> failure;
  int attaches = 0;
  std::shared_ptr<const daw::ProcessTimeline> last;
};

// The parts of an AraStatusUpdate the tests compare; the defaulted equality lets a whole vector of
// updates be checked in one EXPECT_EQ, written in the order {message, key, revision, kind}.
struct Recorded {
  std::optional<std::string> message;
  AraEngineKey key;
  std::uint64_t revision = 0;
  AraStatusKind kind = AraStatusKind::Attach;
  bool operator==(const Recorded&) const = default;
};

// Keeps every update; answers a status named after the key, or nothing for generation 0.
class RecordingRecorder final : public AraStatusRecorder {
 public:
  // Every update is stored before the answer is chosen, so unanswered updates still count.
  // Generation 0 answers nullopt, after which the hub raises nothing. Otherwise the binding id is
  // "b" plus the runtime id, so key {2, 1} answers "b2".
  std::optional<AraBridgeStatus> record_status(AraStatusUpdate update) override {
    updates.push_back({update.message, update.key, update.timeline_revision, update.kind});
    if (update.key.generation == 0) return std::nullopt;
    AraBridgeStatus status;
    status.binding_id = "b" + std::to_string(update.key.effect_runtime_id);
    status.message = update.message;
    return status;
  }
  std::vector<Recorded> updates;
};

// One constant tempo and an n/4 meter throughout, with an optional cycle; a refused create fails
// the test, so callers pass only plain values.
std::shared_ptr<const daw::ProcessTimeline> timeline(std::uint64_t revision, double bpm,
                                                     std::uint32_t numerator,
                                                     std::optional<daw::CycleRange> cycle) {
  auto created = daw::ProcessTimeline::create(revision, daw::TempoMap::constant(bpm),
                                              daw::TimeSignatureMap::constant(numerator, 4), cycle);
  EXPECT_TRUE(created);
  return std::make_shared<const daw::ProcessTimeline>(std::move(created).value());
}

class Hub : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingRecorder> recorder = std::make_shared<RecordingRecorder>();
  std::vector<BackendEvent> events;
  // Members are built in declaration order, so recorder and events already exist when hub is
  // constructed from them; the sink appends every raised event to events.
  EngineEventHub hub{[this](BackendEvent event) { events.push_back(std::move(event)); }, recorder};

  // Drains events, so each call sees only what was raised since the previous one; any event other
  // than a bridge status fails the test.
  std::vector<std::string> raised_bindings() {
    std::vector<std::string> ids;
    for (const BackendEvent& event : std::exchange(events, {})) {
      const auto* status = std::get_if<backend_event::AraBridgeStatus>(&event);
      EXPECT_NE(status, nullptr);
      if (status) ids.push_back(status->payload.binding_id);
    }
    return ids;
  }
};

// Both outcomes are recorded: success with a nullopt message, failure with its text, both at
// revision 0 since no timeline change has been projected yet. Only the runtime that attached
// successfully is held.
TEST_F(Hub, AttachReportsItsOutcomeAndHoldsOnlySuccess) {
  auto good = std::make_shared<FakeAraRuntime>();
  auto bad = std::make_shared<FakeAraRuntime>("sink registration failed");
  hub.attach({1, 1}, good);
  hub.attach({2, 1}, bad);
  EXPECT_TRUE(hub.holds({1, 1}));
  EXPECT_FALSE(hub.holds({2, 1}));
  // The runtime received the hub's current timeline, the very same shared object.
  EXPECT_EQ(good->last, hub.timeline());
  EXPECT_EQ(
      recorder->updates,
      (std::vector<Recorded>{{std::nullopt, {1, 1}, 0, AraStatusKind::Attach},
                             {"sink registration failed", {2, 1}, 0, AraStatusKind::Attach}}));
  // Generation 1 makes the recorder answer, so each attach raises exactly one status, in attach
  // order.
  EXPECT_EQ(raised_bindings(), (std::vector<std::string>{"b1", "b2"}));

  // The same key again releases the runtime held before.
  std::weak_ptr<FakeAraRuntime> first = good;
  // After this reset the hub holds the only reference, so first expiring shows the hub dropped the
  // old runtime when the key was reused.
  good.reset();
  hub.attach({1, 1}, std::make_shared<FakeAraRuntime>());
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(hub.size(), 1u);

  // Detaching a key that was never attached changes nothing.
  hub.detach({9, 9});
  EXPECT_EQ(hub.size(), 1u);
  hub.detach({1, 1});
  EXPECT_EQ(hub.size(), 0u);
}

// Two ways to raise nothing: a recorder answering nullopt for generation 0, and no recorder at
// all. In the second case the attach is still held.
TEST_F(Hub, ARecorderWithoutAnAnswerRaisesNothing) {
  hub.attach({1, 0}, std::make_shared<FakeAraRuntime>());
  EXPECT_EQ(recorder->updates.size(), 1u);
  EXPECT_TRUE(events.empty());

  EngineEventHub silent([this](BackendEvent event) { events.push_back(std::move(event)); },
                        nullptr);
  silent.attach({1, 1}, std::make_shared<FakeAraRuntime>());
  EXPECT_TRUE(silent.holds({1, 1}));
  EXPECT_TRUE(events.empty());
}

// Only a tempo or meter difference re-attaches. A new revision or cycle range alone just replaces
// the hub's timeline.
TEST_F(Hub, OnlyTempoOrMeterChangesReattach) {
  auto runtime = std::make_shared<FakeAraRuntime>();
  hub.attach({1, 1}, runtime);
  // Clears the setup attach's report and event, so only what the projections produce is checked
  // below.
  recorder->updates.clear();
  events.clear();

  // The loop range, the revision: a new timeline, nobody re-attached.
  const auto cycled = timeline(5, 120.0, 4, daw::CycleRange{0.0, 4.0, true});
  detect_projection_changes(hub, cycled);
  EXPECT_EQ(hub.timeline(), cycled);
  // Revision 6 removes the cycle but keeps 120 bpm and 4/4, so the attach count stays at 1.
  detect_projection_changes(hub, timeline(6, 120.0, 4, std::nullopt));
  EXPECT_EQ(runtime->attaches, 1);

  const auto faster = timeline(7, 140.0, 4, std::nullopt);
  // 120 to 140 bpm is a tempo change: the count goes to 2 and the runtime is handed the new
  // timeline.
  detect_projection_changes(hub, faster);
  EXPECT_EQ(runtime->attaches, 2);
  EXPECT_EQ(runtime->last, faster);
  // Same 140 bpm but 3/4 instead of 4/4: a meter change alone also re-attaches.
  detect_projection_changes(hub, timeline(8, 140.0, 3, std::nullopt));
  EXPECT_EQ(runtime->attaches, 3);
  // Successes are not reported.
  EXPECT_TRUE(recorder->updates.empty());
}

// A runtime whose re-attach fails is removed and reported as Reattach, with its failure text and
// the new timeline's revision, 4. The other runtime is untouched and stays held.
TEST_F(Hub, ARuntimeThatCannotFollowIsDroppedAndReported) {
  auto stays = std::make_shared<FakeAraRuntime>();
  auto fails = std::make_shared<FakeAraRuntime>();
  hub.attach({3, 1}, stays);
  hub.attach({2, 1}, fails);
  recorder->updates.clear();
  events.clear();
  // Set only after the initial attach succeeded, so the failure appears on the re-attach.
  fails->failure = "tempo refused";
  std::weak_ptr<FakeAraRuntime> dropped = fails;
  fails.reset();

  // 90 bpm must differ from the hub's starting tempo for both runtimes to be re-attached here.
  detect_projection_changes(hub, timeline(4, 90.0, 4, std::nullopt));
  EXPECT_TRUE(hub.holds({3, 1}));
  EXPECT_FALSE(hub.holds({2, 1}));
  EXPECT_TRUE(dropped.expired());
  EXPECT_EQ(recorder->updates,
            (std::vector<Recorded>{{"tempo refused", {2, 1}, 4, AraStatusKind::Reattach}}));
  EXPECT_EQ(raised_bindings(), std::vector<std::string>{"b2"});
}

// The keys go in unsorted, yet the sweep reports them ordered by runtime id, then generation:
// {2,3}, {2,9}, {5,1}, {10,1}, numerically, so 10 comes after 5. Each release is reported as
// EngineStopped with the last projected revision, 3.
TEST_F(Hub, TheSweepReleasesEveryRuntimeInKeyOrder) {
  const AraEngineKey keys[] = {{5, 1}, {2, 9}, {2, 3}, {10, 1}};
  std::vector<std::weak_ptr<FakeAraRuntime>> held;
  for (const AraEngineKey& key : keys) {
    auto runtime = std::make_shared<FakeAraRuntime>();
    held.push_back(runtime);
    hub.attach(key, std::move(runtime));
  }
  // Gives the sweep's reports a known revision, 3; whatever the setup recorded is cleared next.
  detect_projection_changes(hub, timeline(3, 120.0, 4, std::nullopt));
  recorder->updates.clear();

  engine_plugin_sweep(hub);
  EXPECT_EQ(hub.size(), 0u);
  for (const auto& runtime : held)
    EXPECT_TRUE(runtime.expired());
  EXPECT_EQ(recorder->updates,
            (std::vector<Recorded>{{"engine stopped", {2, 3}, 3, AraStatusKind::EngineStopped},
                                   {"engine stopped", {2, 9}, 3, AraStatusKind::EngineStopped},
                                   {"engine stopped", {5, 1}, 3, AraStatusKind::EngineStopped},
                                   {"engine stopped", {10, 1}, 3, AraStatusKind::EngineStopped}}));
}

// Through the dispatch fixture, an attach command hands the runtime the session's current process
// timeline and reports that timeline's revision.
TEST(HubDispatch, AttachFollowsTheEnginesTimeline) {
  auto recorder = std::make_shared<RecordingRecorder>();
  testing::DispatchFixture rig(recorder);
  rig.dispatch(ec::Transport{transport_command::SetLoopRange{true, 0.0, 4.0}});
  const auto current = rig.engine.session.process_timeline();
  ASSERT_TRUE(current);

  auto runtime = std::make_shared<FakeAraRuntime>();
  rig.dispatch(ec::AttachPluginRuntime{runtime, {4, 2}});
  EXPECT_EQ(runtime->last, current);
  EXPECT_TRUE(rig.hub.holds({4, 2}));
  EXPECT_EQ(
      recorder->updates,
      (std::vector<Recorded>{{std::nullopt, {4, 2}, current->revision(), AraStatusKind::Attach}}));
  rig.dispatch(ec::DetachPluginRuntime{{4, 2}});
  EXPECT_FALSE(rig.hub.holds({4, 2}));
}

// --- The bridge registry as the recorder.

const daw::plugin::PluginIdentifier kPlugin = daw::plugin::Vst3PluginIdentifier{"/p/M.vst3", "C"};

// A bridge that stores no archive and offers no musical context sink, which is enough for
// commit_runtime to accept it.
class NoArchiveBridge final : public ara::AraBridgeHandle {
 public:
  daw::Result<project::AraCapturedArchive> store_archive(std::chrono::nanoseconds) override {
    return daw::fail(std::string("no archive"));
  }
  std::shared_ptr<ara::AraMusicalContextSink> musical_context_sink() override { return nullptr; }
};

// A configured binding whose plan ids derive from id by prefix. For example, "b1" gives effect
// "fx-b1", with its runtime id made from "fx-b1". The binding starts in the connecting status.
ara::AraBindingOutcome binding(const std::string& id) {
  ara::AraBridgePlanEntry plan{id,
                               "fx-" + id,
                               kPlugin,
                               "i-" + id,
                               "a-" + id,
                               "c",
                               ara::ara_document_name("Song", id),
                               std::nullopt,
                               std::nullopt,
                               daw::runtime_id_from_str("fx-" + id)};
  return {ara::connecting_status(id), std::move(plan)};
}

// Asks for the plan using the same runtime id that binding() built, commits a runtime for it, and
// returns the registry's key; the hub must attach under that key for the registry to match its
// reports to the binding.
AraEngineKey commit(ara::AraBridgeRuntimeRegistry& registry, const std::string& id) {
  const auto plan = registry.desired_plan(id, daw::runtime_id_from_str("fx-" + id));
  EXPECT_TRUE(plan);
  auto committed =
      registry.commit_runtime(*plan, std::make_shared<NoArchiveBridge>(), ara::active_status(id),
                              std::make_shared<std::atomic<bool>>(false));
  EXPECT_TRUE(committed) << committed.error();
  return committed->key;
}

// With the registry as recorder, a successful attach shows active with no message and a failed one
// shows degraded with its text. The sweep then reports disconnected only for the binding still
// held.
TEST(RegistryRecorder, TheRegistryFollowsTheEngine) {
  auto registry = std::make_shared<ara::AraBridgeRuntimeRegistry>();
  registry->configure({binding("b1"), binding("b2")});
  std::vector<BackendEvent> events;
  EngineEventHub hub([&](BackendEvent event) { events.push_back(std::move(event)); },
                     std::make_shared<RegistryAraStatusRecorder>(registry));
  // Drains events; std::get throws, failing the test, if any event is not a bridge status.
  const auto states = [&] {
    std::vector<std::tuple<std::string, AraBridgeState, std::optional<std::string>>> seen;
    for (const BackendEvent& event : std::exchange(events, {})) {
      const auto& status = std::get<backend_event::AraBridgeStatus>(event).payload;
      seen.emplace_back(status.binding_id, status.state, status.message);
    }
    return seen;
  };

  const AraEngineKey one = commit(*registry, "b1");
  const AraEngineKey two = commit(*registry, "b2");
  hub.attach(one, std::make_shared<FakeAraRuntime>());
  hub.attach(two, std::make_shared<FakeAraRuntime>("closed"));
  auto seen = states();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_tuple(std::string("b1"), AraBridgeState::active,
                                     std::optional<std::string>()));
  EXPECT_EQ(std::get<0>(seen[1]), "b2");
  EXPECT_EQ(std::get<1>(seen[1]), AraBridgeState::degraded);
  EXPECT_EQ(std::get<2>(seen[1]), std::optional<std::string>("closed"));

  // b2's attach failed, so only b1 is held and the sweep reports a single binding.
  engine_plugin_sweep(hub);
  seen = states();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<0>(seen[0]), "b1");
  EXPECT_EQ(std::get<1>(seen[0]), AraBridgeState::disconnected);
}

}  // namespace
}  // namespace korvanel::runtime
