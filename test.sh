#!/usr/bin/env bash
# Builds everything with the tests and runs every test.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

packages=(build-essential cmake ninja-build pkg-config libgtest-dev libbenchmark-dev qt6-base-dev)
source tools/install-deps.sh

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/test
ctest --test-dir build/test --output-on-failure -j"$(nproc)"
