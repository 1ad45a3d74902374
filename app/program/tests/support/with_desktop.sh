#!/usr/bin/env bash
# Runs a command as on a small desktop, inside an X server of its own (run it under
# tests/support/with_xvfb.sh): a window manager (openbox, so maximize and minimize are
# honoured and show in _NET_WM_STATE), a private session bus (dbus-run-session), and a home
# of its own whose default handler for web, mail and telephone links and for folders is a
# test handler that appends its arguments, one a line, to $KVL_TEST_DESKTOP/opened.log.
#   with_desktop.sh <command> [arguments...]
set -euo pipefail
for tool in openbox dbus-run-session xprop xdotool; do
  command -v "$tool" >/dev/null || { echo "with_desktop: $tool not installed"; exit 77; }
done

desktop=$(mktemp -d)
wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill -TERM "$wm_pid" 2>/dev/null || true
  rm -rf "$desktop"
}
trap cleanup EXIT

export HOME="$desktop/home" XDG_CONFIG_HOME="$desktop/config" XDG_DATA_HOME="$desktop/data"
export XDG_CACHE_HOME="$desktop/cache" KVL_TEST_DESKTOP="$desktop"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME"

cat >"$desktop/handler.sh" <<'HANDLER'
#!/bin/sh
for argument in "$@"; do printf '%s\n' "$argument" >>"$KVL_TEST_DESKTOP/opened.log"; done
HANDLER
chmod +x "$desktop/handler.sh"
cat >"$XDG_DATA_HOME/applications/kvl-test-handler.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Test handler
Exec=$desktop/handler.sh %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;inode/directory;
NoDisplay=true
DESKTOP
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<'MIME'
[Default Applications]
x-scheme-handler/http=kvl-test-handler.desktop
x-scheme-handler/https=kvl-test-handler.desktop
x-scheme-handler/mailto=kvl-test-handler.desktop
x-scheme-handler/tel=kvl-test-handler.desktop
inode/directory=kvl-test-handler.desktop
MIME

openbox --sm-disable >"$desktop/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' ||
  { echo "with_desktop: the window manager did not start"; cat "$desktop/openbox.log"; exit 1; }

dbus-run-session -- "$@"
