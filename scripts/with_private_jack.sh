#!/usr/bin/env bash
# Runs a command against a JACK server of its own: the dummy driver, 2 in, 2 out, 48 kHz,
# 256-frame periods, named by JACK_DEFAULT_SERVER, with JACK_NO_START_SERVER=1 so that nothing
# starts another. JACK names a client's sockets in /dev/shm by the client's name and the user,
# not by the server, so a second run beside this one (scripts/sanitize.sh beside
# scripts/test.sh) opens clients of the same names through the same sockets, and clients of
# both fail to open now and then. Where the system lets it, the server and the command get a
# /dev/shm of their own, in a mount namespace as the user's own root.
#   with_private_jack.sh <server log> <command> [arguments...]
set -euo pipefail
log=$1
shift

namespace=(unshare --user --map-root-user --mount --propagation private)
if [ "${KORVANEL_OWN_SHM:-}" != 1 ] && "${namespace[@]}" true 2>/dev/null; then
  exec "${namespace[@]}" env KORVANEL_OWN_SHM=1 bash "$0" "$log" "$@"
fi
if [ "${KORVANEL_OWN_SHM:-}" != 1 ] || ! mount -t tmpfs -o mode=1777 tmpfs /dev/shm; then
  echo "with_private_jack: /dev/shm is shared with other runs; a JACK run beside this one may" \
    "take its clients' sockets"
fi

source "$(dirname "$0")/jack_server.sh"
trap stop_jack_server EXIT
if ! start_jack_server "${JACK_DEFAULT_SERVER:-korvanel-test-$$}" "$log" --no-realtime -d dummy \
  -r 48000 -p 256 -C 2 -P 2; then
  echo "with_private_jack: the JACK server did not answer; its log:"
  cat "$log" || true
  exit 1
fi

status=0
"$@" || status=$?
exit "$status"
