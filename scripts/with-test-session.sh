#!/usr/bin/env bash
# Runs a command offscreen inside a private D-Bus session with a fresh, unlocked
# keyring and a scratch HOME, so that tests never touch the user's settings or
# credential store. The keyring daemon is stopped again afterwards.
set -euo pipefail
export QT_QPA_PLATFORM=offscreen
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" KEYRING_ENV="$scratch/keyring.env"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

dbus-run-session -- bash -c '
    printf testpass | gnome-keyring-daemon --foreground --unlock --components=secrets > "$KEYRING_ENV" 2>/dev/null &
    keyring=$!
    for _ in $(seq 50); do [ -s "$KEYRING_ENV" ] && break; sleep 0.1; done
    eval "$(sed "s/^/export /" "$KEYRING_ENV")"
    rc=0
    "$@" || rc=$?
    kill "$keyring" 2>/dev/null || true
    exit "$rc"
' bash "$@"
