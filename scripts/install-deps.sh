#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need, and only
# those that are missing. Debian 13 (the Qt 6.8 chroot of scripts/test-qt68.sh) has
# every one of them under the same name.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config clang-format
    qt6-base-dev qt6-declarative-dev qt6-declarative-dev-tools qt6-websockets-dev libgl-dev
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
    qml6-module-qtquick-dialogs qml6-module-qtqml-models qml6-module-qtqml-workerscript
    qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qttest
    qml6-module-qt-labs-folderlistmodel
    # Qt's own Russian texts: the folder picker's and the standard dialog buttons.
    qt6-translations-l10n
    # lupdate/lrelease and their CMake functions: the interface's English texts.
    qt6-l10n-tools qt6-tools-dev
    libqt6sql6-sqlite libsqlite3-dev zlib1g-dev libssl-dev
    libmosquitto-dev mosquitto mosquitto-clients openssl
    libturbojpeg0-dev libjpeg62-turbo-dev
    qtkeychain-qt6-dev gnome-keyring dbus dbus-x11
    xvfb xauth imagemagick
    # The package and its check: dpkg-shlibdeps, the desktop entry's and metadata's validators.
    dpkg-dev desktop-file-utils appstream file
    # The grid's key mark and the fullwidth plus of its buttons are not in the default fonts.
    fonts-symbola fonts-droid-fallback
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
