#!/usr/bin/env bash
# Prints the generated tables of docs/reliability.md and docs/refusals.md as Markdown:
# each fuzz target run for a bounded time from its seed corpus, what the tool says for
# every refused input of the seed corpus, how the tool's writes fail, and the
# reliability tests.
#
#   tools/reliability-report.sh [BUILD]     BUILD: the sanitized build of ./test.sh
#                                           (build/sanitize by default)
#   tools/reliability-report.sh --docs      writes the tables into docs/reliability.md and
#                                           docs/refusals.md, between their report markers
#   KORVANE_FUZZ_SECONDS=N                  seconds per fuzz target (60)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
update=0
build=build/sanitize
for arg in "$@"; do
    case $arg in
    --docs) update=1 ;;
    *) build=$arg ;;
    esac
done
seconds=${KORVANE_FUZZ_SECONDS:-60}
cli=$build/src/korvane-cli
# Times and memory peaks come from the ordinary build of ./test.sh.
plain_cli=${KORVANE_CLI:-build/test/src/korvane-cli}
for needed in "$cli" "$plain_cli" "$build/fuzz/korvane_fuzz_bmp" "$build/tests/korvane_tests"; do
    [[ -x $needed ]] || { echo "missing $needed: run ./test.sh first" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"

# ------------------------------------------------------------------ fuzz targets
fuzz_targets() {
describe() {
    case $1 in
    bmp_read) echo "BMP file bytes | \`LoadBmp\` alone: a refusal must leave the buffer empty and give a reason; a loaded image must be uncompressed, bottom-up, of a positive size and at most 64 MiB, and an uncompressed file's pixels must be its own bytes (rows turned over when stored top-down), none past its end" ;;
    bmp) echo "BMP file bytes | \`LoadBmp\`; drawn offscreen through \`CQtDC::StretchDIBits\` at its own size and scaled; flip twice, average, text rendering, one decoding iteration and the search at levels 2 and 3, each by both engines, compared byte for byte; a refusal must leave the buffer empty and give a reason" ;;
    document) echo "document bytes | loading; a refusal must leave the model as it was and give a reason; a loaded model must decode (both engines, the same bytes), and storing it must give back the file's bytes up to its last entry" ;;
    args) echo "arguments split at NUL bytes | \`cli::ParseArgs\`: never throws; an accepted command line is runnable (levels in range, counts within their limits, the right number of files, an output), a refused one has a reason" ;;
    kfc) echo "compressed-picture (.kfc) bytes | decoding as gray and in colour, as they are and with the CRC-32 made right, under a pixel limit of 2^20; larger headers through the header checks and the payload reader; the file reader, which must refuse whatever decoding refuses; a refusal gives a reason in words and leaves the image alone" ;;
    picture) echo "picture file bytes (PNG, JPEG, GIF, TIFF, WebP, PBM/PGM/PPM, BMP) | \`picture::DecodePicture\` and the comparison codecs' JPEG decoder, gray and colour, and their WebP decoder; a refusal gives a reason and leaves the picture alone, a picture read has the size it says" ;;
    esac
}
echo "## Fuzz targets"
echo
echo "Each run starts from the seed corpus in \`fuzz/corpus/\`, with a limit of 65 MiB on any"
echo "single allocation (1024 MiB for pictures) and 2048 MiB in all."
echo
echo "| target | input | what every input goes through | executions | time | result |"
echo "|---|---|---|---:|---:|---|"
for t in bmp bmp_read document args kfc picture; do
    seeds=${t%_read}
    mkdir -p "$tmp/work-$t"
    # Pictures may be large by right, the other inputs not (as ./test.sh runs them).
    malloc_limit=65
    [[ $t == picture ]] && malloc_limit=1024
    if "$build/fuzz/korvane_fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb="$malloc_limit" \
            -timeout=60 -print_final_stats=1 -artifact_prefix="$tmp/" "$tmp/work-$t" "fuzz/corpus/$seeds" \
            >"$tmp/$t.log" 2>&1; then
        result="no failure"
    else
        result="**failed**"
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$tmp/$t.log")
    echo "| \`korvane_fuzz_$t\` | $(describe "$t") | ${runs:-0} | $seconds s | $result |"
done
echo
}

# ------------------------------------------------------------------ refusals
refusals() {
echo "| file in \`fuzz/corpus/\` or \`fuzz/regressions/\` | what the tool prints |"
echo "|---|---|"
refusal() {
    local file=$1
    shift
    local line status=0
    line=$("$cli" "$@" 2>&1 >/dev/null) || status=$?
    ((status != 0)) || return 0  # accepted: not a refusal
    ((status == 1)) || line="exit status $status: $line"
    local shown=${file#fuzz/corpus/}
    echo "| \`${shown#fuzz/}\` | \`${line//$file/$(basename "$file")}\` |"
}
for f in fuzz/corpus/bmp/*.bmp; do
    refusal "$f" flip "$f" -o "$tmp/out.bmp"
done
for f in fuzz/corpus/document/*; do
    refusal "$f" info "$f"
done
for f in fuzz/corpus/picture/* fuzz/regressions/picture/*; do
    refusal "$f" import "$f" -o "$tmp/out.bmp"
done
for f in fuzz/corpus/kfc/* fuzz/regressions/kfc/*; do
    refusal "$f" decompress "$f" -o "$tmp/out.pgm"
done
echo
}

# ------------------------------------------------------------------ save failures
failing_writes() {
echo "## Writes that fail"
echo
echo "Every output is written to a temporary file beside the target, flushed, and renamed"
echo "over the target only when complete. Each command below wrote over an existing file"
echo "\`old.*\` in a folder; a write that stops half-way comes from a 4 KiB file size limit"
echo "(\`ulimit -f 4\`, as a full disk stops it), the other failure from a folder that the"
echo "user (\`nobody\`) may not write."
echo
echo "| command | write stops half-way | folder without write permission | old file afterwards |"
echo "|---|---|---|---|"
mkdir -p "$tmp/save"
"$cli" new -o "$tmp/in.ifs"
"$cli" decode "$tmp/in.ifs" --iterations 1 -o "$tmp/in.bmp"
chmod 644 "$tmp/in.ifs" "$tmp/in.bmp"
as_nobody=()
[[ $(id -u) -eq 0 ]] && as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
for command in "new" "encode in.bmp" "decode in.ifs" "flip in.bmp" "average in.bmp" "text in.bmp"; do
    read -r verb input <<<"$command"
    case $verb in new | encode) ext=ifs ;; text) ext=txt ;; *) ext=bmp ;; esac
    args=("$verb")
    [[ -n ${input:-} ]] && args+=("$tmp/$input")
    out=$tmp/save/old.$ext
    printf 'the old file\n' >"$out"
    chmod 755 "$tmp/save"
    half=$( (ulimit -f 4; trap '' XFSZ; exec "$cli" "${args[@]}" -o "$out") 2>&1 >/dev/null) || true
    chmod 555 "$tmp/save"
    locked=$("${as_nobody[@]}" "$cli" "${args[@]}" -o "$out" 2>&1 >/dev/null) || true
    chmod 755 "$tmp/save"
    kept=$([[ $(cat "$out") == "the old file" && $(ls -A "$tmp/save" | wc -l) -eq 1 ]] && echo "unchanged, nothing beside it" || echo "**changed**")
    echo "| \`$verb\` | \`${half//"$tmp/save/"/}\` | \`${locked//"$tmp/save/"/}\` | $kept |"
    rm -f "$out"
done
echo
}

# ------------------------------------------------------------------ signals
# A 64 MiB picture decoded over a file with a second hard link, which is written over in
# place; each signal is sent once the target's first bytes have changed, that is while
# the new bytes are being copied over it.
signals() {
local tries=${KORVANE_SIGNAL_TRIES:-10}
local dir=$tmp/signals
mkdir -p "$dir/work"
python3 - "$dir/big.pgm" <<'EOF'
import math, sys
w = h = 2048
rows = bytes(int(128 + 60 * math.sin(x / 37.0) * math.cos(y / 23.0) + (x * y) % 7) for y in range(h) for x in range(w))
open(sys.argv[1], "wb").write(b"P5\n2048 2048\n255\n" + rows)
EOF
"$plain_cli" compress "$dir/big.pgm" -o "$dir/big.kfc" --quality 5 >"$dir/compress.log"
"$plain_cli" decompress "$dir/big.kfc" -o "$dir/new.pgm" --scale 4
head -c "$(stat -c %s "$dir/new.pgm")" /dev/zero | tr '\0' o >"$dir/old.pgm"
echo "## Signals during an in-place save"
echo
echo "\`korvane-cli decompress big.kfc -o out.pgm --scale 4\` (67108881 bytes) over an \`out.pgm\`"
echo "with a second hard link, so that the new bytes are copied over the file in place; each"
echo "signal is sent as soon as the file's first bytes have changed, $tries times each."
echo
echo "A SIGKILL cannot be held off: it leaves the target torn and the old bytes in the"
echo "backup \`out.pgm~\` beside it."
echo
echo "| signal | ended by the signal | target afterwards: old / new / torn | a backup or temporary left | the backup holds the old bytes |"
echo "|---|---:|---|---:|---:|"
local sig
for sig in INT TERM HUP KILL; do
    local ended=0 old=0 new=0 torn=0 left=0 kept=0 i
    for ((i = 0; i < tries; i++)); do
        rm -rf "$dir/work" && mkdir "$dir/work"
        cp "$dir/old.pgm" "$dir/work/out.pgm"
        ln "$dir/work/out.pgm" "$dir/work/other.pgm"
        # A background job of a script starts with SIGINT ignored, which the tool keeps.
        env --default-signal=INT "$plain_cli" decompress "$dir/big.kfc" -o "$dir/work/out.pgm" --scale 4 \
            2>>"$dir/decompress.log" &
        local pid=$! status=0
        while kill -0 "$pid" 2>>"$dir/kill.log" && cmp -s -n 16 "$dir/work/out.pgm" "$dir/old.pgm"; do :; done
        kill "-$sig" "$pid" 2>>"$dir/kill.log" || true
        wait "$pid" || status=$?
        ((status == 128 + $(kill -l "$sig"))) && ended=$((ended + 1))
        if cmp -s "$dir/work/out.pgm" "$dir/old.pgm"; then old=$((old + 1))
        elif cmp -s "$dir/work/out.pgm" "$dir/new.pgm"; then new=$((new + 1))
        else torn=$((torn + 1)); fi
        (($(ls -A "$dir/work" | wc -l) > 2)) && left=$((left + 1))
        cmp -s "$dir/work/out.pgm~" "$dir/old.pgm" && kept=$((kept + 1))
    done
    echo "| SIG$sig | $ended of $tries | $old / $new / $torn | $left | $kept |"
done
rm -rf "$dir"
echo
}

# ------------------------------------------------------------------ bombs
# Measured with the ordinary build: the sanitizers' shadow memory would swamp the peaks.
bombs() {
echo "## Pictures that would take the machine"
echo
echo "Each file below is refused from its header or within the limits; the time and the"
echo "peak resident memory are those of the whole process (\`/usr/bin/time\`), with the"
echo "release-like build \`$plain_cli\`."
echo
tools/picture-bombs.sh "$plain_cli"
echo
tools/kfc-bombs.sh "$plain_cli"
echo
}

# ------------------------------------------------------------------ the tests
reliability_tests() {
echo "## Reliability tests"
echo
echo "\`tests/save_failure_test.cpp\` and \`tests/hostile_input_test.cpp\`, as the sanitized"
echo "suite runs them (disabled tests run here as well, to show what is still open):"
echo
echo "| test | result |"
echo "|---|---|"
"$build/tests/korvane_tests" --gtest_filter='SaveFailure.*:HostileInput.*' --gtest_also_run_disabled_tests \
    >"$tmp/tests.log" 2>&1 || true
sed -n 's/^\[ *\(OK\|FAILED\|SKIPPED\) *\] \([A-Za-z_]*\.[A-Za-z_]*\) (\([0-9]*\) ms)$/| `\2` | \1 (\3 ms) |/p' \
    "$tmp/tests.log" | sed 's/| OK (/| passed (/; s/| FAILED (/| **fails** (/; s/| SKIPPED (/| skipped (/'
}

if ((update == 0)); then
    fuzz_targets
    refusals
    failing_writes
    signals
    bombs
    reliability_tests
    exit 0
fi
{ fuzz_targets; failing_writes; signals; bombs; reliability_tests; } >"$tmp/reliability.md"
refusals >"$tmp/refusals.md"
python3 - "$tmp" <<'EOF'
import sys
tmp = sys.argv[1]
for doc, part, marker in (("docs/reliability.md", "reliability.md", "reliability-report"),
                          ("docs/refusals.md", "refusals.md", "refusals-report")):
    table = open(f"{tmp}/{part}").read().rstrip("\n") + "\n"
    text = open(doc).read()
    begin, end = f"<!-- {marker}:begin -->\n", f"<!-- {marker}:end -->"
    i, j = text.index(begin) + len(begin), text.index(end)
    open(doc, "w").write(text[:i] + table + text[j:])
EOF
echo "docs/reliability.md and docs/refusals.md updated" >&2
