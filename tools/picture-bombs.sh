#!/usr/bin/env bash
# What the tool's import does with each picture bomb (small files that announce large
# pictures or much work): a Markdown table of the file, its size, what the tool said,
# its exit status, the wall time and the peak memory. Builds nothing.
#
#   tools/picture-bombs.sh [KORVANE_CLI [BOMB...]]
#
# KORVANE_CLI: the tool, build/test/src/korvane-cli by default. BOMB: the files, every
# file of fuzz/regressions/picture by default. Each run is stopped after
# PICTURE_BOMB_TIMEOUT seconds (600 by default). Needs GNU time (Debian's `time`).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$root/build/test/src/korvane-cli}
if (($# > 0)); then
    shift
fi
bombs=("$@")
if ((${#bombs[@]} == 0)); then
    bombs=("$root"/fuzz/regressions/picture/*)
fi
limit=${PICTURE_BOMB_TIMEOUT:-600}
# The runs happen in a folder of their own.
cli=$(realpath "$cli")
for i in "${!bombs[@]}"; do
    bombs[i]=$(realpath "${bombs[i]}")
done

source "$root/tools/bombs-common.sh"
bombs_setup picture-bombs.sh "$cli"

echo "| file | bytes | what the tool said | exit | wall time (s) | peak memory (MB) |"
echo "| --- | ---: | --- | ---: | ---: | ---: |"
for bomb in "${bombs[@]}"; do
    rm -f "$work/out.bmp"
    status=0
    (cd "$work" && /usr/bin/time -f '%e %M' -o "$work/time" timeout "$limit" "$cli" import "$bomb" -o out.bmp \
        >"$work/stdout" 2>"$work/stderr") || status=$?
    read -r seconds kilobytes < <(tail -n 1 "$work/time")
    if ((status == 124)); then
        said="stopped after $limit s"
    elif ((status == 0)); then
        said="accepted"
        if [[ -f $work/out.bmp ]]; then
            said="accepted, wrote out.bmp"
        fi
    else
        # The tool names the file, then the reason: the reason is what counts here.
        said=$(head -n 1 "$work/stderr")
        said=${said#"$bomb: "}
    fi
    said=${said//|/\\|}
    printf '| %s | %s | %s | %s | %s | %s |\n' "$(basename "$bomb")" "$(stat -c %s "$bomb")" "$said" "$status" \
        "$seconds" "$((kilobytes / 1024))"
done
