#pragma once

// The plug-in test of a recovery session: every slot of the reopened project is instantiated,
// activated, given its saved state and released again; no instance is kept. A slot that fails
// becomes a BrokenPlugin and changes the project:
//   failed-and-bypass (no instance, or no activation): the slot is bypassed and its owner
//     muted (a MIDI processor that was not found leaves its track unmuted);
//   failed (a saved state that is not Base64 or that the plug-in refused): both state texts
//     are cleared, the slot stays enabled and its owner as it was.
// Owners are never unmuted; slots already bypassed are tested like the others.
//
// Slot labels name a slot inside its owner: "instrument", "midi-fx-{i}", and for effects
// "fx-{i}" (tracks), "master-fx-{i}", "return-fx-{i}", "folder-fx-{i}", counting from 0.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/plugin_api/plugin_error.h"
#include "daw/plugin_api/plugin_host.h"
#include "korvanel/protocol/event_payloads.h"
#include "korvanel/interface/recovery/test_load_marker.h"
#include "korvanel/project/project.h"
#include "korvanel/project/track_plugin.h"

namespace korvanel::interface::recovery {

using protocol::BrokenPlugin;
using protocol::BrokenPluginFailureKind;

enum class SlotTestOutcome : std::uint8_t { ok, failed_and_bypass, failed };

struct SlotTestResult {
  SlotTestOutcome outcome = SlotTestOutcome::ok;
  std::optional<BrokenPlugin> broken;  // set for both failures
};

inline constexpr std::string_view kCrashedEarlierMessage =
    "plugin crashed during an earlier recovery test-load";

// The failure kind of an instantiation failure: NotFound, InvalidIdentifier, FactoryFailed,
// ClassIdMismatch and ActivateFailed have kinds of their own; every other kind is "other".
BrokenPluginFailureKind broken_plugin_failure_kind(daw::plugin::PluginErrorKind kind);

// The name in a display label: the slot's display name when it is not blank (used as it is),
// else the last component of the bundle path when there is one in valid UTF-8, else the path.
std::string slot_display_name(const project::TrackPlugin& slot);

BrokenPlugin make_broken_plugin(const project::TrackPlugin& slot, std::string_view owner_id,
                                std::string_view slot_label, BrokenPluginFailureKind kind,
                                std::string message);

// Tests one slot; on a "failed" outcome both state texts of `slot` are cleared. The instance
// is released before it returns. The slot's bypass switch is left to the caller.
SlotTestResult restore_plugin_state_bundle(daw::plugin::PluginHost& host,
                                           std::uint32_t sample_rate,
                                           std::uint32_t max_block_frames,
                                           std::string_view owner_id, std::string_view slot_label,
                                           project::TrackPlugin& slot);

// What every slot test of one session shares: the host, the format (the running output's
// rate and period, or 48000 Hz and 512 frames) and the crash marker (none: not kept).
struct RecoveryTestLoad {
  daw::plugin::PluginHost& host;
  std::uint32_t sample_rate = 48000;
  std::uint32_t max_block_frames = 512;
  TestLoadMarker* marker = nullptr;
};

// One slot under the crash marker: a slot that crashed an earlier session fails at once
// (failed-and-bypass, "other", kCrashedEarlierMessage) without loading; otherwise the marker
// names it while restore_plugin_state_bundle runs. A failed-and-bypass slot is bypassed.
SlotTestResult test_slot_for_recovery(const RecoveryTestLoad& load, std::string_view owner_id,
                                      std::string_view slot_label, project::TrackPlugin& slot);

// Tests each slot of one effect list as "{stem}-{index}", appending the failures to `broken`;
// answers whether any slot ended failed-and-bypass.
bool test_effect_chain_for_recovery(const RecoveryTestLoad& load, std::string_view owner_id,
                                    std::string_view label_stem,
                                    std::vector<project::TrackPlugin>& slots,
                                    std::vector<BrokenPlugin>& broken);

// Every slot of the project, in this order: each track (an instrument track's instrument,
// then its MIDI processors, then its effects), the master bus, the return buses, the folder
// buses. Answers the failures in that order.
std::vector<BrokenPlugin> test_project_plugins_for_recovery(const RecoveryTestLoad& load,
                                                            project::Project& project);

}  // namespace korvanel::interface::recovery
