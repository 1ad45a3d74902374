# Starting and stopping a private JACK server, for the scripts that source this file. The
# server takes the name and the jackd arguments given; JACK_NO_START_SERVER=1 and
# JACK_DEFAULT_SERVER point every client started afterwards at it, and at no other.
#   start_jack_server <name> <log file> <jackd arguments...>   false when it did not answer
#   stop_jack_server                                           for an EXIT trap
jack_server_pid=""
jack_server_name=""

start_jack_server() {
  jack_server_name=$1
  local log=$2
  shift 2
  export JACK_NO_START_SERVER=1
  export JACK_DEFAULT_SERVER="$jack_server_name"
  jackd -n "$jack_server_name" "$@" >"$log" 2>&1 &
  jack_server_pid=$!
  for _ in $(seq 100); do
    if jack_lsp >/dev/null 2>&1; then return 0; fi
    kill -0 "$jack_server_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

stop_jack_server() {
  [ -n "$jack_server_pid" ] || return 0
  kill -TERM "$jack_server_pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$jack_server_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$jack_server_pid" 2>/dev/null || true
  rm -rf /dev/shm/jack_*"$jack_server_name"* /dev/shm/jack-*"$jack_server_name"* 2>/dev/null || true
  jack_server_pid=""
}
