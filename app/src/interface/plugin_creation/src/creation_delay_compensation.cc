/*
 * Hands the engine the delay compensation as the instance map and the latency registry now stand;
 * with no engine in the services it does nothing.
 */
#include "korvanel/interface/plugin_creation/creation_delay_compensation.h"

#include "korvanel/interface/plugin_chain_commands/delay_compensation.h"

namespace korvanel::interface::plugin_creation {

void publish_creation_delay_compensation(CreationCommit& commit) {
  if (commit.services.engine == nullptr) return;
  plugin_chain_commands::publish_delay_compensation(*commit.services.engine,
                                                    commit.services.instances,
                                                    commit.services.latencies);
}

}  // namespace korvanel::interface::plugin_creation
