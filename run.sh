#!/usr/bin/env bash
# Builds the release programs and starts the desktop workbench (extra arguments go to
# it: an optional document). Without a display it runs the command-line demo instead.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

packages=(build-essential cmake ninja-build pkg-config libgtest-dev libbenchmark-dev libtbb-dev qt6-base-dev
          libpng-dev libjpeg62-turbo-dev libwebp-dev libopenjp2-7-dev libgif-dev libtiff-dev libavif-dev libjxl-dev
          qt6-charts-dev qt6-image-formats-plugins)
source tools/install-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF
cmake --build build/release
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set): running the tool's demo instead." >&2
    exec build/release/src/korvane-cli demo "$@"
fi
exec build/release/src/app/korvane "$@"
