#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds, and runs every test
# offscreen in a private D-Bus session with its own keyring; then runs the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded parts
# under ThreadSanitizer (scripts/sanitize.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/check-format.sh"
"$root/scripts/build.sh" "$root/build"
(cd "$root/build" && "$root/scripts/with-test-session.sh" ctest --output-on-failure --timeout 300 -j "$(nproc)")
"$root/scripts/sanitize.sh"
