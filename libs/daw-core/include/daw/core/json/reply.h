#pragma once

// Replies to page commands and event payloads, as compact JSON.
//
// A command is answered once: its result as the reply body (null for a command without a
// result), or a rejection value, which is the error text as a JSON string or, for the few
// commands with structured rejections, a JSON object whose keys come out in ascending byte
// order (record_to_json_value).

#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "daw/core/json/io.h"

namespace daw::json {

struct CommandReply {
  enum class Outcome { resolved, rejected };
  Outcome outcome;
  std::string json;  // the reply body, or the rejection value

  bool resolved() const { return outcome == Outcome::resolved; }
  bool operator==(const CommandReply&) const = default;
};

// The text a reply or event gets when its writer fails.
std::string serialization_error_text(std::string_view message);

CommandReply reply_rejected(std::string_view error_text);
CommandReply reply_rejected(const Value& error_value);

// A command without a result.
inline CommandReply write_command_reply(const Status& outcome) {
  if (!outcome) return reply_rejected(outcome.error());
  return {CommandReply::Outcome::resolved, "null"};
}

template <typename T>
CommandReply write_command_reply(const Expected<T, std::string>& outcome) {
  if (!outcome) return reply_rejected(outcome.error());
  return {CommandReply::Outcome::resolved, to_compact(*outcome)};
}

// A command whose rejection is a JSON value (see record_to_json_value).
template <typename T>
CommandReply write_command_reply(const Expected<T, Document>& outcome) {
  if (!outcome) return reply_rejected(outcome.error().root());
  return {CommandReply::Outcome::resolved, to_compact(*outcome)};
}

struct EventMessage {
  std::string name;
  std::string payload;
  bool operator==(const EventMessage&) const = default;
};

template <typename T>
Result<EventMessage> write_event_payload(std::string_view name, const T& payload) {
  return EventMessage{std::string(name), to_compact(payload)};
}

// A record as an in-memory JSON object: its fields inserted in declared order into an object
// that keeps its keys sorted by bytes, a repeated key replacing the earlier value.
template <typename T>
Document record_to_json_value(const T& record) {
  auto document = Document::parse(to_compact(record), ObjectOrder::sorted_unique);
  if (!document) fatal("record_to_json_value: written JSON must read back");
  return std::move(document).value();
}

}  // namespace daw::json
