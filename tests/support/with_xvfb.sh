#!/usr/bin/env bash
# Runs a command against an X server of its own: a private Xvfb (1280x800, 24 bits, or the
# screen KORVANEL_XVFB_SCREEN names) that chooses a free display itself (-displayfd), so tests
# running side by side never meet. Exit 77 (skipped) when Xvfb is not installed.
#   [KORVANEL_XVFB_SCREEN=2560x1600x24] with_xvfb.sh <command> [arguments...]
set -euo pipefail
command -v Xvfb >/dev/null || { echo "with_xvfb: Xvfb not installed"; exit 77; }

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/display"
# -noreset: by default the server resets when its last client leaves, and a program started
# during that reset cannot open the display (tests start the program several times in a row).
Xvfb -displayfd 3 -screen 0 "${KORVANEL_XVFB_SCREEN:-1280x800x24}" -nolisten tcp -noreset 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
if ! read -r -t 30 display <"$work/display" || [ -z "$display" ]; then
  echo "with_xvfb: Xvfb did not start; its log:"
  cat "$work/xvfb.log"
  exit 1
fi

export DISPLAY=":$display"
# No accessibility bus, no session bus (nothing may be started on the test's behalf).
export NO_AT_BRIDGE=1
export DBUS_SESSION_BUS_ADDRESS=disabled:
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11
# WebKit runs its web processes inside a bubblewrap sandbox. Where the machine cannot make
# the namespaces it needs (some containers), the tests' own local pages run without it.
if command -v bwrap >/dev/null &&
  ! bwrap --unshare-all --die-with-parent --ro-bind / / --dev /dev --proc /proc true 2>/dev/null; then
  echo "with_xvfb: no namespaces for the web process sandbox here; the test runs without it"
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
"$@"
