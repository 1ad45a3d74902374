#pragma once

// Reading one command argument the way the command surface does: the invoke arguments are
// parsed with sorted keys and the argument is taken by key.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "daw/core/json/command_arguments.h"

namespace korvanel::protocol::testing {

// Parses `{"<key>": <value_json>}`, or `arguments_json` whole when `key` is empty.
class InvokePayload {
 public:
  explicit InvokePayload(std::string_view arguments_json) {
    auto parsed = daw::json::Document::parse(arguments_json, daw::json::ObjectOrder::sorted_unique);
    if (!parsed)
      ADD_FAILURE() << "unparsable test input: " << parsed.error();
    else
      document_ = std::move(parsed).value();
  }
  static InvokePayload with(std::string_view key, std::string_view value_json) {
    return InvokePayload("{\"" + std::string(key) + "\": " + std::string(value_json) + "}");
  }
  daw::json::InvokeArguments arguments() const {
    return daw::json::InvokeArguments::object(document_.root());
  }

 private:
  daw::json::Document document_;
};

template <typename T>
daw::Result<T> read_argument(std::string_view command, std::string_view key,
                             std::string_view value_json) {
  const InvokePayload payload = InvokePayload::with(key, value_json);
  return daw::json::read_command_argument<T>(command, key, payload.arguments());
}

inline std::string argument_error(std::string_view command, std::string_view key,
                                  std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(message);
}

}  // namespace korvanel::protocol::testing
