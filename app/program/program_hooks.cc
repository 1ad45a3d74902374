/*
 * Builds the workstation's two hooks. Setup gathers the shell's app, registry, main thread, a new
 * system audio backend and a menu-installing callback into a start-up context and runs the set-up
 * hook with it. On exit, the hook shuts down through the shell's registry.
 */
#include "program_hooks.h"

#include <memory>

#include "daw/audio_device/system_audio_backend.h"
#include "korvanel/bootstrap/setup_hook.h"

namespace korvanel::program {

bootstrap::ShellHooks program_hooks() {
  bootstrap::ShellHooks hooks;
  hooks.setup = [](bootstrap::ShellServices& services) -> daw::Status {
    const bootstrap::StartupContext context{
        .app = services.app(),
        .registry = services.registry(),
        .main_thread = services.main_thread(),
        .audio_backend = std::make_shared<daw::audio_device::SystemAudioBackend>(),
        // After the steps: install the native menu.
        .install_native_menu = [&services]() { return services.install_native_menu(); },
    };
    return bootstrap::run_setup_hook(context);
  };
  hooks.on_exit = [](bootstrap::ShellServices& services) {
    bootstrap::shutdown_at_exit(services.registry());
  };
  return hooks;
}

}  // namespace korvanel::program
