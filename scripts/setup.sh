#!/usr/bin/env bash
# Installs everything the build and the tests need (Debian packages only) and builds the
# whole tree, benchmarks included, into build/. Safe to run again: it skips what is done.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # toolchain and build
  g++ cmake ninja-build ccache pkg-config
  # Clang 14: the tree must also build warning-free with it (scripts/clang_check.sh, run by CI);
  # its sanitizer and libFuzzer run-times for scripts/fuzz.sh
  clang-14 libclang-rt-14-dev
  # the room check of the test suite (tests/architecture)
  python3
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # a private JACK server with the dummy driver for device tests; libjack for the small test
  # clients that record our outputs and send MIDI, and for the back ends' server probe
  jackd2 libjack-jackd2-dev
  # audio and MIDI devices: RtAudio and RtMidi (JACK, PulseAudio, ALSA); alsa-lib to quiet it
  librtaudio-dev librtmidi-dev libasound2-dev
  # audio file decoding; libsoxr is a reference for the resampler's tests and benchmarks
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libsoxr-dev
  # libsamplerate is the reference of the live input converter's benchmark only
  libsamplerate0-dev
  # time stretching: SoundTouch in live playback, Rubber Band in offline rendering
  librubberband-dev libsoundtouch-dev
  # GLib main context for the main-thread executor; real third-party VST3 bundles for tests
  libglib2.0-dev zam-plugins
  # sox and soxi check the WAV files we write and make WAVs for the header reader tests
  sox
  # ecasound mixes WAV files as a reference in the mixdown benchmark only
  ecasound
  # jq checks saved project files and the mirror's edits independently; strace shows the save's fsync order
  jq strace
  # Boost's open-addressing maps in the mixer; Boost.JSON and nlohmann-json serve only as
  # references in the JSON benchmark (Boost only as the versioned 1.81 packages); OpenSSL
  libboost1.81-dev libboost-json1.81-dev nlohmann-json3-dev libssl-dev
  # xmllint checks the DAWproject XML we write; expat is a reference for the XML benchmark only
  libxml2-utils libexpat1-dev
  # midicsv and csvmidi check the MIDI files we write and make the reader's fixtures
  midicsv
  # curl drives the MCP bridge over loopback as an agent would
  curl
  # DAWproject packages are written with libzip (its CMake files need the three tools); unzip
  # and zipinfo check them in tests, zip is the export benchmark's reference
  libzip-dev zipcmp zipmerge ziptool unzip zip
  # plug-in editors: X11 for the test editor, a GTK 3 window on a virtual X server for their tests
  libx11-dev libgtk-3-dev xvfb xauth
  # the desktop shell: WebKitGTK 4.1, Brotli for the embedded page; the X tools that read the
  # window back in the shell's tests
  libwebkit2gtk-4.1-dev libbrotli-dev x11-utils
  # plug-in editor windows: their tests click with xdotool and take screenshots with
  # ImageMagick's import
  xdotool imagemagick
  # the shell's operations on a small test desktop: a window manager that honours maximize
  # and minimize, and a private session bus (dbus-run-session) for the file manager service
  openbox dbus-daemon
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

build_dir=${KORVANEL_BUILD_DIR:-build}
# KORVANEL_WERROR=ON (as CI sets it) makes every warning an error; unset, the build folder
# keeps what it was configured with.
werror=()
[ -z "${KORVANEL_WERROR:-}" ] || werror=(-DKORVANEL_WERROR="$KORVANEL_WERROR")
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${werror[@]}"
cmake --build "$build_dir"
