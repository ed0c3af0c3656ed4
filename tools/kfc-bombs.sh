#!/usr/bin/env bash
# What the tool's decompress does with .kfc bombs (files whose size or header announce
# far more than they hold): a Markdown table of the file, its size, what the tool said,
# its exit status, the wall time and the peak memory. Builds nothing; the files are
# made in a temporary folder:
#   - sparse-5g.kfc: a normal file extended to 5 GB by truncate (it costs no disk);
#   - the same 5 GB on standard input (`cat F | korvane-cli decompress - ...`);
#   - header-16384x16384.kfc: 255 bytes, a version 4 header of 16384 x 16384 pixels and
#     201 payload bytes of 0, the CRC-32 right (beyond the pixel limit);
#   - header-16384x8192.kfc: the same of 16384 x 8192 pixels (within it: the payload
#     must prove its blocks);
#   - flat-16384x8192.kfc: a valid 177-byte file of a flat 16384 x 8192 picture (from
#     fuzz/regressions/kfc), which decodes;
#   - camera.kfc: the camera sample compressed at the default quality.
#
#   tools/kfc-bombs.sh [KORVANE_CLI]
#
# KORVANE_CLI: the tool, build/test/src/korvane-cli by default. Each run is stopped after
# KFC_BOMB_TIMEOUT seconds (600 by default). Needs GNU time (Debian's `time`) and python3.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cli=$(realpath "${1:-$root/build/test/src/korvane-cli}")
limit=${KFC_BOMB_TIMEOUT:-600}

source "$root/tools/bombs-common.sh"
bombs_setup kfc-bombs.sh "$cli"

# A gray header (Format.h) of WIDTH x HEIGHT pixels, 2 x 2 smallest blocks (version 4),
# followed by 201 payload bytes of 0; the CRC-32 covers bytes 0..25 and 30 to the end.
header() {
    python3 - "$1" "$2" "$3" <<'EOF'
import struct, sys, zlib
width, height, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
payload = bytes(201)
h = bytearray(b'KFC\x1a') + bytes([4]) + struct.pack('<HH', width, height)
h += bytes([5, 1, 3, 8, 2, 8, 16, 0]) + bytes([6, 5, 4, 3, 2])  # blocks 32..2, quantisers, lattice steps
h += struct.pack('<I', len(payload)) + bytes(4) + bytes(24)      # payload bytes, CRC, filter taps
f = h + payload
f[26:30] = struct.pack('<I', zlib.crc32(f[30:], zlib.crc32(f[:26])))
open(path, 'wb').write(f)
EOF
}

"$cli" compress "$root/samples/camera.bmp" -o "$work/camera.kfc" >"$work/compress.log"
cp "$work/camera.kfc" "$work/sparse-5g.kfc"
truncate -s 5G "$work/sparse-5g.kfc"
header 16384 16384 "$work/header-16384x16384.kfc"
header 16384 8192 "$work/header-16384x8192.kfc"
cp "$root/fuzz/regressions/kfc/valid-flat-16384x8192-from-177-bytes.kfc" "$work/flat-16384x8192.kfc"

# One run: a name for the table, the input (a file, or "-" with the file on standard
# input), the file whose size is shown.
run() {
    local name=$1 input=$2 file=$3 status=0 said seconds kilobytes
    rm -f "$work/out.pgm"
    if [[ $input == - ]]; then
        (cd "$work" && /usr/bin/time -f '%e %M' -o "$work/time" bash -c \
            'cat "$1" | timeout "$2" "$3" decompress - -o out.pgm' _ "$file" "$limit" "$cli" \
            >"$work/stdout" 2>"$work/stderr") || status=$?
    else
        (cd "$work" && /usr/bin/time -f '%e %M' -o "$work/time" timeout "$limit" "$cli" decompress "$input" \
            -o out.pgm >"$work/stdout" 2>"$work/stderr") || status=$?
    fi
    read -r seconds kilobytes < <(tail -n 1 "$work/time")
    if ((status == 124)); then
        said="stopped after $limit s"
    elif ((status == 0)); then
        said="decoded, $(stat -c %s "$work/out.pgm") bytes of PGM"
    else
        # The tool names the file, then the reason: the reason is what counts here.
        said=$(head -n 1 "$work/stderr")
        said=${said#"$input: "}
    fi
    printf '| %s | %s | %s | %s | %s | %s |\n' "$name" "$(stat -c %s "$file")" "$said" "$status" "$seconds" \
        "$(((kilobytes + 512) / 1024))"
}

echo "| file | bytes | what the tool said | exit | wall time (s) | peak memory (MB) |"
echo "| --- | ---: | --- | ---: | ---: | ---: |"
run sparse-5g.kfc "$work/sparse-5g.kfc" "$work/sparse-5g.kfc"
run "sparse-5g.kfc on standard input" - "$work/sparse-5g.kfc"
run header-16384x16384.kfc "$work/header-16384x16384.kfc" "$work/header-16384x16384.kfc"
run header-16384x8192.kfc "$work/header-16384x8192.kfc" "$work/header-16384x8192.kfc"
run flat-16384x8192.kfc "$work/flat-16384x8192.kfc" "$work/flat-16384x8192.kfc"
run camera.kfc "$work/camera.kfc" "$work/camera.kfc"
