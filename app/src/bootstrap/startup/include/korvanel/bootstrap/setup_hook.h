#pragma once

// The start-up set-up hook and the exit callback of the workstation.
//
// The hook runs once on the main thread when the event loop is ready. It is one ordered list
// of named steps, each with its failure rule: a step that stops the program returns its
// error at once (the shell stops with "Failed to setup app: " and the text); a logged step
// writes one line with its prefix and start-up goes on without that piece; a silent step
// goes on without a word. After the steps the native menu is installed.
//
// Steps of subsystems that are not built yet are placeholders that do nothing and log
// nothing; the change that builds the subsystem fills its step in place (and registers its
// managed objects), so the order stays fixed here.

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "daw/audio_device/audio_backend.h"
#include "daw/core/expected.h"
#include "korvanel/platform/main_thread_dispatcher.h"
#include "korvanel/interface/dispatch/app_handle.h"
#include "korvanel/interface/dispatch/state_registry.h"

namespace korvanel::bootstrap {

// What the hook reaches of the running application.
struct StartupContext {
  interface::dispatch::AppHandle& app;
  interface::dispatch::StateRegistry& registry;
  std::shared_ptr<platform::MainThreadDispatcher> main_thread;
  // The platform audio back end the device-change subscriber polls.
  std::shared_ptr<daw::audio_device::AudioBackend> audio_backend;
  // After the steps: install the native menu. Filled by the shell; an error stops the
  // program. Empty: no menu.
  std::function<daw::Status()> install_native_menu;
};

enum class StepFailure : std::uint8_t {
  stops_program,  // the error is returned at once; later steps do not run
  logged,         // one line, the step's prefix and the error; start-up goes on
  silent,         // start-up goes on, nothing written
};

struct SetupStep {
  std::string_view name;
  StepFailure failure = StepFailure::stops_program;
  std::string_view log_prefix;  // for logged steps
  std::function<daw::Status()> run;
};

// The steps in their order, sharing what they build; nothing runs yet.
std::vector<SetupStep> setup_steps(const StartupContext& context);

// Runs the steps in order under their failure rules; the first error of a step that stops
// the program, or success.
daw::Status run_setup_steps(std::span<const SetupStep> steps);

// The hook: the steps, then the native menu.
daw::Status run_setup_hook(const StartupContext& context);

// The exit callback's work, on the main thread when the event loop reports the exit (window
// closed, Quit, SIGTERM or SIGINT): the workers of BootstrapRuntimeHandles, then the engine.
void shutdown_at_exit(const interface::dispatch::StateRegistry& registry);

}  // namespace korvanel::bootstrap
