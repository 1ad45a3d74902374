#pragma once

// The ARA commands' common ground in tests: a projection of valid bindings, each with its own
// instrument track, bridge track, effect and clip, and a command harness with the states the
// ARA commands use, an engine channel without a thread (its queued commands readable) and a
// bridge registry whose runtimes the tests commit with bridge doubles.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "ara_bridge_doubles.h"
#include "command_harness.h"
#include "daw/core/json/io.h"
#include "korvanel/ara/bridge_registry.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/project/ara_archive_capture.h"
#include "korvanel/project/ara_document_archive.h"
#include "korvanel/protocol/ara_bridge_records.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/engine/engine.h"
#include "queued_engine_commands.h"

namespace korvanel::interface::ara_commands::testing_support {

using ara::AraBridgeRuntimeRegistry;
using ara::AraEngineKey;
using korvanel::testing::CommandHarness;
using korvanel::testing::QueuedEngineCommands;
using protocol::AraBridgeProjectProjection;
using protocol::AraBridgeStatus;

inline constexpr std::uint64_t MiB = 1024 * 1024;
inline const daw::plugin::PluginIdentifier kPlugin = daw::plugin::Vst3PluginIdentifier{"/p/M.vst3", "C"};

// Binding `id` serves instrument track "i-<id>" through the bridge track "a-<id>", whose one
// effect is `effect` and whose clip is "c-<id>".
inline project::AraExtensionBinding binding(const std::string& id) {
  project::AraExtensionBinding b;
  b.id = id;
  b.plugin_identifier = kPlugin;
  b.instrument_track_id = "i-" + id;
  b.bridge_audio_track_id = "a-" + id;
  b.audio_clip_id = "c-" + id;
  return b;
}

inline void add_tracks(AraBridgeProjectProjection& p, const std::string& id, const std::string& effect) {
  p.instrument_track_ids.push_back("i-" + id);
  p.audio_tracks.push_back({"a-" + id, {{effect, kPlugin}}});
  p.audio_clips.push_back({"c-" + id, "a-" + id, "project", "ara-bridge/" + id + ".wav"});
}

// Every binding valid, effect "fx-<id>".
inline AraBridgeProjectProjection projection(const std::vector<std::string>& ids) {
  AraBridgeProjectProjection p;
  p.project_name = "Song";
  for (const auto& id : ids) {
    p.bindings.push_back(binding(id));
    add_tracks(p, id, "fx-" + id);
  }
  return p;
}

// The archive the project stores for a binding.
inline void give_project_archive(AraBridgeProjectProjection& p, std::size_t index, std::size_t size) {
  const std::vector<std::uint8_t> bytes(size, 5);
  auto record =
      project::encode_ara_document_archive(korvanel::testing::kAraTestIdentity, bytes);
  ASSERT_TRUE(record);
  p.bindings[index].document_archive = project::AraBindingArchive::typed(
      std::make_shared<const project::AraDocumentArchive>(std::move(record).value()));
}

inline AraBridgeStatus connecting(const std::string& id) { return ara::connecting_status(id); }
inline AraBridgeStatus active(const std::string& id) { return ara::active_status(id); }

// The statuses of a reply, checked as parsed values and, object by object, for the writer's
// key order with the absent keys left out.
inline void expect_statuses(const std::string& reply, const std::vector<AraBridgeStatus>& expected) {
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

struct AraCommandHarness {
  CommandHarness harness;
  std::shared_ptr<runtime::Engine> engine = harness.manage(std::make_shared<runtime::Engine>());
  QueuedEngineCommands queued{*engine};
  std::shared_ptr<AraBridgeRuntimeRegistry> registry =
      harness.manage(std::make_shared<AraBridgeRuntimeRegistry>());
  std::shared_ptr<runtime::AudioEngineState> audio = harness.manage(
      std::make_shared<runtime::AudioEngineState>(runtime::AudioBackendFactory{}));
  std::shared_ptr<plugin_instances::PluginInstanceMap> instances =
      harness.manage(std::make_shared<plugin_instances::PluginInstanceMap>());
  std::shared_ptr<project::AraArchiveCaptureGate> capture_gate =
      harness.manage(std::make_shared<project::AraArchiveCaptureGate>());
  std::size_t events_seen = 0;

  // The reply's JSON text.
  std::string configure(const AraBridgeProjectProjection& p) {
    const auto answer = harness.call("ara_bridge_configure_project",
                                     R"({"projection":)" + daw::json::to_compact(p) + "}");
    EXPECT_TRUE(answer.resolved()) << answer.error();
    return answer.json();
  }

  static std::string capture_arguments(const std::string& bindings, const std::string& purpose) {
    return R"({"bindings":)" + bindings + R"(,"purpose":")" + purpose + R"("})";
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

}  // namespace korvanel::interface::ara_commands::testing_support
