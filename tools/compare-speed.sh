#!/usr/bin/env bash
# Times two builds of korvane-cli as a user runs them, with default options, in turns
# (tools/hyperfine-turns.sh), and prints one Markdown row per command: the medians and
# old / new.
#
#   tools/compare-speed.sh OLD_CLI NEW_CLI       KORVANE_PERF_RUNS=N: runs of each (30)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if (($# != 2)); then
    echo "usage: tools/compare-speed.sh OLD_CLI NEW_CLI" >&2
    exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
runs=${KORVANE_PERF_RUNS:-30}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
image=samples/camera.bmp
"$old" encode "$image" --best-parent --best-orientation -o "$tmp/camera.ifs" >"$tmp/log"
cases=(
    "--version|--version"
    "encode (3, 5), both options|encode $image --best-parent --best-orientation -o $tmp/out.ifs"
    "encode (5, 7), both options|encode $image --best-parent --best-orientation --parent-level 5 --child-level 7 -o $tmp/out.ifs"
    "decode, 10 iterations|decode $tmp/camera.ifs --iterations 10 -o $tmp/out.bmp"
)
echo "| command (camera.bmp), load $(cut -d' ' -f1 /proc/loadavg) | old | new | old / new |"
echo "|---|---:|---:|---:|"
for c in "${cases[@]}"; do
    name=${c%%|*}
    args=${c#*|}
    mapfile -t t < <(tools/hyperfine-turns.sh "$runs" "$old $args" "$new $args")
    echo "| $name | ${t[0]} ms | ${t[1]} ms | $(python3 -c "print('%.2f' % (${t[0]} / ${t[1]}))") |"
done
