#!/usr/bin/env bash
# Builds the project against Qt 6.8 and runs the whole suite there, in a Debian 13
# chroot, because the host's Debian 12 has Qt 6.4 only and the users' Windows builds
# use 6.7 or later. Needs root (debootstrap, mount, chroot), as CI has.
#
# The chroot is made once per machine under $KORDEX_QT68_ROOT (default
# ${TMPDIR:-/tmp}/kordex-qt68-trixie) and reused while it is current: a root whose
# debootstrap never finished is made again, and a changed package list in
# install-deps.sh installs what is new. The build goes to build-qt68/, next to the
# host's build/. The format check is the host's job (scripts/test.sh), not this one's.
# Arguments go to ctest, e.g. `-R tst_dbviewqml` to run the tests of what one touches.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The real path: /proc/self/mounts and /proc/PID/root name it so.
chroot_dir=$(realpath -m "${KORDEX_QT68_ROOT:-${TMPDIR:-/tmp}/kordex-qt68-trixie}")
suite=trixie
build_dir=build-qt68

if [ "$(id -u)" -ne 0 ]; then
    echo "test-qt68.sh needs root (debootstrap, mount, chroot)" >&2
    exit 1
fi
if ! command -v debootstrap >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
fi

mkdir -p "$(dirname "$chroot_dir")"
# One run at a time per chroot: a second one would mount over the first's mounts
# and unmount them under it.
exec 9>"$chroot_dir.lock"
flock 9

mounts_below() {
    # Longest first, so that nested mounts go before their parents.
    awk -v d="$chroot_dir/" 'index($2, d) == 1 { print $2 }' /proc/self/mounts | sort -r
}

stop_chroot_processes() {
    local pid link
    for pid in /proc/[0-9]*; do
        link=$(readlink "$pid/root" 2>/dev/null) || continue
        if [ "$link" = "$chroot_dir" ]; then
            kill -KILL "${pid#/proc/}" 2>/dev/null || true
        fi
    done
}

# Long steps run in a process group of their own while the script waits, so that a
# signal reaches the script at once and the whole step can be ended with it.
step=""
run_step() {
    setsid bash -c '"$@"' bash "$@" &
    step=$!
    local rc=0
    wait "$step" || rc=$?
    step=""
    return "$rc"
}

unmount_all() {
    if [ -n "$step" ]; then
        kill -TERM -- "-$step" 2>/dev/null || true
        wait "$step" 2>/dev/null || true
    fi
    stop_chroot_processes
    local m
    while read -r m; do
        [ -n "$m" ] || continue
        umount "$m" 2>/dev/null || umount -l "$m" || true
    done < <(mounts_below)
}
trap unmount_all EXIT
# A signal ends the script through exit, so that the mounts are undone then too.
trap 'exit 130' INT TERM HUP

stamp_of_packages() {
    # The package list and the suite decide what the chroot must hold.
    { echo "$suite"; sed -n '/^packages=(/,/^)/p' "$root/scripts/install-deps.sh"; } | sha256sum | cut -d' ' -f1
}

make_base() {
    unmount_all
    if [ -n "$(mounts_below)" ]; then
        echo "Something is still mounted below $chroot_dir; not removing it" >&2
        exit 1
    fi
    rm -rf --one-file-system "$chroot_dir"
    echo "Making a Debian 13 root in $chroot_dir"
    run_step debootstrap --variant=minbase "$suite" "$chroot_dir" >"$chroot_dir.debootstrap.log" 2>&1 || {
        tail -n 30 "$chroot_dir.debootstrap.log" >&2
        exit 1
    }
    # Written last: a root without it was interrupted and is made again.
    touch "$chroot_dir/.kordex-base-complete"
}

[ -e "$chroot_dir/.kordex-base-complete" ] || make_base

cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
# Tests reach the simulator and the broker as "localhost".
grep -qs '^127\.0\.0\.1[[:space:]].*localhost' "$chroot_dir/etc/hosts" ||
    printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >>"$chroot_dir/etc/hosts"

mkdir -p "$chroot_dir/proc" "$chroot_dir/dev" "$chroot_dir$root"
mount -t proc proc "$chroot_dir/proc"
mount --bind /dev "$chroot_dir/dev"
mount --bind /dev/pts "$chroot_dir/dev/pts"
# The source tree appears inside at the same path, so that build-qt68/ holds the
# same absolute paths whichever side looks at it.
mount --bind "$root" "$chroot_dir$root"

in_chroot() {
    chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive "$@"
}
# For run_step, whose steps run in a new shell.
export -f in_chroot
export chroot_dir

stamp=$(stamp_of_packages)
if [ "$(cat "$chroot_dir/.kordex-packages" 2>/dev/null)" != "$stamp" ]; then
    # An installation cut short earlier leaves packages unconfigured.
    run_step in_chroot dpkg --configure -a
    run_step in_chroot "$root/scripts/install-deps.sh"
    run_step in_chroot apt-get clean
    echo "$stamp" >"$chroot_dir/.kordex-packages"
fi
in_chroot dpkg-query -W -f='Qt in the chroot: ${Version}\n' qt6-base-dev

jobs=$(nproc)
run_step in_chroot bash -c '
    set -euo pipefail
    root=$1 build_dir=$2 jobs=$3
    shift 3
    cd "$root"
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build_dir" --parallel "$jobs"
    cd "$build_dir"
    ../scripts/with-test-session.sh ctest --output-on-failure --timeout 300 -j "$jobs" "$@"
' bash "$root" "$build_dir" "$jobs" "$@"
