#pragma once

// The probe child mode: the probe program, or any of our executables, started with
// kProbeModeFlag as its first argument does one probing task, answers on standard output and exits, starting
// nothing else of the application.
//
// Every executable that can start probe children calls this first in main, before anything
// else is created:
//
//   int main(int argc, char** argv) {
//     if (const auto code = korvanel::infra::plugin::run_plugin_scan_probe_if_requested()) {
//       return *code;
//     }
//     ...
//   }
//
// Exit codes: 0 (the reply was written; a failed scan travels inside it), 64 (invalid
// invocation: one "[plugin-scan-probe] invalid invocation: <reason>" line on standard
// error), 70 (encoding the reply failed), 74 (writing it failed).

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace korvanel::infra::plugin {

// Reads this process's command line (/proc/self/cmdline). None: no probe child, start up
// normally (also when the command line cannot be read).
std::optional<int> run_plugin_scan_probe_if_requested();

// The same for a command line given as bytes, argument 0 (the program) included. Meant for
// the process's own command line: a probe invocation changes process-wide settings (the
// parent-death signal, SIGPIPE ignored, closed standard streams held by /dev/null).
std::optional<int> run_plugin_scan_probe_if_requested(std::span<const std::string> args);

// The "scan-bundle" task: scans the bundle in this process and writes the envelope.
int run_scan_bundle_child(const std::filesystem::path& bundle);

}  // namespace korvanel::infra::plugin
