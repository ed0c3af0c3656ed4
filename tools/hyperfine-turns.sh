#!/usr/bin/env bash
# Times whole commands in turns on a shared machine: rounds of a few runs of each
# command (after one warm-up run each), so that every command sees the same moments.
# Prints the median in ms over all rounds, one line per command, in order.
#
#   tools/hyperfine-turns.sh RUNS COMMAND...     about RUNS runs of each (hyperfine)
set -euo pipefail
runs=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
per=3
rounds=$(( (runs + per - 1) / per ))
for ((r = 0; r < rounds; ++r)); do
    # What the commands print goes into the temporary folder, and so does hyperfine's
    # own report.
    hyperfine -N -w 1 -r "$per" --output "$tmp/output" --export-json "$tmp/run.$r.json" "$@" >"$tmp/report" 2>&1
done
python3 - "$tmp" "$rounds" <<'EOF'
import json, statistics, sys
folder, rounds = sys.argv[1], int(sys.argv[2])
times = None
for r in range(rounds):
    results = json.load(open("%s/run.%d.json" % (folder, r)))["results"]
    times = times or [[] for _ in results]
    for i, result in enumerate(results):
        times[i] += result["times"]
for t in times:
    print("%.3f" % (statistics.median(t) * 1e3))
EOF
