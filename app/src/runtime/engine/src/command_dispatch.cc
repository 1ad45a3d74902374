#include "korvanel/runtime/engine/command_dispatch.h"

#include <type_traits>
#include <utility>

#include "daw/core/fatal.h"
#include "korvanel/runtime/engine/engine_event_hub.h"

namespace korvanel::runtime {

DispatchOutcome dispatch_engine_command(EngineCommand command, EngineDispatchContext& context) {
  (void)context;
  return std::visit(
      [&](auto&& arm) -> DispatchOutcome {
        using Arm = std::decay_t<decltype(arm)>;
        if constexpr (std::is_same_v<Arm, engine_command::Shutdown>) {
          daw::fatal(
              "internal error: entered unreachable code: Shutdown is handled before command "
              "dispatch");
        } else if constexpr (std::is_same_v<Arm, engine_command::TransportWithReply>) {
          return DeferredReply{std::move(arm.reply), EngineReply{}};
        } else if constexpr (std::is_same_v<Arm, engine_command::MirrorPatch>) {
          return DeferredReply{std::move(arm.reply), EngineReply{}};
        } else {
          return std::nullopt;
        }
      },
      std::move(command));
}

}  // namespace korvanel::runtime
