#include "korvanel/interface/dispatch/command_thread.h"

#include <utility>

#include "korvanel/interface/dispatch/frame_texts.h"

namespace korvanel::interface::dispatch {

void CommandThread::deliver(Invocation invocation) {
  thread_.post([this, invocation = std::move(invocation)]() mutable {
    // The shell's own handle on the responder, for a name that is no command.
    const Responder kept = invocation.responder;
    const std::string name = invocation.name;
    if (!dispatcher_.handle(std::move(invocation))) {
      kept.answer(Reply::rejection(command_not_found_text(name)));
    }
  });
}

}  // namespace korvanel::interface::dispatch
