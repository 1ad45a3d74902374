#pragma once

// The serial command thread: the shell hands every page invocation here instead of running
// it on the GUI main thread. Invocations are dispatched one at a time in the order they
// arrived, so synchronous commands keep their order and a long one delays only the commands
// behind it, never the GUI; asynchronous ones only start their task here. An unmatched name
// is answered with command_not_found_text().

#include "korvanel/interface/dispatch/dispatcher.h"
#include "korvanel/interface/dispatch/invocation.h"
#include "korvanel/interface/dispatch/thread_pool.h"

namespace korvanel::interface::dispatch {

class CommandThread {
 public:
  explicit CommandThread(const CommandDispatcher& dispatcher)
      : dispatcher_(dispatcher), thread_("kvl-commands", 1) {}

  void deliver(Invocation invocation);
  bool on_command_thread() const { return thread_.on_pool_thread(); }

 private:
  const CommandDispatcher& dispatcher_;
  ThreadPool thread_;  // last: joined first, after the queued invocations ran
};

}  // namespace korvanel::interface::dispatch
