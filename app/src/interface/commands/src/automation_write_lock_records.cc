/*
 * Serializes an automation write-lock reply into compact JSON text with daw::json::to_compact.
 */
#include "korvanel/interface/commands/automation_write_lock_records.h"

#include "daw/core/json/io.h"

namespace korvanel::interface::commands {

std::string serialize_write_lock_reply(const AutomationWriteLockReply& reply) {
  return daw::json::to_compact(reply);
}

}  // namespace korvanel::interface::commands
