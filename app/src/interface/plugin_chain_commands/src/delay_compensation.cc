/*
 * Builds the delay compensation table from the instance map's owner chains and the latency
 * registry, then hands it to the engine. delay_compensation_table adds each owner's effective
 * latency to that of every member of its chain, capping the sum at the u32 maximum, and keeps an
 * entry only for a non-zero total. publish_delay_compensation sends the table as one engine
 * command; if the engine refuses it, the refusal is logged and the caller sees no error.
 */
#include "korvanel/interface/plugin_chain_commands/delay_compensation.h"

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>

#include "daw/core/log.h"
#include "korvanel/runtime/engine/engine_command.h"

namespace korvanel::interface::plugin_chain_commands {
namespace {

// Returns a + b, or the u32 maximum when the sum would wrap. room is the distance from a to the
// maximum; for example, a = max - 5 and b = 10 gives b > room, so the result is max.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) noexcept {
  const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - a;
  return b > room ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

}  // namespace

daw::scheduler::DelayCompensationTable delay_compensation_table(
    plugin_instances::PluginInstanceMap& instances,
    const plugin_instances::PluginLatencyRegistry& latencies) {
  std::unordered_map<std::uint64_t, std::uint32_t> totals;
  for (const plugin_instances::OwnerChain& chain : instances.owner_chain_snapshot()) {
    std::uint32_t total = latencies.effective_latency(chain.owner);
    for (const std::uint64_t member : chain.members) {
      total = saturating_add(total, latencies.effective_latency(member));
    }
    // An owner whose chain adds up to zero gets no entry at all, so the table only lists owners
    // that need compensation.
    if (total != 0) totals.emplace(chain.owner, total);
  }
  return daw::scheduler::DelayCompensationTable(std::move(totals));
}

void publish_delay_compensation(runtime::Engine& engine,
                                plugin_instances::PluginInstanceMap& instances,
                                const plugin_instances::PluginLatencyRegistry& latencies) {
  auto table = delay_compensation_table(instances, latencies);
  if (daw::Status sent = engine.send(runtime::engine_command::SetDelayCompensation{std::move(table)});
      !sent) {
    // The failed send is only logged; the caller gets no status back, so the bypass that triggered
    // the publish still stands.
    daw::log_line("[pdc] ", "set_delay_compensation skipped: " + sent.error());
  }
}

}  // namespace korvanel::interface::plugin_chain_commands
