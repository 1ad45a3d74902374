#pragma once

// Step 4 of the frame: the body's outcome as the one reply.
//   daw::Status                        -> null, or the error text as a rejection
//   daw::Result<T>                     -> T as compact JSON, or the error text
//   daw::Expected<T, json::Document>   -> T, or the error document as the rejection value
//   T = RawBytes                       -> the bytes themselves
// A result type whose JSON form can fail provides, found by argument-dependent lookup,
//   daw::Status write_reply_json(std::string& out, const T& value);
// its failure is answered as the JSON writer's description.

#include <string>
#include <type_traits>
#include <utility>

#include "daw/core/expected.h"
#include "daw/core/json/io.h"
#include "daw/core/json/reply.h"
#include "daw/core/json/value.h"
#include "daw/core/json/writer.h"
#include "korvanel/interface/dispatch/invocation.h"

namespace korvanel::interface::dispatch {

// A result sent to the page as raw bytes instead of JSON.
struct RawBytes {
  std::string data;
  bool operator==(const RawBytes&) const = default;
};

namespace detail {

template <typename T>
concept HasFallibleJsonWriter = requires(std::string& out, const T& value) {
  { write_reply_json(out, value) } -> std::same_as<daw::Status>;
};

template <typename T>
concept NeedsOwnWriter = std::is_same_v<T, RawBytes> || HasFallibleJsonWriter<T>;

template <typename T>
Reply write_own(T&& value) {
  if constexpr (std::is_same_v<std::remove_cvref_t<T>, RawBytes>) {
    return Reply::bytes(std::move(value.data));
  } else {
    std::string out;
    daw::Status written = write_reply_json(out, value);
    if (!written) return Reply::rejection(daw::json::serialization_error_text(written.error()));
    return Reply::json(std::move(out));
  }
}

inline Reply reject(const std::string& error_text) {
  return Reply::from(daw::json::reply_rejected(error_text));
}
inline Reply reject(const daw::json::Document& error_value) {
  return Reply::from(daw::json::reply_rejected(error_value.root()));
}

}  // namespace detail

inline Reply write_reply(daw::Status&& outcome) {
  return Reply::from(daw::json::write_command_reply(outcome));
}

template <typename T, typename E>
Reply write_reply(daw::Expected<T, E>&& outcome) {
  if constexpr (detail::NeedsOwnWriter<T>) {
    if (!outcome) return detail::reject(outcome.error());
    return detail::write_own(std::move(outcome).value());
  } else {
    return Reply::from(daw::json::write_command_reply(outcome));
  }
}

}  // namespace korvanel::interface::dispatch
