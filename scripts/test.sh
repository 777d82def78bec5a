#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. The tests run offscreen
# inside a private D-Bus session with a fresh, unlocked keyring, so they never touch
# the user's settings or credential store.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"

export QT_QPA_PLATFORM=offscreen
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

dbus-run-session -- bash -c '
    eval "$(printf testpass | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
    export GNOME_KEYRING_CONTROL
    cd "$1" && ctest --output-on-failure --timeout 300 -j "$(nproc)"
' bash "$root/build"
