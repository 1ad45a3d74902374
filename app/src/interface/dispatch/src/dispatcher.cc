/*
 * Finds commands by name in a sorted table and runs their handlers, and supplies the handlers that
 * refuse a command which is not available yet. CommandTable checks its rows once at construction
 * and records the shortest and longest names, so a lookup can reject by length before it
 * binary-searches. handle returns false for an unknown name and leaves the answer to its caller.
 */
#include "korvanel/interface/dispatch/dispatcher.h"

#include <string>
#include <utility>

#include "daw/core/fatal.h"
#include "korvanel/interface/dispatch/async_runtime.h"
#include "korvanel/interface/dispatch/frame_texts.h"

namespace korvanel::interface::dispatch {

// Each row needs a handler, and names must be strictly ascending; a repeat or a misordered row
// stops the program. This ordering is what lets find use lower_bound.
CommandTable::CommandTable(std::span<const CommandEntry> sorted_rows) : rows_(sorted_rows) {
  if (rows_.empty()) return;
  shortest_ = longest_ = rows_.front().name.size();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const CommandEntry& row = rows_[i];
    if (row.handler == nullptr) daw::fatal("CommandTable: no handler for " + std::string(row.name));
    if (i > 0 && !(rows_[i - 1].name < row.name)) {
      daw::fatal("CommandTable: rows out of order or repeated at " + std::string(row.name));
    }
    shortest_ = std::min(shortest_, row.name.size());
    longest_ = std::max(longest_, row.name.size());
  }
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  // For example, with names of 5 to 20 bytes, a 3-byte name returns nullptr without a search.
  if (name.size() < shortest_ || name.size() > longest_) return nullptr;
  auto at = std::lower_bound(rows_.begin(), rows_.end(), name,
                             [](const CommandEntry& row, std::string_view key) {
                               return row.name < key;
                             });
  // lower_bound yields the first row not less than the name, so only an exact match counts.
  if (at == rows_.end() || at->name != name) return nullptr;
  return &*at;
}

bool CommandDispatcher::handle(Invocation invocation) const {
  const CommandEntry* entry = table_.find(invocation.name);
  if (entry == nullptr) return false;
  // The handler owns the invocation, and with it the responder, from here on; handle itself never
  // answers.
  entry->handler(*entry, std::move(invocation), app_);
  return true;
}

void answer_not_available_sync(const CommandEntry& entry, Invocation invocation, AppHandle&) {
  invocation.responder.answer(Reply::rejection(command_not_available_text(entry.name)));
}

namespace {

// Spawned as a task, so the rejection is sent from a task thread after handle has returned.
Task<void> answer_not_available_task(std::string_view name, Invocation invocation) {
  invocation.responder.answer(Reply::rejection(command_not_available_text(name)));
  co_return;
}

}  // namespace

void answer_not_available_async(const CommandEntry& entry, Invocation invocation,
                                AppHandle& app) {
  app.async_runtime().spawn(answer_not_available_task(entry.name, std::move(invocation)));
}

namespace detail {

// Returns what() for a std::exception and an empty string for anything else; command_panicked_text
// then omits the ": description" part.
std::string describe_exception(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return {};
  }
}

}  // namespace detail

}  // namespace korvanel::interface::dispatch
