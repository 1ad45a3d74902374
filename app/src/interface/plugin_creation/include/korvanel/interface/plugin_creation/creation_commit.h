#pragma once

// The commit of one creation as each slot kind's branch sees it. The frame has taken the
// engine state lock (held until the commit returns), read the stream, resolved the plug-in
// and decoded the saved states; a branch builds its live instance, installs it with one audio
// command (the commit point), and from there on only registers, never fails.
//
// Branches, one file each: instrument_creation.cc, midi_processor_creation.cc,
// effect_creation.cc, ara_effect_creation.cc. A branch that fails before its commit point
// returns the text and has touched no registry.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daw/audio_api/audio_engine_error.h"
#include "daw/core/expected.h"
#include "daw/plugin_api/plugin_host.h"
#include "daw/plugin_api/plugin_instance.h"
#include "korvanel/ara/binding_validation.h"
#include "korvanel/infra/plugin/plugin_view_retirement.h"
#include "korvanel/infra/plugin/retired_window_entries.h"
#include "korvanel/interface/plugin_creation/plugin_creation_services.h"
#include "korvanel/runtime/audio_runtime.h"

namespace korvanel::interface::plugin_creation {

// The plan: the instances whose editors retire first (`runtime_ids`: the id itself, then its
// MIDI processors, then its effects), the same ids as `replaced_ids`, and per id the text id
// the registries know it by (`slots`).
using PluginCreationPlan = infra::plugin::RetirementPlanPluginCreate;

// The first failure among the best-effort steps after the commit point; logged once at the
// end as "[plugin] post-commit cleanup warning: <text>", never returned.
class CleanupWarning {
 public:
  void keep(std::string text) {
    if (!text_) text_ = std::move(text);
  }
  const std::optional<std::string>& text() const { return text_; }

 private:
  std::optional<std::string> text_;
};

using daw::plugin::PluginInstance;
using LiveInstance = std::unique_ptr<PluginInstance>;
using SavedState = std::optional<std::vector<std::uint8_t>>;

struct CreationCommit {
  PluginCreationServices& services;
  const PluginCreateRequest& request;
  std::string instance_id;
  std::uint64_t runtime_id = 0;
  std::shared_ptr<daw::plugin::PluginHost> host;
  runtime::AudioRuntime& runtime;  // under the engine state lock
  std::uint32_t sample_rate = 0;
  // The block size plug-ins are activated and node buffers sized for.
  std::uint32_t max_block = 0;
  daw::plugin::PluginIdentifier identifier;  // resolved
  SavedState component_state;
  SavedState controller_state;
  PluginCreationPlan plan;
  // The editors the runner retired; the release step hands them to the main thread.
  infra::plugin::RetiredWindowEntries retired;
  // The ARA binding that desires this effect, kept only for a matching "insert".
  std::optional<ara::AraBridgePlanEntry> ara_entry;
  CleanupWarning warning;
};

// What a new instance shares with the registries, taken once it is activated and restored.
struct InstanceShares {
  std::unique_ptr<daw::plugin::PluginViewFactory> view_factory;
  std::shared_ptr<daw::plugin::ParamValueBuffer> param_store;
  std::vector<daw::plugin::PluginParamInfo> params;
  std::shared_ptr<daw::plugin::ParamGestureQueue> gestures;
  std::uint32_t latency = 0;
  daw::plugin::PluginCapabilities capabilities;
};

// The block size of a stream with `buffer_frames`: those frames above 4096, else 4096.
std::uint32_t maximum_block_for(std::uint32_t buffer_frames);

// The branches. Each answers success once its instance is committed, or the failure's text.
daw::Status commit_instrument(CreationCommit& commit);
daw::Status commit_midi_processor(CreationCommit& commit);
daw::Status commit_effect(CreationCommit& commit);
daw::Status commit_ara_effect(CreationCommit& commit);

// Shared steps of the branches (creation_steps.cc).

// The bundle admitted, the instance made by the host, activated for the commit's rate and
// maximum block, its saved states applied. Failures as "audio io error: <plug-in error>";
// a refused bundle as the io kind with the refusal's text. Nothing of it outlives a failure.
daw::Expected<LiveInstance, daw::AudioEngineError> create_activated_instance(
    CreationCommit& commit);
// Its two halves, for a branch that treats a missing plug-in or a failed activation its own
// way: the admitted bundle's instance (`not_found`: the host found no such plug-in), then the
// activation and the saved states.
struct InstantiateFailure {
  daw::AudioEngineError error;
  bool not_found = false;
};
daw::Expected<LiveInstance, InstantiateFailure> instantiate_admitted(CreationCommit& commit);
daw::Expected<void, daw::AudioEngineError> activate_and_restore(CreationCommit& commit,
                                                                PluginInstance& instance);
// In the order the registries need them: view factory, parameter store, parameter list,
// gesture queue, latency, capabilities.
InstanceShares take_instance_shares(PluginInstance& instance);
// Writes the capabilities back into the plug-in cache (probed ones only).
void write_back_capabilities(CreationCommit& commit,
                             const daw::plugin::PluginCapabilities& capabilities);
// Right after the commit point: the retired editors go to the main thread for their release;
// a failure becomes the clean-up warning.
void release_retired_views(CreationCommit& commit);
// The window and parameter entries of the new instance.
void register_window_and_params(CreationCommit& commit, InstanceShares& shares);
// Submits one audio command on the locked runtime.
daw::Status submit(CreationCommit& commit, runtime::AudioCommand command);

}  // namespace korvanel::interface::plugin_creation
