#include "korvanel/interface/ara_commands/ara_bridge_configure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ara_bridge_doubles.h"
#include "command_harness.h"
#include "daw/core/json/io.h"
#include "daw/core/runtime_id.h"
#include "korvanel/project/ara_document_archive.h"
#include "queued_engine_commands.h"

namespace korvanel::interface::ara_commands {
namespace {

using ara::AraBridgeRuntimeRegistry;
using ara::AraEngineKey;
using korvanel::testing::CommandHarness;
using korvanel::testing::QueuedEngineCommands;
using protocol::AraBridgeProjectProjection;
using protocol::AraBridgeReasonCode;
using protocol::AraBridgeStatus;

constexpr std::uint64_t MiB = 1024 * 1024;
const daw::plugin::PluginIdentifier kPlugin = daw::plugin::Vst3PluginIdentifier{"/p/M.vst3", "C"};

// Binding `id` serves instrument track "i-<id>" through the bridge track "a-<id>", whose one
// effect is `effect` and whose clip is "c-<id>".
project::AraExtensionBinding binding(const std::string& id) {
  project::AraExtensionBinding b;
  b.id = id;
  b.plugin_identifier = kPlugin;
  b.instrument_track_id = "i-" + id;
  b.bridge_audio_track_id = "a-" + id;
  b.audio_clip_id = "c-" + id;
  return b;
}

void add_tracks(AraBridgeProjectProjection& p, const std::string& id, const std::string& effect) {
  p.instrument_track_ids.push_back("i-" + id);
  p.audio_tracks.push_back({"a-" + id, {{effect, kPlugin}}});
  p.audio_clips.push_back({"c-" + id, "a-" + id, "project", "ara-bridge/" + id + ".wav"});
}

// Every binding valid, effect "fx-<id>".
AraBridgeProjectProjection projection(const std::vector<std::string>& ids) {
  AraBridgeProjectProjection p;
  p.project_name = "Song";
  for (const auto& id : ids) {
    p.bindings.push_back(binding(id));
    add_tracks(p, id, "fx-" + id);
  }
  return p;
}

// The archive the project stores for a binding.
void give_project_archive(AraBridgeProjectProjection& p, std::size_t index, std::size_t size) {
  const std::vector<std::uint8_t> bytes(size, 5);
  auto record =
      project::encode_ara_document_archive(korvanel::testing::kAraTestIdentity, bytes);
  ASSERT_TRUE(record);
  p.bindings[index].document_archive = project::AraBindingArchive::typed(
      std::make_shared<const project::AraDocumentArchive>(std::move(record).value()));
}

AraBridgeStatus connecting(const std::string& id) { return ara::connecting_status(id); }
AraBridgeStatus active(const std::string& id) { return ara::active_status(id); }

// The statuses of a reply, checked as parsed values and, object by object, for the writer's
// key order with the absent keys left out.
void expect_statuses(const std::string& reply, const std::vector<AraBridgeStatus>& expected) {
  const auto read = daw::json::read_text<std::vector<AraBridgeStatus>>(reply);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, expected) << reply;
  const auto document = daw::json::Document::parse(reply);
  ASSERT_TRUE(document);
  ASSERT_EQ(document->root().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    std::vector<std::string> keys;
    for (const auto& member : document->root().items()[i].members()) {
      keys.emplace_back(member.key);
    }
    std::vector<std::string> order{"bindingId", "state"};
    if (expected[i].reason_code) order.emplace_back("reasonCode");
    if (expected[i].message) order.emplace_back("message");
    order.emplace_back("recoverable");
    EXPECT_EQ(keys, order) << reply;
  }
}

struct ConfigureHarness {
  CommandHarness harness;
  std::shared_ptr<runtime::Engine> engine = harness.manage(std::make_shared<runtime::Engine>());
  QueuedEngineCommands queued{*engine};
  std::shared_ptr<AraBridgeRuntimeRegistry> registry =
      harness.manage(std::make_shared<AraBridgeRuntimeRegistry>());
  std::shared_ptr<runtime::AudioEngineState> audio = harness.manage(
      std::make_shared<runtime::AudioEngineState>(runtime::AudioBackendFactory{}));
  std::shared_ptr<plugin_instances::PluginInstanceMap> instances =
      harness.manage(std::make_shared<plugin_instances::PluginInstanceMap>());
  std::size_t events_seen = 0;

  // The reply's JSON text.
  std::string configure(const AraBridgeProjectProjection& p) {
    const auto answer = harness.call("ara_bridge_configure_project",
                                     R"({"projection":)" + daw::json::to_compact(p) + "}");
    EXPECT_TRUE(answer.resolved()) << answer.error();
    return answer.json();
  }

  // The "ara:bridge-status" payloads since the last call.
  std::vector<std::string> new_events() {
    const auto events = harness.app().events();
    std::vector<std::string> payloads;
    for (std::size_t i = events_seen; i < events.size(); ++i) {
      EXPECT_EQ(events[i].name, "ara:bridge-status");
      payloads.push_back(events[i].payload);
    }
    events_seen = events.size();
    return payloads;
  }

  // The keys of the runtimes the engine was told to forget, in sending order.
  std::vector<AraEngineKey> detached() {
    std::vector<AraEngineKey> keys;
    for (auto& command : queued.take_all()) {
      const auto* detach = std::get_if<runtime::engine_command::DetachPluginRuntime>(&command);
      EXPECT_NE(detach, nullptr) << "only detach commands are sent";
      if (detach != nullptr) keys.push_back(detach->key);
    }
    return keys;
  }

  korvanel::testing::AraLiveRuntime live(const std::string& id) {
    return korvanel::testing::make_live_ara_runtime(*registry, id, "fx-" + id, active(id));
  }

  // A live capture of `size` bytes committed as the binding's last-good archive.
  void commit_last_good(korvanel::testing::AraLiveRuntime& runtime, const std::string& id,
                        std::size_t size) {
    runtime.bridge->store = [size] {
      return daw::Result<project::AraCapturedArchive>(korvanel::testing::ara_archive_of_size(size));
    };
    auto captured = registry->capture_archive(id, std::chrono::seconds(1));
    const auto* fresh = std::get_if<project::AraCaptureCaptured>(&captured);
    ASSERT_NE(fresh, nullptr);
    ASSERT_TRUE(registry->commit_archive(id, fresh->generation, fresh->sequence, fresh->archive));
  }
};

std::vector<std::string> payloads_of(const std::vector<AraBridgeStatus>& statuses) {
  std::vector<std::string> payloads;
  for (const auto& status : statuses) payloads.push_back(daw::json::to_compact(status));
  return payloads;
}

std::vector<AraEngineKey> sorted(std::vector<AraEngineKey> keys) {
  std::sort(keys.begin(), keys.end(), [](const AraEngineKey& a, const AraEngineKey& b) {
    return std::tie(a.effect_runtime_id, a.generation) < std::tie(b.effect_runtime_id, b.generation);
  });
  return keys;
}

TEST(AraBridgeConfigureCommand, AnswersAndPublishesEveryStatusInBindingOrder) {
  ConfigureHarness h;
  auto p = projection({"b1", "b2", "b3"});
  p.bindings[1].enabled = false;
  p.bindings[2].schema_version = 2;
  const std::vector<AraBridgeStatus> expected{
      connecting("b1"),
      ara::disconnected_status("b2"),
      {"b3", protocol::AraBridgeState::degraded, AraBridgeReasonCode::unsupported_schema,
       "ARA binding schema 2 is unsupported; current schema is 1", false}};
  const std::string reply = h.configure(p);
  EXPECT_EQ(reply,
            R"([{"bindingId":"b1","state":"connecting","recoverable":false},)"
            R"({"bindingId":"b2","state":"disconnected","recoverable":true},)"
            R"({"bindingId":"b3","state":"degraded","reasonCode":"unsupportedSchema",)"
            R"("message":"ARA binding schema 2 is unsupported; current schema is 1",)"
            R"("recoverable":false}])");
  expect_statuses(reply, expected);
  EXPECT_EQ(h.new_events(), payloads_of(expected));
  EXPECT_TRUE(h.detached().empty());
  EXPECT_EQ(h.instances->operation_sequence(), 1u);
  EXPECT_EQ(h.registry->statuses_in_order(), expected);
  EXPECT_TRUE(h.registry->desired_plan_for_instance("fx-b1", daw::runtime_id_from_str("fx-b1")));
}

TEST(AraBridgeConfigureCommand, AnEmptyProjectionRetiresEveryRuntime) {
  ConfigureHarness h;
  auto p = projection({"b1", "b2", "b3"});
  give_project_archive(p, 2, 10);
  h.configure(p);
  auto one = h.live("b1");
  auto two = h.live("b2");
  h.new_events();
  EXPECT_EQ(h.registry->last_good_bytes(), 10u);

  EXPECT_EQ(h.configure(AraBridgeProjectProjection{"Song", {}, {}, {}, {}}), "[]");
  EXPECT_EQ(sorted(h.detached()), sorted({one.key, two.key}));
  EXPECT_TRUE(h.new_events().empty());
  EXPECT_FALSE(one.active->load());
  EXPECT_FALSE(two.active->load());
  EXPECT_TRUE(h.registry->statuses_in_order().empty());
  EXPECT_EQ(h.registry->last_good_bytes(), 0u);
  EXPECT_FALSE(h.registry->desired_plan_for_instance("fx-b1", daw::runtime_id_from_str("fx-b1")));
  EXPECT_FALSE(h.registry->status_of("b1"));
}

TEST(AraBridgeConfigureCommand, TheSameProjectionTwiceSendsNothingTheSecondTime) {
  ConfigureHarness h;
  auto p = projection({"b1", "b2"});
  give_project_archive(p, 1, 64);
  h.configure(p);
  auto one = h.live("b1");
  h.new_events();

  const std::vector<AraBridgeStatus> expected{active("b1"), connecting("b2")};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    expect_statuses(h.configure(p), expected);
    EXPECT_EQ(h.new_events(), payloads_of(expected));
    EXPECT_TRUE(h.detached().empty());
    EXPECT_TRUE(one.active->load());
    ASSERT_TRUE(h.registry->last_good("b2"));
    EXPECT_EQ(h.registry->last_good("b2")->size(), 64u);
  }
}

TEST(AraBridgeConfigureCommand, DisablingOrMovingABindingRetiresItsRuntime) {
  ConfigureHarness h;
  auto p = projection({"b1", "b2", "b3"});
  give_project_archive(p, 1, 100);
  h.configure(p);
  auto one = h.live("b1");
  auto two = h.live("b2");
  auto three = h.live("b3");
  h.commit_last_good(one, "b1", 7);
  h.commit_last_good(two, "b2", 300);  // replaces the 100 bytes the project carries
  h.new_events();

  // b1 disabled; b2's bridge track now holds another effect instance.
  auto changed = p;
  changed.bindings[0].enabled = false;
  changed.audio_tracks[1].effects[0].id = "fx-b2-moved";
  const std::vector<AraBridgeStatus> expected{ara::disconnected_status("b1"), connecting("b2"),
                                              active("b3")};
  const std::string reply = h.configure(changed);
  expect_statuses(reply, expected);
  EXPECT_EQ(h.new_events(), payloads_of(expected));
  EXPECT_EQ(sorted(h.detached()), sorted({one.key, two.key}));
  EXPECT_FALSE(one.active->load());
  EXPECT_FALSE(two.active->load());
  EXPECT_TRUE(three.active->load());
  // Nothing is desired of b1 any more and its archive is gone; b2 starts again from the
  // archive its project carries; the moved plan names the new instance.
  EXPECT_FALSE(h.registry->last_good("b1"));
  ASSERT_TRUE(h.registry->last_good("b2"));
  EXPECT_EQ(h.registry->last_good("b2")->size(), 100u);
  EXPECT_FALSE(h.registry->desired_plan_for_instance("fx-b1", daw::runtime_id_from_str("fx-b1")));
  EXPECT_TRUE(h.registry->desired_plan_for_instance("fx-b2-moved",
                                                    daw::runtime_id_from_str("fx-b2-moved")));
}

// Kept bindings a and c carry their last-good archives over; b brings a project archive that
// is seeded after them, only while the whole cache stays within 64 MiB.
TEST(AraBridgeConfigureCommand, CarryOverAndSeedingStayWithinTheBudget) {
  struct Case {
    std::size_t b_archive;
    bool b_kept;
  };
  const std::uint64_t carried = 40 * MiB + (24 * MiB - 100);
  for (const Case c : {Case{100, true}, Case{101, false}}) {
    SCOPED_TRACE(c.b_archive);
    ConfigureHarness h;
    auto p = projection({"a", "b", "c"});
    h.configure(p);
    auto a = h.live("a");
    auto live_c = h.live("c");
    h.commit_last_good(a, "a", 40 * MiB);
    h.commit_last_good(live_c, "c", 24 * MiB - 100);

    give_project_archive(p, 1, c.b_archive);
    h.configure(p);
    EXPECT_TRUE(h.detached().empty());
    ASSERT_TRUE(h.registry->last_good("a"));
    ASSERT_TRUE(h.registry->last_good("c"));
    EXPECT_EQ(h.registry->last_good("b").has_value(), c.b_kept);
    EXPECT_EQ(h.registry->last_good_bytes(), carried + (c.b_kept ? c.b_archive : 0));
  }
}

TEST(AraBridgeConfigureCommand, DuplicateBindingIdsAreBothInvalid) {
  ConfigureHarness h;
  auto p = projection({"b1"});
  p.bindings.push_back(binding("b1"));
  const AraBridgeStatus duplicate{"b1", protocol::AraBridgeState::degraded,
                                  AraBridgeReasonCode::invalid_binding,
                                  "ARA binding ID must be unique within the Project", true};
  expect_statuses(h.configure(p), {duplicate, duplicate});
  EXPECT_EQ(h.new_events(), payloads_of({duplicate, duplicate}));
  EXPECT_EQ(h.registry->statuses_in_order(), (std::vector<AraBridgeStatus>{duplicate, duplicate}));
}

TEST(AraBridgeConfigureCommand, ArgumentAndStateFailuresLeaveTheRegistryAlone) {
  {
    ConfigureHarness h;
    const auto missing = h.harness.call("ara_bridge_configure_project", "{}");
    ASSERT_TRUE(missing.rejected());
    EXPECT_NE(missing.error().find("missing required key projection"), std::string::npos)
        << missing.error();
    EXPECT_EQ(h.instances->operation_sequence(), 0u);
  }
  CommandHarness bare;
  bare.manage(std::make_shared<runtime::AudioEngineState>(runtime::AudioBackendFactory{}));
  bare.manage(std::make_shared<plugin_instances::PluginInstanceMap>());
  const auto registry = bare.manage(std::make_shared<AraBridgeRuntimeRegistry>());
  const auto answer = bare.call("ara_bridge_configure_project",
                                R"({"projection":)" +
                                    daw::json::to_compact(projection({"b1"})) + "}");
  ASSERT_TRUE(answer.rejected());
  EXPECT_EQ(answer.error(),
            "state not managed for field `dawEngine` on command `ara_bridge_configure_project`. "
            "You must call `.manage()` before using this command");
  EXPECT_TRUE(registry->statuses_in_order().empty());
  EXPECT_TRUE(bare.app().events().empty());
}

// With an engine thread that is not running, the sends fail and are ignored.
TEST(AraBridgeConfigureCommand, FailedEngineSendsDoNotChangeTheAnswer) {
  CommandHarness harness;
  harness.manage(std::make_shared<runtime::Engine>());
  const auto registry = harness.manage(std::make_shared<AraBridgeRuntimeRegistry>());
  harness.manage(std::make_shared<runtime::AudioEngineState>(runtime::AudioBackendFactory{}));
  harness.manage(std::make_shared<plugin_instances::PluginInstanceMap>());
  const auto call = [&](const AraBridgeProjectProjection& p) {
    return harness.call("ara_bridge_configure_project",
                        R"({"projection":)" + daw::json::to_compact(p) + "}");
  };
  ASSERT_TRUE(call(projection({"b1"})).resolved());
  auto live = korvanel::testing::make_live_ara_runtime(*registry, "b1", "fx-b1", active("b1"));
  const auto answer = call(AraBridgeProjectProjection{"Song", {}, {}, {}, {}});
  ASSERT_TRUE(answer.resolved());
  EXPECT_EQ(answer.json(), "[]");
  EXPECT_FALSE(live.active->load());
}

}  // namespace
}  // namespace korvanel::interface::ara_commands
