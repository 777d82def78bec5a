#!/usr/bin/env bash
# Runs a command offscreen with a scratch HOME and a private keyring, so that tests
# never touch the user's settings or credential store.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export QT_QPA_PLATFORM=offscreen
# The tests check the interface's Russian texts: the program follows the system's
# language, so the session says Russian whatever the machine's own language is.
export LANGUAGE=ru
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$root/scripts/with-private-keyring.sh" "$@"
