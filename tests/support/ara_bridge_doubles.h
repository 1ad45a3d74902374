#pragma once

// Stand-ins for what only a working ARA host could deliver: a bridge whose archive store the
// test decides, a musical context that counts its attaches, and a runtime committed and confirmed in the bridge registry for a binding's
// current plan, as a created ARA effect and the engine's activation would leave it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daw/core/runtime_id.h"
#include "korvanel/ara/bridge_registry.h"

namespace korvanel::testing {

inline const project::AraArchiveIdentity kAraTestIdentity{"f", "d", "P", "M", "", "1"};

inline project::AraCapturedArchive ara_archive_of_size(std::size_t size, std::uint8_t fill = 1) {
  return {kAraTestIdentity, std::make_shared<const std::vector<std::uint8_t>>(size, fill)};
}

// A bridge whose archive store the test decides (three bytes by default).
class AraBridgeDouble final : public ara::AraBridgeHandle {
 public:
  std::function<daw::Result<project::AraCapturedArchive>()> store = [] {
    return daw::Result<project::AraCapturedArchive>(ara_archive_of_size(3));
  };
  // The musical context the engine attaches; none unless the test gives one.
  std::shared_ptr<ara::AraMusicalContextSink> sink;

  daw::Result<project::AraCapturedArchive> store_archive(std::chrono::nanoseconds) override {
    return store();
  }
  std::shared_ptr<ara::AraMusicalContextSink> musical_context_sink() override { return sink; }
};

// A musical context that counts the engine's attaches.
class AraCountingSink final : public ara::AraMusicalContextSink {
 public:
  std::atomic<int> attached{0};
  daw::Status attach(std::shared_ptr<const daw::ProcessTimeline>) override {
    attached.fetch_add(1);
    return {};
  }
};

struct AraLiveRuntime {
  std::shared_ptr<AraBridgeDouble> bridge = std::make_shared<AraBridgeDouble>();
  std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(false);
  ara::AraEngineKey key;
};

// Commits a runtime for the binding's current plan (its effect instance id given) and has the
// engine confirm it, so its reported status becomes the binding's.
inline AraLiveRuntime make_live_ara_runtime(ara::AraBridgeRuntimeRegistry& registry,
                                            const std::string& binding_id,
                                            const std::string& effect_instance_id,
                                            protocol::AraBridgeStatus reported) {
  AraLiveRuntime live;
  const auto plan =
      registry.desired_plan(binding_id, daw::runtime_id_from_str(effect_instance_id));
  EXPECT_TRUE(plan) << binding_id;
  if (!plan) return live;
  auto commit = registry.commit_runtime(*plan, live.bridge, std::move(reported), live.active);
  EXPECT_TRUE(commit) << commit.error();
  if (!commit) return live;
  live.key = commit->key;
  registry.runtime_confirmed(live.key);
  return live;
}

}  // namespace korvanel::testing
