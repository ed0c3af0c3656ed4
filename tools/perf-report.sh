#!/usr/bin/env bash
# Measures korvane-cli as a user runs it, whole processes side by side (hyperfine), and
# the engines in process (bench/korvane_bench), and prints the performance table of
# docs/performance.md as Markdown with every ratio. The whole-process cases run twice: on the machine
# as it is, and with busy loops on half the cores, which this script starts and stops.
# The decode row and the default encode beside the plain engine are measured into a
# folder on the disk, into a tmpfs folder and to standard output, so that the save's
# flushes show apart.
#
#   tools/perf-report.sh [BUILD]      BUILD: a Release build folder (build/perf by
#                                     default; configured and built here, at most -j6)
#   tools/perf-report.sh --docs       also writes the table into docs/performance.md,
#                                     between the perf-report markers (--readme: the same)
#   KORVANE_PERF_RUNS=N               runs of each whole-process command (30)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
update=0
build=build/perf
for arg in "$@"; do
    case $arg in
    --docs | --readme) update=1 ;;
    *) build=$arg ;;
    esac
done
runs=${KORVANE_PERF_RUNS:-30}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# What the builds and the commands print goes to a log in the temporary folder.
log=$tmp/log
type -P hyperfine >>"$log" || { echo "perf-report: needs hyperfine (Debian package hyperfine)" >&2; exit 1; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_DESKTOP=OFF >>"$log"
cmake --build "$build" -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target korvane-cli korvane_bench >>"$log"
cli=$(realpath "$build/src/korvane-cli")
bench=$build/bench/korvane_bench

busy=()
stop_busy() {
    for pid in "${busy[@]}"; do kill "$pid" 2>>"$log" || true; done
    for pid in "${busy[@]}"; do wait "$pid" 2>>"$log" || true; done
    busy=()
}
# A folder in memory (tmpfs) for the decode row that leaves the disk's flush out; none
# where /dev/shm is not a tmpfs.
shm=
if [[ $(stat -f -c %T /dev/shm 2>>"$log") == tmpfs ]]; then
    shm=$(mktemp -d /dev/shm/korvane-perf.XXXXXX)
fi
trap 'stop_busy; rm -rf "$tmp" ${shm:+"$shm"}' EXIT
cores=$(nproc)
half=$(( cores / 2 ))
image=samples/camera.bmp
"$cli" encode "$image" --best-parent --best-orientation -o "$tmp/camera.ifs" >>"$log"

# Medians in ms of the commands given, timed in turns (tools/hyperfine-turns.sh).
measure() {
    tools/hyperfine-turns.sh "$runs" "$@"
}

# Where an output goes: a folder on the disk (the save flushes the file and the folder),
# a tmpfs folder (the flushes cost nothing there) and standard output (a file in the
# temporary folder, which hyperfine writes; never flushed).
places=("into a folder on the disk" "into a tmpfs folder" "to standard output")
# placesMeasure RUNS REFERENCE COMMAND FILE: the medians of REFERENCE and of COMMAND with
# `-o` into each of the places, in the same turns, one a line (an empty line for the
# tmpfs folder where there is none).
placesMeasure() {
    local m
    if [[ -n $shm ]]; then
        mapfile -t m < <(runs=$1 measure "$2" "$3 -o $tmp/$4" "$3 -o $shm/$4" "$3 -o -")
    else
        mapfile -t m < <(runs=$1 measure "$2" "$3 -o $tmp/$4" "$3 -o -")
        m=("${m[0]}" "${m[1]}" "" "${m[2]}")
    fi
    printf '%s\n' "${m[@]}"
}

encode="$cli encode $image --best-parent --best-orientation -o $tmp/out.ifs"
cases=(
    "encode (3, 5), both options|$encode"
    "encode (5, 7), both options|$encode --parent-level 5 --child-level 7"
    "encode (0, 8), both options|$encode --parent-level 0 --child-level 8"
    "decode, 10 iterations|$cli decode $tmp/camera.ifs --iterations 10 -o $tmp/out.bmp"
    "encode --refined (3, 5)|$cli encode $image --refined -o $tmp/refined.ifs"
)

rows=()
for load in quiet busy; do
    if [[ $load == busy ]]; then
        for ((i = 0; i < half; ++i)); do
            bash -c 'while :; do :; done' &
            busy+=($!)
        done
        sleep 1
    fi
    # Other work on the machine shows in its load average, printed with each row.
    label="machine as found, load $(cut -d' ' -f1 /proc/loadavg)"
    [[ $load == busy ]] && label="busy loops on $half of $cores cores, load $(cut -d' ' -f1 /proc/loadavg)"
    for c in "${cases[@]}"; do
        name=${c%%|*}
        cmd=${c#*|}
        n=$runs
        [[ $name == *refined* ]] && n=5
        mapfile -t t < <(runs=$n measure "$cmd --threads 1" "$cmd" "$cmd --threads $cores")
        rows+=("| $name, $label | ${t[0]} ms | ${t[1]} ms | ${t[2]} ms | $(python3 -c "print('%.2f' % (${t[1]} / ${t[0]}))") | $(python3 -c "print('%.2f' % (${t[0]} / ${t[2]}))") |")
    done
    # The plain engine and process start-up, in the same runs as the default, and the
    # default encode and the decode with their output in each of the three places.
    mapfile -t p < <(placesMeasure 5 "$encode --engine plain" "${encode% -o *}" out.ifs)
    for i in 1 2 3; do
        [[ -n ${p[i]} ]] || continue
        rows+=("SPECIAL| encode (3, 5), both options, default vs \`--engine plain\`, ${places[i - 1]}, $label | ${p[i]} ms | plain ${p[0]} ms | **$(python3 -c "print('%.0f' % (${p[0]} / ${p[i]}))") x** |")
    done
    mapfile -t v < <(placesMeasure "$runs" "$cli --version" "$cli decode $tmp/camera.ifs --iterations 10" out.bmp)
    for i in 1 2 3; do
        [[ -n ${v[i]} ]] || continue
        rows+=("SPECIAL| decode, 10 iterations, vs \`korvane-cli --version\`, ${places[i - 1]}, $label | ${v[i]} ms | start-up ${v[0]} ms | $(python3 -c "print('%.2f' % (${v[i]} / ${v[0]}))") x start-up |")
    done
    stop_busy
done

# In process: the benchmarks, each ratio timed in turns with its reference.
"$bench" --benchmark_format=json --benchmark_out="$tmp/bench.json" --benchmark_out_format=json \
    --benchmark_filter='SearchFast/3/5/1/1|SearchKernels/3/5/1/2|SearchFast/5/7/1|Decode/1/1|SearchFastScalar' >>"$log" 2>&1

{
    echo "Whole processes (\`hyperfine\`, median of $runs runs taken in turns with the other commands of a row, \`$(basename "$build")\` Release build, $cores cores,"
    echo "\`$(lscpu | sed -n 's/^Model name: *//p' | head -1)\`): \`--threads 1\`, the default, and every core;"
    echo "the default / one-thread ratio should not pass 1.1, and the speed-up is one thread / every core."
    echo
    echo "| command (camera.bmp) | \`--threads 1\` | default | \`--threads $cores\` | default / one thread | speed-up, $cores threads |"
    echo "|---|---:|---:|---:|---:|---:|"
    for r in "${rows[@]}"; do [[ $r == SPECIAL* ]] || echo "$r"; done
    echo
    echo "| whole process | default | reference | ratio |"
    echo "|---|---:|---:|---:|"
    for r in "${rows[@]}"; do [[ $r == SPECIAL* ]] && echo "${r#SPECIAL}"; done
    echo
    echo "In process (\`bench/korvane_bench\`, Google Benchmark; each ratio from runs timed in turns with its reference):"
    echo
    echo "| benchmark | time | ratio |"
    echo "|---|---:|---|"
    python3 - "$tmp/bench.json" <<'EOF'
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    unit = b.get("time_unit", "ms")
    ratios = ", ".join("%s %.2f" % (k, b[k]) for k in ("x_plain", "x_one_thread", "x_per_thread") if k in b)
    print("| `%s` | %.3f %s | %s |" % (b["name"], b["real_time"], unit, ratios))
EOF
} >"$tmp/table.md"

cat "$tmp/table.md"
if ((update)); then
    python3 - docs/performance.md "$tmp/table.md" <<'EOF'
import sys
readme, table = sys.argv[1], open(sys.argv[2]).read()
text = open(readme).read()
begin, end = "<!-- perf-report:begin -->\n", "<!-- perf-report:end -->"
i, j = text.index(begin) + len(begin), text.index(end)
open(readme, "w").write(text[:i] + table + text[j:])
EOF
    echo "docs/performance.md updated" >&2
fi
