#include "korvanel/runtime/engine/backend_event.h"
#include "korvanel/runtime/engine/command_dispatch.h"
#include "korvanel/runtime/engine/engine_command.h"
