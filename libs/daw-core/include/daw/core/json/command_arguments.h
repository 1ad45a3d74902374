#pragma once

// Taking a page command's named arguments. The page sends one JSON object per invocation,
// parsed with sorted keys (the last of repeated keys kept); each argument is read by its
// declared type in the parsed reading mode, and any failure becomes the one text the command
// is refused with:
//   invalid args `<key>` for command `<command>`: <message>

#include <optional>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "daw/core/json/io.h"

namespace daw::json {

// The arguments of one invocation: a parsed JSON object, or a raw byte body.
class InvokeArguments {
 public:
  static InvokeArguments object(const Value& arguments) { return InvokeArguments(&arguments); }
  static InvokeArguments bytes() { return InvokeArguments(nullptr); }

  bool is_bytes() const { return arguments_ == nullptr; }
  // The value under `key`, or nullptr.
  const Value* find(std::string_view key) const {
    return arguments_ == nullptr ? nullptr : arguments_->find(key);
  }

 private:
  explicit InvokeArguments(const Value* arguments) : arguments_(arguments) {}
  const Value* arguments_;
};

std::string argument_error_text(std::string_view command, std::string_view key,
                                std::string_view message);
std::string bytes_payload_error(std::string_view command, std::string_view key);
std::string missing_key_error(std::string_view command, std::string_view key);

template <typename T>
Result<T> read_command_argument(std::string_view command, std::string_view key,
                                const InvokeArguments& arguments) {
  if (arguments.is_bytes()) {
    return fail(argument_error_text(command, key, bytes_payload_error(command, key)));
  }
  const Value* value = arguments.find(key);
  if (value == nullptr) {
    return fail(argument_error_text(command, key, missing_key_error(command, key)));
  }
  auto result = read_parsed<T>(*value);
  if (!result) return fail(argument_error_text(command, key, result.error()));
  return result;
}

// For parameters declared "X or null": an absent key or null gives none.
template <typename T>
Result<std::optional<T>> read_optional_command_argument(std::string_view command,
                                                        std::string_view key,
                                                        const InvokeArguments& arguments) {
  if (arguments.is_bytes()) {
    return fail(argument_error_text(command, key, bytes_payload_error(command, key)));
  }
  const Value* value = arguments.find(key);
  if (value == nullptr || value->is_null()) return std::optional<T>();
  auto result = read_parsed<T>(*value);
  if (!result) return fail(argument_error_text(command, key, result.error()));
  return std::optional<T>(std::move(result).value());
}

}  // namespace daw::json
