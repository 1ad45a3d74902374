#pragma once

// The plug-in view retirement runner as the engine configuration uses it. A restart drops
// the audio runtime that owns every plug-in instance, so every open editor view is detached
// on the GUI main thread first. Under the plug-in operation guard the runner plans; when the
// plan asks for every view to go and views are open, it releases the guard, detaches them,
// takes the guard again, checks that nothing changed meanwhile (the project generation, the
// plug-in operation sequence, the window entries, a fresh plan's decision) and only then
// applies.
//
// The views come from a `PluginViewEntrySource`. The plug-in instance layer that will list
// editor entries by instance is not built yet, so the source the command uses today answers
// none, and the runner goes straight from plan to apply.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/protocol/plugin_view_texts.h"
#include "korvanel/routing/device_routing.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::engine_config {

// One plug-in window entry with a view open: its instance's runtime id and the identity of
// the registry's entry object, so a re-registered instance counts as changed.
struct PluginViewEntry {
  std::uint64_t runtime_id = 0;
  std::uintptr_t identity = 0;
  bool operator==(const PluginViewEntry&) const = default;
};

struct ViewDetachFailure {
  bool timed_out = false;  // a close job went unanswered within its time-out
  std::string text;
};

class PluginViewEntrySource {
 public:
  virtual ~PluginViewEntrySource() = default;
  // The entries with an open view, in registry order.
  virtual std::vector<PluginViewEntry> entries_with_views() = 0;
  // Counts plug-in creations, removals and resets.
  virtual std::uint64_t operation_sequence() = 0;
  // Whether the registry still holds each of `entries` as the same entry object.
  virtual bool entries_unchanged(const std::vector<PluginViewEntry>& entries) = 0;
  // Closes the entries' views one entry after another on the GUI main thread; stops at the
  // first failure.
  virtual std::optional<ViewDetachFailure> close_retired_views(
      const std::vector<PluginViewEntry>& entries) = 0;
};

// The source while no plug-in instance layer lists editor entries: no views, nothing changes.
class NoPluginViews final : public PluginViewEntrySource {
 public:
  std::vector<PluginViewEntry> entries_with_views() override { return {}; }
  std::uint64_t operation_sequence() override { return 0; }
  bool entries_unchanged(const std::vector<PluginViewEntry>&) override { return true; }
  std::optional<ViewDetachFailure> close_retired_views(
      const std::vector<PluginViewEntry>&) override {
    return std::nullopt;
  }
};

// The one text of a detach that ran out of time, as the editor windows' retirement gives it.
using protocol::kViewDetachTimedOut;

// "plugin view retirement was superseded by a concurrent runtime change (<what>)".
std::string superseded_text(std::string_view what);

// The plan step answers whether every view must be retired. Step failures, detach failures
// (the time-out as kViewDetachTimedOut) and superseded runs come back as their texts. The
// guard is the engine state's operation lock, taken exclusively.
daw::Result<routing::CompiledDeviceRouting> with_view_retirement_engine_config(
    runtime::AudioEngineState& state, PluginViewEntrySource& views,
    const std::function<daw::Result<bool>()>& plan_step,
    const std::function<daw::Result<routing::CompiledDeviceRouting>()>& apply_step);

}  // namespace korvanel::engine_config
