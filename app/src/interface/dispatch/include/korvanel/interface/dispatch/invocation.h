#pragma once

// One page invocation of a command: its name, its arguments (a parsed JSON value or a raw
// byte body), the window it came from, and the one-shot responder through which it is
// answered.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "daw/core/expected.h"
#include "daw/core/json/command_arguments.h"
#include "daw/core/json/reply.h"
#include "daw/core/json/value.h"
#include "korvanel/interface/dispatch/unique_function.h"

namespace korvanel::interface::dispatch {

// The one answer to an invocation.
struct Reply {
  enum class Outcome : unsigned char {
    resolved,        // body: compact JSON text of the result ("null" for no result)
    resolved_bytes,  // body: the raw bytes of the result
    rejected,        // body: the rejection value as JSON (a string, or one command's object)
  };
  Outcome outcome = Outcome::rejected;
  std::string body;

  static Reply json(std::string text) { return {Outcome::resolved, std::move(text)}; }
  // A JSON reply as daw-core writes it.
  static Reply from(daw::json::CommandReply&& reply) {
    return {reply.resolved() ? Outcome::resolved : Outcome::rejected, std::move(reply.json)};
  }
  static Reply bytes(std::string data) { return {Outcome::resolved_bytes, std::move(data)}; }
  // The rejection whose value is `error_text` as a JSON string.
  static Reply rejection(std::string_view error_text);
  // The rejection whose value is the JSON text `value`.
  static Reply rejection_value(std::string json_value) {
    return {Outcome::rejected, std::move(json_value)};
  }

  bool resolved() const { return outcome != Outcome::rejected; }
  bool operator==(const Reply&) const = default;
};

// The reply channel of one invocation. Copies are handles on the same channel (the shell
// keeps one for itself); the first answer goes to the sink, a second one is a bug that is
// logged and dropped. When the last handle goes without any answer, `on_dropped` runs.
class Responder {
 public:

  Responder() = default;  // answers go nowhere
  // `sink` takes the one Reply; it is kept beside the channel's state (one allocation).
  template <typename F, typename = std::enable_if_t<std::is_invocable_v<F&, Reply>>>
  explicit Responder(F sink, UniqueFunction<void()> on_dropped = {})
      : channel_(std::make_shared<SinkChannel<F>>(std::move(sink), std::move(on_dropped))) {}

  // False when this channel was answered before (the reply is dropped).
  bool answer(Reply reply) const;
  bool answered() const;
  explicit operator bool() const { return channel_ != nullptr; }

 private:
  struct Channel {
    explicit Channel(UniqueFunction<void()> dropped) : on_dropped(std::move(dropped)) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    virtual ~Channel();
    virtual void deliver(Reply reply) = 0;

    UniqueFunction<void()> on_dropped;
    std::atomic<bool> answered{false};
  };
  template <typename F>
  struct SinkChannel final : Channel {
    SinkChannel(F reply_sink, UniqueFunction<void()> dropped)
        : Channel(std::move(dropped)), sink(std::move(reply_sink)) {}
    void deliver(Reply reply) override { sink(std::move(reply)); }
    F sink;
  };

  std::shared_ptr<Channel> channel_;
};

// The arguments: a JSON document parsed with sorted keys (the last of repeated keys kept),
// or a raw byte body, from which no JSON argument can be read.
class Payload {
 public:
  Payload() = default;  // the JSON value null: an object without keys to every command
  static Payload json(daw::json::Document document) { return Payload(std::move(document)); }
  static daw::Result<Payload> parse(std::string_view json_text);
  static Payload bytes(std::string data);

  bool is_bytes() const { return is_bytes_; }
  const daw::json::Value& json_value() const { return document_.root(); }
  const std::string& byte_data() const { return bytes_; }
  daw::json::InvokeArguments arguments() const {
    return is_bytes_ ? daw::json::InvokeArguments::bytes()
                     : daw::json::InvokeArguments::object(document_.root());
  }

 private:
  explicit Payload(daw::json::Document document) : document_(std::move(document)) {}

  daw::json::Document document_;
  std::string bytes_;
  bool is_bytes_ = false;
};

struct Invocation {
  std::string name;  // compared as raw bytes
  Payload payload;
  std::string window_label;
  Responder responder;
};

}  // namespace korvanel::interface::dispatch
