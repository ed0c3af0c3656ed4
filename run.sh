#!/usr/bin/env bash
# Builds the release tool and runs its demo; extra arguments go to `korvane-cli demo`.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

packages=(build-essential cmake ninja-build libgtest-dev libbenchmark-dev pkg-config)
source tools/install-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF
cmake --build build/release
exec build/release/src/korvane-cli demo "$@"
