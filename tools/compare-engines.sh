#!/usr/bin/env bash
# Encodes and decodes every sample image with two builds of korvane-cli and compares
# the bytes they write: documents of every search (both options and neither, several
# geometries, one thread and the default, the refined search), and the images the
# documents decode to. Prints one line per difference and a closing count; exits 1
# when any output differs.
#
#   tools/compare-engines.sh OLD_CLI NEW_CLI [IMAGE...]
#                            images default to samples/*.bmp and, where present,
#                            the shared test photographs
#   KORVANE_COMPARE_QUICK=1  only the default geometry and (5, 7)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if (($# < 2)); then
    echo "usage: tools/compare-engines.sh OLD_CLI NEW_CLI [IMAGE...]" >&2
    exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
shift 2
images=("$@")
if ((${#images[@]} == 0)); then
    images=(samples/*.bmp)
    for f in /work/shared/images/*.bmp; do
        [[ -f $f ]] && images+=("$f")
    done
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

geometries=("3 5" "5 7" "0 4" "2 6" "4 6" "5 5" "0 8" "7 7")
[[ ${KORVANE_COMPARE_QUICK:-0} == 1 ]] && geometries=("3 5" "5 7")
option_sets=("" "--best-parent" "--best-orientation" "--best-parent --best-orientation")

same=0
differ=0
# Runs one command with both builds (OUT names the file each writes) and compares the
# files and the lines printed.
both() {
    local label=$1 out=$2
    shift 2
    local a b
    a=$("$old" "$@" -o "$tmp/old.$out" 2>&1) || true
    b=$("$new" "$@" -o "$tmp/new.$out" 2>&1) || true
    if [[ $a != "$b" ]] || ! cmp -s "$tmp/old.$out" "$tmp/new.$out"; then
        echo "DIFFERS: $label"
        differ=$((differ + 1))
    else
        same=$((same + 1))
    fi
}

for image in "${images[@]}"; do
    name=$(basename "$image" .bmp)
    for g in "${geometries[@]}"; do
        read -r p c <<<"$g"
        for o in "${option_sets[@]}"; do
            for t in 1 0; do
                # shellcheck disable=SC2086
                both "$name encode ($p, $c) $o --threads $t" doc.ifs \
                    encode "$image" --parent-level "$p" --child-level "$c" $o --threads "$t"
            done
            both "$name decode ($p, $c) $o" dec.bmp decode "$tmp/old.doc.ifs" --iterations 10
        done
    done
    for t in 1 0; do
        both "$name encode --refined --threads $t" refined.ifs encode "$image" --refined --threads "$t"
    done
    both "$name decode --refined" refined.bmp decode "$tmp/old.refined.ifs" --iterations 10 --target "$image"
done
echo "compare-engines: $same same, $differ differ"
((differ == 0))
