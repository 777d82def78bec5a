#!/usr/bin/env bash
# Builds the tests with AddressSanitizer + UndefinedBehaviorSanitizer and runs them
# all, then builds with ThreadSanitizer and runs the tests of the code with threads of
# its own: the frame pipeline's compositor and its decoding pool, and the MQTT client's connect thread.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
export QT_QPA_PLATFORM=offscreen

# The default decoder, TurboJPEG, is the one under test; a build that fell back to Qt's
# reader would leave its path unchecked.
configure=$(cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORDEX_SANITIZE=ON \
    -DKORDEX_JPEG=turbo -DKORDEX_BUILD_BENCH=OFF 2>&1)
if ! grep -q "JPEG decoding: TurboJPEG" <<<"$configure"; then
    echo "$configure"
    echo "sanitize.sh: TurboJPEG not found; install libturbojpeg0-dev" >&2
    exit 1
fi
cmake --build "$root/build-asan" --parallel "$(nproc)"
# Qt's and the font stack's own one-time allocations are not ours to chase.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$root/build-asan" && "$root/scripts/with-test-session.sh" ctest --output-on-failure -j "$(nproc)")

cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORDEX_TSAN=ON \
    -DKORDEX_JPEG=turbo -DKORDEX_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build-tsan" --parallel "$(nproc)" --target tst_framecompositor tst_remoteimageprovider \
    tst_fragmentreassembler tst_jpegdecoder tst_udpsession tst_sessionrecovery tst_sessionstats tst_sessionrecorder \
    tst_mqttclient tst_pointbroker tst_simdatachannel tst_dbdownloadsim
# Any report fails the run (ThreadSanitizer's exit code). The compositor, provider,
# reassembly and decoder tests run with tsan.supp alone: it names only hand-overs made
# entirely inside Debian's uninstrumented Qt, GLib and libproxy. The tests that run a
# whole session client, the broker tests with their connect thread, and the
# snapshot tests with the simulator's compression threads, add tsan-qtthreads.supp for
# the threads Qt Network starts itself; the broker tests start mosquitto from a process
# that already has threads.
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"
(cd "$root/build-tsan" && "$root/scripts/with-test-session.sh" ctest --output-on-failure \
    -R 'tst_framecompositor|tst_remoteimageprovider|tst_fragmentreassembler|tst_jpegdecoder')
session_supp=$(mktemp)
trap 'rm -f "$session_supp"' EXIT
cat "$root/scripts/tsan.supp" "$root/scripts/tsan-qtthreads.supp" >"$session_supp"
export TSAN_OPTIONS="halt_on_error=0:die_after_fork=0:second_deadlock_stack=1:suppressions=$session_supp"
(cd "$root/build-tsan" && "$root/scripts/with-test-session.sh" ctest --output-on-failure \
    -R 'tst_udpsession|tst_sessionrecovery|tst_sessionstats|tst_sessionrecorder|tst_mqttclient|tst_pointbroker|tst_simdatachannel|tst_dbdownloadsim')
