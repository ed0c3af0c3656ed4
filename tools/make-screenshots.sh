#!/usr/bin/env bash
# Renders the README's screenshots from the real windows on Qt's offscreen platform:
# docs/windows.png (the three windows after a search and three iterations),
# docs/inspector.png (the grids and a pinned block beside the Block Inspector),
# docs/statistics.png (the Transform Statistics panel),
# docs/searching.png (the main window while a search runs), docs/dialog.png
# (Transformation Properties), docs/errormap.png (the error of each child block of
# the converged iterate), docs/convergence.png (the PSNR of each iteration until one changed no
# pixel) and docs/compress.png (Compress Picture). Builds what it needs first.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build/release --target korvane-screenshots
QT_QPA_PLATFORM=offscreen build/release/src/app/korvane-screenshots docs
