/*
 * Builds the error texts used when handling command arguments, and wraps errors as rejected
 * command replies.
 */
#include "daw/core/json/command_arguments.h"
#include "daw/core/json/reply.h"

namespace daw::json {

std::string argument_error_text(std::string_view command, std::string_view key,
                                std::string_view message) {
  // For command play, key tempo and message "must be positive", this gives: invalid args `tempo`
  // for command `play`: must be positive.
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += message;
  return text;
}

std::string bytes_payload_error(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text += command;
  text += " expected a value for key ";
  text += key;
  text += " but the IPC call used a bytes payload";
  return text;
}

std::string missing_key_error(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text += command;
  text += " missing required key ";
  text += key;
  return text;
}

std::string serialization_error_text(std::string_view message) {
  std::string text = "JSON error: ";
  text += message;
  return text;
}

CommandReply reply_rejected(std::string_view error_text) {
  std::string json;
  // The reply payload is JSON, so the text is stored as an encoded JSON string literal.
  append_json_string(json, error_text);
  return {CommandReply::Outcome::rejected, std::move(json)};
}

CommandReply reply_rejected(const Value& error_value) {
  std::string json;
  // A structured error is written as compact JSON instead.
  Writer writer(json, Layout::compact);
  write_value(writer, error_value);
  return {CommandReply::Outcome::rejected, std::move(json)};
}

}  // namespace daw::json
