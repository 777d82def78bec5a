#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with its own unlocked keyring, kept
# under the caller's HOME, and stops the keyring daemon afterwards. The exit code is
# the command's.
set -euo pipefail
KEYRING_ENV=$(mktemp) dbus-run-session -- bash -c '
    printf private | gnome-keyring-daemon --foreground --unlock --components=secrets > "$KEYRING_ENV" 2>/dev/null &
    keyring=$!
    for _ in $(seq 50); do [ -s "$KEYRING_ENV" ] && break; sleep 0.1; done
    eval "$(sed "s/^/export /" "$KEYRING_ENV")"
    rm -f "$KEYRING_ENV"
    rc=0
    "$@" || rc=$?
    kill "$keyring" 2>/dev/null || true
    exit "$rc"
' bash "$@"
