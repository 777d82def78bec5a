#!/usr/bin/env bash
# Makes the .deb from the existing build, unpacks it into a scratch root and checks it as
# an installation: its files, its desktop entry and metadata, its dependencies, and that
# the installed program starts with the system's libraries alone.
# Usage: check-package.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" > "$scratch/cpack.log" 2>&1 \
    || { cat "$scratch/cpack.log"; fail "cpack"; }
debs=("$scratch"/out/kordex-receiver_*.deb)
[ -f "${debs[0]}" ] || fail "no package made"
deb=${debs[0]}
echo "package: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kordex-receiver ] || fail "package name $(field Package)"
[ "$(field Version)" = 1.0.0-19 ] || fail "version $(field Version)"
depends=$(field Depends)
for dep in libqt6quick6 libqt6websockets6 libmosquitto1 libqt6keychain1 qml6-module-qtquick-controls qt6-qpa-plugins; do
    grep -q "$dep" <<<"$depends" || fail "Depends lacks $dep: $depends"
done

root="$scratch/root"
dpkg -x "$deb" "$root"
app=com.veltrona.KordexReceiver
expected=(
    usr/bin/KordexReceiver
    usr/share/applications/$app.desktop
    usr/share/metainfo/$app.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/$app.svg
)
for size in 16 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$app.png")
done
for file in "${expected[@]}"; do
    [ -s "$root/$file" ] || fail "missing $file"
done
# Nothing else: no simulator, no libraries or headers of the build.
actual=$(cd "$root" && find . -type f | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[ "$actual" = "$wanted" ] || fail "unexpected files: $(comm -23 <(echo "$actual") <(echo "$wanted") | tr '\n' ' ')"

desktop="$root/usr/share/applications/$app.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx 'MimeType=x-scheme-handler/kordex;' "$desktop" || fail "the kordex: scheme is not registered"
grep -qx 'Exec=KordexReceiver %u' "$desktop" || fail "Exec does not pass the link"
if command -v appstreamcli > /dev/null; then
    appstreamcli validate --no-net "$root/usr/share/metainfo/$app.metainfo.xml" || fail "appstreamcli validate"
fi
file "$root/usr/share/icons/hicolor/256x256/apps/$app.png" | grep -q '256 x 256' || fail "icon size"

# The installed program, with nothing from the build on the library path.
mkdir -m 700 "$scratch/run"
version=$(env -u LD_LIBRARY_PATH HOME="$scratch" XDG_RUNTIME_DIR="$scratch/run" QT_QPA_PLATFORM=offscreen \
    "$root/usr/bin/KordexReceiver" --version) || fail "--version exited with $?"
echo "installed --version: $version"
grep -q '1.0.0-19' <<<"$version" || fail "--version printed: $version"
if readelf -d "$root/usr/bin/KordexReceiver" | grep -qE 'RUNPATH|RPATH'; then
    fail "the installed program has a library path of its own: $(readelf -d "$root/usr/bin/KordexReceiver" | grep PATH)"
fi
echo "PASS"
