#!/usr/bin/env bash
# Rewrites the golden files in tests/golden/ from the current korvane-cli: the document
# of samples/camera.bmp with the default options and with both search options, and the
# image each decodes to from black (the default 8 iterations). Run it only when a change
# is meant to change these bytes, and say why in the commit; tests/golden_test.cpp
# checks them byte for byte.
#
#   tools/regenerate-golden.sh [BUILD]    BUILD: a build folder holding src/korvane-cli
#                                         (build/test by default; built here)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/test}
cmake --build "$build" --target korvane-cli >/dev/null
cli=$build/src/korvane-cli
out=tests/golden
for case in "default:" "both:--best-parent --best-orientation"; do
    name=${case%%:*}
    read -r -a options <<<"${case#*:}"
    "$cli" encode samples/camera.bmp -o "$out/camera-$name.ifs" "${options[@]}" >/dev/null
    "$cli" decode "$out/camera-$name.ifs" -o "$out/camera-$name.bmp"
    echo "$out/camera-$name.ifs and $out/camera-$name.bmp written"
done
