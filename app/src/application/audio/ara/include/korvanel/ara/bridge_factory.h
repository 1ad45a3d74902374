#pragma once

// What turns a binding's plan into a live ARA bridge around a VST3 effect, and the small
// handles the bridge shares with the registry and the engine. No ARA host is available here:
// the product's factory instantiates the plug-in and hands it back to run as an ordinary effect.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "daw/audio_api/process_timeline.h"
#include "daw/core/expected.h"
#include "daw/plugin_api/plugin_error.h"
#include "daw/plugin_api/plugin_identifier.h"
#include "daw/plugin_api/plugin_instance.h"
#include "korvanel/ara/binding_validation.h"
#include "korvanel/ara/engine_key.h"
#include "korvanel/project/ara_archive_capture.h"

namespace korvanel::ara {

// What the engine attaches to its tempo and meter for a live bridge: the bridge's musical
// context. The engine holds it under the runtime's key and attaches it again when the
// timeline changes.
class AraMusicalContextSink {
 public:
  virtual ~AraMusicalContextSink() = default;
  // Fails with the runtime's own text.
  virtual daw::Status attach(std::shared_ptr<const daw::ProcessTimeline> timeline) = 0;
};

// A live bridge. The registry only asks it for its document archive, outside its lock; the
// creation of its effect takes its musical context for the engine.
class AraBridgeHandle {
 public:
  virtual ~AraBridgeHandle() = default;
  // Fails with the runtime's text, e.g. "ARA plug-in failed to store its document archive".
  virtual daw::Result<project::AraCapturedArchive> store_archive(
      std::chrono::nanoseconds budget) = 0;
  virtual std::shared_ptr<AraMusicalContextSink> musical_context_sink() = 0;
};

// What an ARA plug-in asks of the transport. Values are seconds.
enum class AraTransportKind : std::uint8_t {
  Play = 0,
  Pause = 1,
  Locate = 2,          // to `first`
  SetCycleRange = 3,   // from `first`, `second` long
  EnableCycle = 4,     // `enabled`
};

struct AraTransportRequest {
  AraTransportKind kind = AraTransportKind::Play;
  bool enabled = false;
  double first = 0.0;
  double second = 0.0;
  bool operator==(const AraTransportRequest&) const = default;
};

// The engine's command channel as a bridge sees it: transport requests, answered only with
// the send's error.
class AraEngineCommandChannel {
 public:
  virtual ~AraEngineCommandChannel() = default;
  virtual daw::Status request(AraTransportRequest request) = 0;
};

// The channel wrapped with the runtime's active flag (false at creation); the registry shares
// the same flag, set while the engine holds the runtime.
struct AraTransportActor {
  std::shared_ptr<AraEngineCommandChannel> channel;
  std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(false);

  // The channel's answer while the flag is set; none, and nothing sent, while it is clear.
  std::optional<daw::Status> request(AraTransportRequest request) const {
    if (channel == nullptr || !active->load()) return std::nullopt;
    return channel->request(request);
  }
};

struct AraStreamFormat {
  double sample_rate = 48000.0;
  std::uint32_t max_block_size = 512;
  std::uint16_t channel_count = 2;
};

struct AraBridgeRequest {
  daw::plugin::PluginIdentifier plugin_identifier;
  std::string binding_id;
  std::string document_name;
  std::optional<AraArchiveRestore> archive_restore;
  std::shared_ptr<const void> shared_timeline;  // the engine's tempo and meter, opaque here
  AraTransportActor transport_actor;
  AraStreamFormat stream_format;
};

enum class AraBridgeKind : std::uint8_t {
  BridgeCreated = 0,
  AraUnsupported = 1,
  BindFailed = 2,
  ModelFailed = 3,
};

struct AraBridgeCreated {
  AraBridgeKind kind = AraBridgeKind::BridgeCreated;
  std::optional<std::string> message;
  std::unique_ptr<daw::plugin::PluginInstance> instance;  // handed back to the caller
  std::shared_ptr<AraBridgeHandle> control;               // none when no bridge exists
  // 0-1 restored or nothing to restore, 2-4 incompatible, 5+ corrupt (a fresh document).
  std::uint8_t archive_outcome = 0;
};

struct AraBridgeInstantiationFailed {
  std::string message;  // the plug-in error's text
};

using AraBridgeCreation = std::variant<AraBridgeInstantiationFailed, AraBridgeCreated>;

class AraBridgeFactory {
 public:
  virtual ~AraBridgeFactory() = default;
  virtual AraBridgeCreation create(const AraBridgeRequest& request) = 0;
};

inline constexpr std::string_view kAraBridgeUnavailable =
    "ARA VST3 bridge is unavailable on this platform";

// The product's factory: instantiates through the given host function and reports that no ARA
// bridge exists on this platform.
class UnavailableAraBridgeFactory final : public AraBridgeFactory {
 public:
  using Instantiate =
      std::function<daw::Expected<std::unique_ptr<daw::plugin::PluginInstance>,
                                  daw::plugin::PluginError>(const daw::plugin::PluginIdentifier&)>;
  explicit UnavailableAraBridgeFactory(Instantiate instantiate)
      : instantiate_(std::move(instantiate)) {}
  AraBridgeCreation create(const AraBridgeRequest& request) override;

 private:
  Instantiate instantiate_;
};

// Managed state: the factory that the creation of a binding's effect asks for its bridge.
struct AraBridgeHostState {
  std::shared_ptr<AraBridgeFactory> factory;
};

// The status a creation result gives (the runtime's reported status for a delivered bridge).
AraBridgeStatus ara_bridge_creation_status(const AraBridgePlanEntry& plan,
                                           const AraBridgeCreation& creation);

}  // namespace korvanel::ara
