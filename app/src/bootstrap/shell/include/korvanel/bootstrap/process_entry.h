#pragma once

// The program's two ways of running: the plug-in probe child of the plug-in scan, or the
// workstation itself. The choice is made once, from the first argument only, before anything
// of the application exists.

#include <optional>
#include <string_view>

#include "korvanel/bootstrap/embedded_assets.h"
#include "korvanel/bootstrap/shell.h"

namespace korvanel::bootstrap {

// Whether the command line asks for the plug-in probe child: the probe flag
// (infra::plugin::kProbeModeFlag) as the exact first argument after the program path.
bool is_probe_invocation(int argc, char** argv);

// The probe child's exit code when the command line asks for it; none otherwise (and then
// nothing else happened).
std::optional<int> run_probe_mode_if_requested(int argc, char** argv);

// The process entry of both programs (the workstation and the tests' page program): the
// probe check, then run(). Never returns. A failure that escapes start-up writes one line
// to stderr and ends the process with status 101.
[[noreturn]] void program_main(int argc, char** argv, const PageAssetTable& page, ShellHooks hooks);

}  // namespace korvanel::bootstrap
