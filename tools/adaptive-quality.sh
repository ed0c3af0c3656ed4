#!/usr/bin/env bash
# Prints the adaptive coder's PSNR at 0.125, 0.25 and 0.5 bits per pixel for each image
# of a folder (default: the four test photographs camera, coins, brick and chelsea, or
# those of them in samples/), and the mean of each column.
#   tools/adaptive-quality.sh [IMAGE_FOLDER] [KORVANE_CLI]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
folder=${1:-samples}
cli=${2:-build/test/src/korvane-cli}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-10s %10s %10s %10s\n' image 0.125 0.25 0.5
table=
for name in camera coins brick chelsea; do
    image=$folder/$name.bmp
    [[ -f $image ]] || continue
    row=$name
    for bpp in 0.125 0.25 0.5; do
        row+=" $("$cli" compress "$image" -o "$work/out.kfc" --bpp "$bpp" | sed 's/.* psnr //')"
    done
    table+=$row$'\n'
done
[[ -n $table ]] || { echo "no camera, coins, brick or chelsea .bmp in $folder" >&2; exit 1; }
printf '%s' "$table" | awk '{ printf "%-10s %10s %10s %10s\n", $1, $2, $3, $4; for (i = 2; i <= 4; i++) s[i] += $i }
                            END { printf "%-10s %10.2f %10.2f %10.2f\n", "mean", s[2] / NR, s[3] / NR, s[4] / NR }'
