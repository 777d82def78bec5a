#!/usr/bin/env bash
# Runs a command offscreen inside a private D-Bus session with a fresh, unlocked
# keyring and a scratch HOME, so that tests never touch the user's settings or
# credential store.
set -euo pipefail
export QT_QPA_PLATFORM=offscreen
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

dbus-run-session -- bash -c '
    eval "$(printf testpass | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
    export GNOME_KEYRING_CONTROL
    exec "$@"
' bash "$@"
