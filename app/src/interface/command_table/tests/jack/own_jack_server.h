#pragma once

// The table's own JACK server, which a row may stop and start again: the device going away
// under a running engine, and coming back. In a run with a private server (the table skips
// itself otherwise) the program starts its own before the first test, as
// scripts/with_private_jack.sh starts one (the dummy driver, 48 kHz, 256-frame periods, 2 in,
// 2 out), under a name of its own, and points JACK_DEFAULT_SERVER at it, so every client the
// program opens reaches it and no other.

#include <cstdint>

namespace korvanel::testing {

// How the server comes up: with room for clients' ports, or with none, when it answers and
// lists its device but no stream can open on it (a restart onto it fails).
enum class JackPortRoom : std::uint8_t { kForClients, kNone };

// Stops the program's own server and waits until its process has ended; false when none ran.
bool stop_own_jack_server();
// Starts it again and waits until it answers; false when it did not.
bool start_own_jack_server(JackPortRoom room = JackPortRoom::kForClients);

}  // namespace korvanel::testing
