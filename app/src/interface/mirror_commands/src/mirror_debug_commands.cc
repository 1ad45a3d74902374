/*
 * Serves the two debug commands. Each one locks an initialized mirror, fails with the lock's
 * error, and hashes the held project with persistence::project_checksum while the guard is still
 * held. The comparison also hashes the page's project after taking out its plug-in state, then
 * reports both checksums, whether they are equal, and the mirror's revision.
 */
#include "korvanel/interface/mirror_commands/mirror_debug_commands.h"

#include <utility>

#include "korvanel/persistence/project_checksum.h"

namespace korvanel::interface::mirror_commands {

daw::Result<std::string> project_mirror_checksum(mirror::ProjectMirrorState& state) {
  auto guard = mirror::lock_initialized_mirror(state);
  if (!guard) return daw::fail(std::move(guard).error());
  return persistence::project_checksum((***guard).project().get());
}

daw::Result<protocol::MirrorChecksumReply> compare_project_with_mirror(
    mirror::ProjectMirrorState& state, project::Project page_project) {
  auto guard = mirror::lock_initialized_mirror(state);
  if (!guard) return daw::fail(std::move(guard).error());
  const mirror::ProjectMirror& held = ***guard;
  protocol::MirrorChecksumReply reply;
  reply.mirror_checksum = persistence::project_checksum(held.project().get());
  // `page_project` is this call's own copy, so clearing it changes nothing else. Clearing the
  // plug-in state lets a page project that matches the mirror give the same checksum.
  mirror::clear_project_plugin_state(page_project);
  reply.frontend_checksum = persistence::project_checksum(page_project);
  reply.equal = reply.mirror_checksum == reply.frontend_checksum;
  reply.revision = held.revision();
  return reply;
}

}  // namespace korvanel::interface::mirror_commands
