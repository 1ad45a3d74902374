#pragma once

#include "korvanel/bootstrap/shell.h"

namespace korvanel::program {

// The workstation's set-up hook and exit callback (start-up and shut-down of the engine and
// the workers). Both programs, the workstation and the tests' page program, use them.
bootstrap::ShellHooks program_hooks();

}  // namespace korvanel::program
