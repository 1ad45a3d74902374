#pragma once

// The checksum of a project: the SHA-256 of its compact JSON form, as 64 lower-case
// hexadecimal digits. The writer's key order and number forms are fixed, so equal projects
// give equal checksums and any change to what the file would hold changes it.

#include <string>

#include "korvanel/project/project.h"

namespace korvanel::persistence {

std::string project_checksum(const project::Project& project);

}  // namespace korvanel::persistence
