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
Reply write_result(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, RawBytes>) {
    return Reply::bytes(std::move(value.data));
  } else if constexpr (HasFallibleJsonWriter<V>) {
    std::string out;
    daw::Status written = write_reply_json(out, value);
    if (!written) return Reply::rejection(daw::json::serialization_error_text(written.error()));
    return Reply::json(std::move(out));
  } else {
    return Reply::json(daw::json::to_compact(value));
  }
}

inline Reply rejection_document(const daw::json::Document& error) {
  std::string value;
  daw::json::Writer writer(value, daw::json::Layout::compact);
  daw::json::write_value(writer, error.root());
  return Reply::rejection_value(std::move(value));
}

}  // namespace detail

inline Reply write_reply(daw::Status&& outcome) {
  if (!outcome) return Reply::rejection(outcome.error());
  return Reply::json("null");
}

template <typename T>
Reply write_reply(daw::Expected<T, std::string>&& outcome) {
  if (!outcome) return Reply::rejection(outcome.error());
  return detail::write_result(std::move(outcome).value());
}

template <typename T>
Reply write_reply(daw::Expected<T, daw::json::Document>&& outcome) {
  if (!outcome) return detail::rejection_document(outcome.error());
  return detail::write_result(std::move(outcome).value());
}

inline Reply write_reply(daw::Expected<void, daw::json::Document>&& outcome) {
  if (!outcome) return detail::rejection_document(outcome.error());
  return Reply::json("null");
}

}  // namespace korvanel::interface::dispatch
