#!/usr/bin/env bash
# Prints the adaptive coder's colour table: for each colour picture at 0.5, 1 and 2 bits
# per pixel, the colour file's bytes and PSNR over red, green and blue, and colour JPEG
# (libjpeg-turbo, 4:2:0, optimised Huffman tables) at its best PSNR within the same
# bytes; first, what the Y'CbCr 4:2:0 conversion alone keeps.
#   tools/colour-table.sh [BUILD_DIR] PICTURE...
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=build/rel
if [[ $# -gt 0 && -d $1 ]]; then
    build=$1
    shift
fi
[[ $# -gt 0 ]] || { echo "usage: tools/colour-table.sh [BUILD_DIR] PICTURE..." >&2; exit 2; }
cmake --build "$build" --target korvane-colour-rd >/dev/null
"$build/src/korvane-colour-rd" "$@"
