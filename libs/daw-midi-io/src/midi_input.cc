/*
 * Turns arrivals on a MIDI input port into parsed messages stamped with steady_clock instants. The
 * library callback advances a per-port microsecond clock from its deltas, and midi_input_timestamp
 * maps that clock onto steady_clock through an anchor. The first stamped message ties port time to
 * its arrival instant, and later messages are placed relative to it. A backwards step, a gap
 * beyond kMidiInputAnchorSpanMicros, or an overflow re-anchors at the new arrival.
 * start_midi_input_port finds the named port, points the callback at a context owned with the
 * port, and opens it.
 */
#include "daw/midi_io/midi_input.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "daw/core/saturating.h"
#include "rtmidi_ports.h"

namespace daw::midi_io {

namespace {

using rtmidi_detail::ErrorSink;

// Re-anchors at the arrival: this message is the new anchor.
MidiInputTime anchor_at(MidiInputClockAnchor& anchor, std::uint64_t port_micros,
                        MidiInputInstant now, bool arrival) {
  // Sets the anchor and last point to this message's port time, and passes the caller's flag
  // through unchanged.
  anchor = {port_micros, port_micros, now};
  return {now, arrival};
}

// `instant` + `micros`, or none past the clock's range.
std::optional<MidiInputInstant> add_micros(MidiInputInstant instant, std::uint64_t micros) {
  using Duration = MidiInputInstant::duration;
  using Rep = Duration::rep;
  // The number of clock ticks in one microsecond, for example 1000 on a nanosecond clock.
  const auto step = std::chrono::duration_cast<Duration>(std::chrono::microseconds(1)).count();
  Rep offset{};
  Rep sum{};
  // Fails if micros does not fit the clock's tick type, if the scaling overflows, or if adding it
  // to the anchor overflows; the caller then re-anchors.
  if (!std::in_range<Rep>(micros) || __builtin_mul_overflow(static_cast<Rep>(micros), step, &offset) ||
      __builtin_add_overflow(instant.time_since_epoch().count(), offset, &sum)) {
    return std::nullopt;
  }
  return MidiInputInstant(Duration(sum));
}

}  // namespace

MidiInputTime midi_input_timestamp(MidiInputClockAnchor& anchor, std::uint64_t port_micros,
                                   MidiInputInstant now) {
  // Zero port time is not placed on the clock: the message gets the arrival instant and the anchor
  // stays as it was.
  if (port_micros == 0) return {now, true};
  if (!anchor.anchor_instant) return anchor_at(anchor, port_micros, now, false);
  // Port time went backwards, for example 500 after 900, so the message re-anchors.
  if (port_micros < anchor.last_micros) return anchor_at(anchor, port_micros, now, true);
  const std::uint64_t since_anchor = port_micros - anchor.anchor_micros;
  // With the anchor at 1000 and port time 3500, the message lands 2500 µs after the anchor
  // instant. Only this path advances last_micros without re-anchoring.
  if (since_anchor <= kMidiInputAnchorSpanMicros) {
    if (auto instant = add_micros(*anchor.anchor_instant, since_anchor)) {
      anchor.last_micros = port_micros;
      return {*instant, false};
    }
  }
  return anchor_at(anchor, port_micros, now, true);
}

std::uint64_t MidiInputPortClock::advance(double delta_seconds) {
  // The library's deltas come from whole microseconds: rounding gives them back exactly.
  const auto delta = saturating_cast<std::int64_t>(std::round(delta_seconds * 1e6));
  if (delta >= 0) {
    micros_ = saturating_add(micros_, static_cast<std::uint64_t>(delta));
  } else {
    // The magnitude of INT64_MIN cannot be negated, so the full uint64 range stands in for it.
    const std::uint64_t back = delta == std::numeric_limits<std::int64_t>::min()
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : static_cast<std::uint64_t>(-delta);
    // A backwards step stops at 1 instead of 0, because midi_input_timestamp treats 0 as no clock
    // reading.
    micros_ = back >= micros_ ? 1 : micros_ - back;
  }
  return micros_;
}

void midi_input_callback(MidiInputContext& context, std::uint64_t port_micros,
                         std::span<const std::uint8_t> bytes) {
  // The instant is read before parsing. Bytes that fail to parse are dropped, but they have
  // already moved the anchor.
  const MidiInputInstant now = std::chrono::steady_clock::now();
  const MidiInputTime time = midi_input_timestamp(context.clock, port_micros, now);
  std::optional<midi::ParsedMidiMessage> parsed = midi::parse_midi_message(bytes);
  if (!parsed) return;
  context.handler(std::move(*parsed), time);
}

namespace {

// The library's port with the context its callback works on. The port goes first, so no
// callback can run on a context that is gone.
struct RtMidiInputPort final : MidiInputConnection::Port {
  // errors is declared first, so it is destroyed last and outlives the library port that reports
  // into it.
  ErrorSink errors;
  MidiInputContext context;
  std::unique_ptr<RtMidiIn> input;

  ~RtMidiInputPort() override {
    if (!input) return;
    // The callback is cancelled before the port closes, so no message arrives during teardown.
    input->cancelCallback();
    input->closePort();
    input.reset();
  }

  static void on_message(double delta_seconds, std::vector<unsigned char>* message, void* user) {
    auto& context = *static_cast<MidiInputContext*>(user);
    // The clock advances even for a null message, so its delta still counts toward later
    // timestamps.
    const std::uint64_t port_micros = context.port_clock.advance(delta_seconds);
    if (message == nullptr) return;
    midi_input_callback(context, port_micros, {message->data(), message->size()});
  }
};

}  // namespace

MidiInputConnection::MidiInputConnection(std::string port_name, std::unique_ptr<Port> port)
    : port_name_(std::move(port_name)), port_(std::move(port)) {}
MidiInputConnection::MidiInputConnection(MidiInputConnection&&) noexcept = default;
MidiInputConnection& MidiInputConnection::operator=(MidiInputConnection&&) noexcept = default;
MidiInputConnection::~MidiInputConnection() = default;

Expected<MidiInputConnection, std::string> start_midi_input_port(std::string_view port_name,
                                                                 MidiInputHandler handler) {
  // The context lives on the heap with the port, so its address, which the callback holds, stays
  // fixed when the connection is moved.
  auto port = std::make_unique<RtMidiInputPort>();
  port->context.handler = std::move(handler);
  port->input = rtmidi_detail::make_port<RtMidiIn>(choose_system_midi_api(), port->errors);
  if (!port->input) return fail(port->errors.last);

  const auto names = rtmidi_detail::port_names(*port->input);
  // Takes the first port with exactly this name; unreadable names never match.
  const auto found = std::find(names.begin(), names.end(), std::optional<std::string>(port_name));
  if (found == names.end()) return fail("input port not found: " + std::string(port_name));

  // Nothing filtered: system exclusive, timing clock and active sensing all come through.
  port->input->ignoreTypes(false, false, false);
  port->input->setCallback(&RtMidiInputPort::on_message, &port->context);
  port->input->openPort(static_cast<unsigned int>(found - names.begin()), "in");
  // The open fails on a recorded library error, or when the port still reports itself closed.
  if (port->errors.failed || !port->input->isPortOpen()) {
    return fail(port->errors.failed ? port->errors.last
                                    : "could not open input " + std::string(port_name));
  }
  return MidiInputConnection(std::string(port_name), std::move(port));
}

}  // namespace daw::midi_io
