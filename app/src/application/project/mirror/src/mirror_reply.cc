/*
 * Serializes a mirror apply reply as compact JSON text.
 */
#include "korvanel/mirror/mirror_reply.h"

#include "daw/core/json/io.h"

namespace korvanel::mirror {

std::string serialize_mirror_apply_reply(const MirrorApplyReply& reply) {
  return daw::json::to_compact(reply);
}

}  // namespace korvanel::mirror
