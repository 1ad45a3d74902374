#include "program_hooks.h"

namespace korvanel::program {

bootstrap::ShellHooks program_hooks() {
  // The start-up hook (engine, workers, menu) and the exit steps are filled in here as the
  // start-up and shut-down are built; until then the shell runs without them.
  return bootstrap::ShellHooks{};
}

}  // namespace korvanel::program
