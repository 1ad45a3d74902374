#pragma once

// Commands are declared, not written out: a declaration names the command, its body and its
// parameters in declaration order, and the invocation frame does the rest for every command
// alike:
//   1. for each parameter in order: read a JSON argument by its key, find a managed state by
//      its type, or take the application handle; the first failure is the answer;
//   2. run the body with the decoded values (synchronous commands on the calling thread,
//      asynchronous ones inside their task, where the body may co_await blocking jobs);
//   3. answer exactly once with the body's outcome (reply_writer.h).
//
//   Result<Reply> set_gain_body(std::string track_id, double gain, Mixer& mixer);
//   inline constexpr auto kSetGain = sync_command("set_gain", &set_gain_body,
//       arg<std::string>("trackId"), arg<double>("gainDb"), state<Mixer>("mixer"));
//   ... and in the table: declared<kSetGain>("track_strip")
//
// Parameters and what the body receives:
//   arg<T>(key)            T            required; absent: the missing-key text; null goes to
//                                       T's reader
//   optional_arg<T>(key)   optional<T>  absent or null: empty
//   state<T>(key)          T&           the managed object of type T
//   shared_state<T>(key)   shared_ptr<T> the same, as a handle the body may keep
//   app()                  AppHandle&
// Synchronous bodies return daw::Status, daw::Result<T> or daw::Expected<T, Document>;
// asynchronous bodies return Task<> of one of these. A body that throws is answered with
// "command {name} panicked: {what}".

#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "daw/core/json/command_arguments.h"
#include "korvanel/interface/dispatch/app_handle.h"
#include "korvanel/interface/dispatch/async_runtime.h"
#include "korvanel/interface/dispatch/command_entry.h"
#include "korvanel/interface/dispatch/frame_texts.h"
#include "korvanel/interface/dispatch/invocation.h"
#include "korvanel/interface/dispatch/reply_writer.h"
#include "korvanel/interface/dispatch/state_registry.h"
#include "korvanel/interface/dispatch/task.h"

namespace korvanel::interface::dispatch {

template <typename T>
struct JsonArg {
  std::string_view key;
};
template <typename T>
struct OptionalJsonArg {
  std::string_view key;
};
template <typename T>
struct StateParam {
  std::string_view key;
};
template <typename T>
struct SharedStateParam {
  std::string_view key;
};
struct AppParam {};

template <typename T>
constexpr JsonArg<T> arg(std::string_view key) {
  return {key};
}
template <typename T>
constexpr OptionalJsonArg<T> optional_arg(std::string_view key) {
  return {key};
}
template <typename T>
constexpr StateParam<T> state(std::string_view key) {
  return {key};
}
template <typename T>
constexpr SharedStateParam<T> shared_state(std::string_view key) {
  return {key};
}
constexpr AppParam app() {
  return {};
}

template <CommandKind Kind, typename Body, typename... Params>
struct CommandDeclaration {
  static constexpr CommandKind kind = Kind;
  std::string_view name;
  Body body;
  std::tuple<Params...> params;
};

template <typename Body, typename... Params>
constexpr auto sync_command(std::string_view name, Body body, Params... params) {
  return CommandDeclaration<CommandKind::sync, Body, Params...>{name, body, {params...}};
}

template <typename Body, typename... Params>
constexpr auto async_command(std::string_view name, Body body, Params... params) {
  return CommandDeclaration<CommandKind::async, Body, Params...>{name, body, {params...}};
}

namespace detail {

// How one parameter is decoded, held and handed to the body.
template <typename P>
struct Param;

template <typename T>
struct Param<JsonArg<T>> {
  using Held = std::optional<T>;
  static constexpr ParamInfo info(const JsonArg<T>& param) {
    return {ParamInfo::Kind::required_json, param.key};
  }
  static bool decode(const JsonArg<T>& param, Held& held, std::string_view command,
                     const Invocation& invocation, AppHandle&, std::string& error) {
    auto value = daw::json::read_command_argument<T>(command, param.key,
                                                     invocation.payload.arguments());
    if (!value) {
      error = std::move(value).error();
      return false;
    }
    held.emplace(std::move(value).value());
    return true;
  }
  static T&& pass(Held& held) { return std::move(*held); }
};

template <typename T>
struct Param<OptionalJsonArg<T>> {
  using Held = std::optional<T>;
  static constexpr ParamInfo info(const OptionalJsonArg<T>& param) {
    return {ParamInfo::Kind::optional_json, param.key};
  }
  static bool decode(const OptionalJsonArg<T>& param, Held& held, std::string_view command,
                     const Invocation& invocation, AppHandle&, std::string& error) {
    auto value = daw::json::read_optional_command_argument<T>(command, param.key,
                                                              invocation.payload.arguments());
    if (!value) {
      error = std::move(value).error();
      return false;
    }
    held = std::move(value).value();
    return true;
  }
  static std::optional<T>&& pass(Held& held) { return std::move(held); }
};

template <typename T>
struct Param<StateParam<T>> {
  using Held = T*;
  static constexpr ParamInfo info(const StateParam<T>& param) {
    return {ParamInfo::Kind::state, param.key,
            [](const StateRegistry& states) { return states.find<T>() != nullptr; }};
  }
  static bool decode(const StateParam<T>& param, Held& held, std::string_view command,
                     const Invocation&, AppHandle& app, std::string& error) {
    held = app.states().find<T>();
    if (held == nullptr) error = state_not_managed_text(command, param.key);
    return held != nullptr;
  }
  static T& pass(Held& held) { return *held; }
};

template <typename T>
struct Param<SharedStateParam<T>> {
  using Held = std::shared_ptr<T>;
  static constexpr ParamInfo info(const SharedStateParam<T>& param) {
    return {ParamInfo::Kind::state, param.key,
            [](const StateRegistry& states) { return states.find<T>() != nullptr; }};
  }
  static bool decode(const SharedStateParam<T>& param, Held& held, std::string_view command,
                     const Invocation&, AppHandle& app, std::string& error) {
    held = app.states().find_shared<T>();
    if (held == nullptr) error = state_not_managed_text(command, param.key);
    return held != nullptr;
  }
  static std::shared_ptr<T>&& pass(Held& held) { return std::move(held); }
};

template <>
struct Param<AppParam> {
  using Held = AppHandle*;
  static constexpr ParamInfo info(const AppParam&) { return {ParamInfo::Kind::app, "app"}; }
  static bool decode(const AppParam&, Held& held, std::string_view, const Invocation&,
                     AppHandle& app, std::string&) {
    held = &app;
    return true;
  }
  static AppHandle& pass(Held& held) { return *held; }
};

// Decodes every parameter of `declaration` in order into `held`, stopping at the first
// failure, whose rejection text goes to `error`; then calls the body.
template <typename Declaration>
struct Frame;

template <CommandKind Kind, typename Body, typename... Params>
struct Frame<CommandDeclaration<Kind, Body, Params...>> {
  using Declaration = CommandDeclaration<Kind, Body, Params...>;
  using Held = std::tuple<typename Param<Params>::Held...>;

  static bool decode(const Declaration& declaration, Held& held, const Invocation& invocation,
                     AppHandle& app, std::string& error) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (Param<Params>::decode(std::get<I>(declaration.params), std::get<I>(held),
                                    declaration.name, invocation, app, error) &&
              ...);
    }(std::index_sequence_for<Params...>{});
  }

  static constexpr std::array<ParamInfo, sizeof...(Params)> infos(
      const Declaration& declaration) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<ParamInfo, sizeof...(Params)>{
          Param<Params>::info(std::get<I>(declaration.params))...};
    }(std::index_sequence_for<Params...>{});
  }

  static decltype(auto) call(const Declaration& declaration, Held& held) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
      return std::invoke(declaration.body, Param<Params>::pass(std::get<I>(held))...);
    }(std::index_sequence_for<Params...>{});
  }
};

std::string describe_exception(const std::exception_ptr& error);

template <const auto& D>
Reply run_sync_frame(const Invocation& invocation, AppHandle& app) {
  using F = Frame<std::remove_cvref_t<decltype(D)>>;
  typename F::Held held{};
  std::string error;
  if (!F::decode(D, held, invocation, app, error)) return Reply::rejection(error);
  try {
    return write_reply(F::call(D, held));
  } catch (...) {
    return Reply::rejection(command_panicked_text(D.name, describe_exception(std::current_exception())));
  }
}

template <const auto& D>
Task<Reply> run_async_frame(const Invocation& invocation, AppHandle& app) {
  using F = Frame<std::remove_cvref_t<decltype(D)>>;
  typename F::Held held{};
  std::string error;
  if (!F::decode(D, held, invocation, app, error)) co_return Reply::rejection(error);
  std::string panic;
  try {
    auto body = F::call(D, held);
    co_return write_reply(co_await std::move(body));
  } catch (...) {
    panic = command_panicked_text(D.name, describe_exception(std::current_exception()));
  }
  co_return Reply::rejection(panic);
}

template <const auto& D>
Task<void> run_async_command(Invocation invocation, AppHandle& app) {
  auto frame = run_async_frame<D>(invocation, app);
  Reply reply = co_await std::move(frame);
  invocation.responder.answer(std::move(reply));
}

template <const auto& D>
void handle_sync(const CommandEntry&, Invocation invocation, AppHandle& app) {
  invocation.responder.answer(run_sync_frame<D>(invocation, app));
}

template <const auto& D>
void handle_async(const CommandEntry&, Invocation invocation, AppHandle& app) {
  app.async_runtime().spawn(run_async_command<D>(std::move(invocation), app));
}

template <const auto& D>
inline constexpr auto kParamInfos = Frame<std::remove_cvref_t<decltype(D)>>::infos(D);

}  // namespace detail

// The table row of a declared command.
template <const auto& D>
constexpr CommandEntry declared(std::string_view family) {
  constexpr CommandKind kind = std::remove_cvref_t<decltype(D)>::kind;
  CommandHandler handler = nullptr;
  if constexpr (kind == CommandKind::sync) {
    handler = &detail::handle_sync<D>;
  } else {
    handler = &detail::handle_async<D>;
  }
  return CommandEntry{D.name, kind, family, handler, true, detail::kParamInfos<D>};
}

}  // namespace korvanel::interface::dispatch
