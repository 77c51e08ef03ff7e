#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, when it is missing.
set -euo pipefail

# QtQuick.Window (the monitor scene, the window tests) is its own package; so are the modules
# QtQuick 2.15 depends on (qmlplugindump imports them when it finds a module's dependencies).
# wine64 runs the stand-ins' tests built for Windows with mingw-w64 (tests/wincompat_windows).
packages=(
    g++ cmake ninja-build
    qtbase5-dev qtdeclarative5-dev qtdeclarative5-dev-tools
    qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtqml qmlscene xvfb
    qml-module-qtqml-models2 qml-module-qtqml-workerscript2
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    libyuv-dev nlohmann-json3-dev
    libgstreamer1.0-dev gstreamer1.0-plugins-base
    python3 g++-mingw-w64-x86-64 mingw-w64-x86-64-dev wine64
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
