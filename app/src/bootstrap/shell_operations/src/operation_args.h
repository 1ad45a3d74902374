/*
 * Shared helpers for the shell operations. Args wraps one operation's JSON arguments and reads
 * typed keys from them, and the free functions format replies as JSON text. Args keeps only a view
 * of the operation name and a reference to the arguments, so it must not outlive either. The
 * operations shown build it from locals that live for the whole call.
 */
#pragma once

// Reading an operation's arguments and writing its reply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/json/value.h"
#include "daw/core/json/writer.h"
#include "korvanel/bootstrap/shell_operations.h"

namespace korvanel::bootstrap::ops {

class Args {
 public:
  Args(std::string_view operation, const daw::json::Value& args)
      : operation_(operation), args_(args) {}

  // When the arguments are not an object, every key reads as missing.
  const daw::json::Value* find(std::string_view key) const {
    return args_.is_object() ? args_.find(key) : nullptr;
  }
  // A null value counts as missing, and a value of another type gets a different reason.
  daw::Result<std::string> string(std::string_view key) const {
    const daw::json::Value* v = find(key);
    if (v == nullptr || v->is_null()) return fail(key, "missing required key " + std::string(key));
    if (!v->is_string()) return fail(key, "expected a string");
    return std::string(v->as_string());
  }
  // A missing key and a value of the wrong type both give nullopt, so a wrong type is ignored
  // without error.
  std::optional<std::string> optional_string(std::string_view key) const {
    const daw::json::Value* v = find(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string(v->as_string());
  }
  // Anything other than boolean true reads as false, including the string "true".
  bool flag(std::string_view key) const {
    const daw::json::Value* v = find(key);
    return v != nullptr && v->is_bool() && v->as_bool();
  }
  // Returns any JSON number as a double with no range check; callers check the range themselves.
  std::optional<double> number(std::string_view key) const {
    const daw::json::Value* v = find(key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->to_double();
  }
  // A single non-string element fails the whole array.
  daw::Result<std::vector<std::string>> strings(std::string_view key) const {
    const daw::json::Value* v = find(key);
    if (v == nullptr || !v->is_array()) return fail(key, "expected an array of strings");
    std::vector<std::string> out;
    for (const daw::json::Value& item : v->items()) {
      if (!item.is_string()) return fail(key, "expected an array of strings");
      out.emplace_back(item.as_string());
    }
    return out;
  }
  // Failure text for key, built by invalid_operation_args_text from the operation name and the
  // reason.
  daw::Unexpected<std::string> fail(std::string_view key, std::string_view reason) const {
    return daw::fail(invalid_operation_args_text(operation_, key, reason));
  }

 private:
  std::string_view operation_;
  const daw::json::Value& args_;
};

// Writes text as a JSON string value, the form the replies use for names, ids and paths.
inline std::string quoted(std::string_view text) {
  std::string out;
  daw::json::append_json_string(out, text);
  return out;
}

// The cast truncates toward zero, so 3.9 gives "3" and -3.9 gives "-3".
inline std::string number(double value) {
  return std::to_string(static_cast<long long>(value));
}

inline std::string boolean(bool value) {
  return value ? "true" : "false";
}

inline std::string xy(long long x, long long y) {
  return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}";
}

inline std::string size(long long width, long long height) {
  return "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}";
}

}  // namespace korvanel::bootstrap::ops
