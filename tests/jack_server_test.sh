#!/usr/bin/env bash
# Checks that the private JACK server of the test run answers with its dummy device.
set -u
if [ -z "${JACK_DEFAULT_SERVER:-}" ]; then
  echo "no private JACK server in this run (scripts/test.sh starts one)"
  exit 77
fi
ports=$(jack_lsp 2>/dev/null) || { echo "jack_lsp failed for server $JACK_DEFAULT_SERVER"; exit 1; }
for port in system:capture_1 system:capture_2 system:playback_1 system:playback_2; do
  grep -qx "$port" <<<"$ports" || { echo "missing port $port in:"; echo "$ports"; exit 1; }
done
rate=$(jack_samplerate 2>/dev/null)
[ "$rate" = "48000" ] || { echo "unexpected sample rate: $rate"; exit 1; }
echo "JACK server $JACK_DEFAULT_SERVER answers: 2 in, 2 out, 48000 Hz"
