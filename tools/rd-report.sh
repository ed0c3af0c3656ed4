#!/usr/bin/env bash
# Regenerates the rate-distortion comparison in docs/rate-distortion.md. Runs
# `korvane-cli rd` on the training pictures (the four 256 x 256 samples with the fixed-grid
# coder beside the others, the photographs of samples/photos512 and the training
# photographs of the measurement sets) and on the held-out sets, which nothing is tuned
# on (tools/photo-sets.sh builds them from Debian packages; here when they are missing).
# Writes the samples' tables and plot (docs/rd.svg, between the rd-report markers), those of
# samples/photos512 (docs/rd512.svg, rd-report-512), a plot of the held-out 256 x 256 set
# (docs/rd-held-out-256.svg) and, between the rd-report-sets
# markers, per set the mean PSNR of each coder, the adaptive coder's mean BD-rate against
# each codec and the pictures where it is below JPEG (tools/rd-sets.py).
#
#   tools/rd-report.sh [BUILD]   BUILD: a Release build folder (build/rd by default;
#                                configured and built here, at most -j8)
#   --print                      only print the tables; docs/ is kept
#   --set NAME                   only the rd runs of that set: 256 or 512 (the samples'
#                                sections), training-256, training-large, training-colour,
#                                held-out-256, held-out-large, held-out-colour; the summary
#                                takes the other sets from the last run's outputs
#   --photos DIR                 the measurement sets (build/photos by default)
#   --jobs N                     rd runs at the same time (3 by default; each uses every core)
# The colour sets are measured by `rd --colour`, where this build's rd has it. Run it under
# `taskset -c 2-14` on a shared machine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
update=1
build=build/rd
photos=build/photos
jobs=3
only=
while (($#)); do
    case $1 in
    --print) update=0 ;;
    --set)
        case ${2:-} in
        256 | 512 | training-256 | training-large | training-colour | held-out-256 | held-out-large | held-out-colour) ;;
        *) echo "rd-report.sh: --set takes 256, 512, training-256, training-large, training-colour, held-out-256, held-out-large or held-out-colour" >&2
           exit 2 ;;
        esac
        only=$2
        shift ;;
    --photos) photos=${2:?--photos takes a folder}; shift ;;
    --jobs) jobs=${2:?--jobs takes a number}; shift ;;
    *) build=$1 ;;
    esac
    shift
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF \
      -DKORVANE_BUILD_DESKTOP=OFF >/dev/null
cmake --build "$build" -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target korvane-cli >/dev/null
cli=$build/src/korvane-cli
[[ -f $photos/ATTRIBUTION.md ]] || tools/photo-sets.sh "$photos"
colour=
usage=$("$cli" help 2>&1 || true)
grep -q -- 'rd .*--colour' <<<"$usage" && colour=--colour

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Each rd run's output, kept for the summary of a later --set run.
runs=$build/rd-report
mkdir -p "$runs"

# replace MARKER FILE: FILE's text put into docs/rate-distortion.md between MARKER's lines.
replace() {
    python3 - docs/rate-distortion.md "$2" "$1" <<'PY'
import sys
readme, table, marker = sys.argv[1], open(sys.argv[2]).read(), sys.argv[3]
text = open(readme).read()
begin, end = "<!-- %s:begin -->\n" % marker, "<!-- %s:end -->" % marker
i, j = text.index(begin) + len(begin), text.index(end)
open(readme, "w").write(text[:i] + table + text[j:])
PY
}

# run RUN [--colour] IMAGE...: one rd run, its output into $runs/RUN.txt and its plot into
# $tmp/RUN.svg; how long it took on standard error.
run() {
    local name=$1 start=$SECONDS
    shift
    "$cli" rd "$@" -o "$tmp/$name.svg" >"$tmp/$name.txt"
    mv "$tmp/$name.txt" "$runs/$name.txt"
    echo "rd-report.sh: $name took $((SECONDS - start)) s" >&2
}

# tables RD.TXT: the tables and findings of docs/rate-distortion.md from one rd run.
tables() {
python3 - "$1" <<'PY'
import sys

# section heading -> {(point, coder): (budget, bytes, psnr)}
sections, order, notes = {}, [], []
current = None
for line in open(sys.argv[1]):
    line = line.rstrip("\n")
    if line.startswith("image ") or line.startswith("mean "):
        current = line
        sections[current] = {}
        order.append(current)
        continue
    if line.startswith("bd-rate ") or line.startswith("# bd-rate"):
        current = None
        continue
    if line.startswith("#"):
        if current and "adaptive" in line:
            notes.append(current.split()[1] + ": " + line[2:])
        continue
    if not line or line.startswith("point") or current is None:
        continue
    point, budget, coder, nbytes, bpp, psnr = line.split()
    sections[current][(point, coder)] = (int(budget), None if nbytes == "-" else int(nbytes),
                                         None if psnr == "-" else float(psnr))

coders = ["default", "refined", "adaptive", "jpeg", "webp", "jpeg2000", "avif", "jxl"]
names = {"default": "fixed grid, default", "refined": "fixed grid, refined", "adaptive": "adaptive",
         "jpeg": "JPEG", "webp": "WebP", "jpeg2000": "JPEG 2000", "avif": "AVIF", "jxl": "JPEG XL"}
mean = sections[order[-1]]
present = [c for c in coders if any(k[1] == c for k in mean)]
points = []
for (point, _) in mean:
    if point not in points:
        points.append(point)
# In order of size, the documents among the rates.
points.sort(key=lambda p: next(v[0] for k, v in mean.items() if k[0] == p))

def label(point, budget):
    if point.startswith("c"):
        return "%.3f (document, child level %s)" % (budget * 8 / 65536, point[1:])
    return point

def cell(section, point, coder):
    value = section.get((point, coder))
    if value is None:
        return ""
    return "—" if value[2] is None else "%.2f" % value[2]

# "camera, coins, brick and chelsea (256 × 256)" from the sections' headings.
stems = [h.split()[1].split("/")[-1].rsplit(".", 1)[0] for h in order[:-1]]
sizes = {h[h.rindex("(") + 1:h.rindex(")")].replace(" x ", " × ") for h in order[:-1]}
described = (", ".join(stems[:-1]) + " and " + stems[-1] if len(stems) > 1 else stems[0]) + \
    (" (%s)" % sizes.pop() if len(sizes) == 1 else "")
fixed = any(k[1] in ("default", "refined") for k in mean)
print("Mean PSNR in dB of " + described + ", each coder's best "
      "file within the budget; — where no file of the coder fits" +
      ("" if fixed else " (the fixed-grid coder codes 256 × 256 images only)") + ":")
print()
print("| bits per pixel | " + " | ".join(names[c] for c in present) + " |")
print("|---|" + "---:|" * len(present))
for point in points:
    budget = next(v[0] for k, v in mean.items() if k[0] == point)
    print("| " + label(point, budget) + " | " + " | ".join(cell(mean, point, c) for c in present) + " |")
print()

anchors = [p for p in points if p in ("c4", "c5", "0.125", "0.25", "0.50")]
print("Each image at " + ("the fixed-grid documents' sizes and at " if fixed else "") +
      "0.125, 0.25 and 0.5 bits per pixel:")
print()
print("| image | bits per pixel | " + " | ".join(names[c] for c in present) + " |")
print("|---|---|" + "---:|" * len(present))
for heading in order[:-1]:
    section = sections[heading]
    name = heading.split()[1].split("/")[-1]
    for point in anchors:
        if not any(k[0] == point for k in section):
            continue
        budget = next(v[0] for k, v in section.items() if k[0] == point)
        print("| " + name + " | " + label(point, budget).split(" ")[0] + " | " +
              " | ".join(cell(section, point, c) for c in present) + " |")
print()

# Where the fixed-grid coder stands: its documents against the best comparison codec
# at the same size, and the rate at which JPEG first matches it.
for point in ("c4", "c5"):
    if (point, "refined") not in mean:
        continue
    budget = mean[(point, "refined")][0]
    refined = mean[(point, "refined")][2]
    default = mean[(point, "default")][2]
    jpeg = mean[(point, "jpeg")][2]
    best = max((mean[(point, c)][2] or 0, names[c]) for c in ("jpeg", "webp", "jpeg2000"))
    lower = [p for p in points if not p.startswith("c") and mean.get((p, "jpeg"), (0, 0, None))[2] is not None
             and mean[(p, "jpeg")][2] >= refined]
    reach = "JPEG reaches it at %s bits per pixel" % lower[0] if lower else "JPEG is above it at every rate"
    print("- At %.2f bits per pixel (child level %s) the refined search gives %.2f dB and the default "
          "search %.2f dB: %.2f dB below JPEG and %.2f dB below %s at the same size; %s." %
          (budget * 8 / 65536, point[1:], refined, default, jpeg - refined, best[0] - refined, best[1], reach))
# Where the adaptive coder stands at the rates it was built for.
def psnr(section, point, coder):
    value = section.get((point, coder))
    return None if value is None else value[2]

def against(section, point):
    own = psnr(section, point, "adaptive")
    parts = ["%s %+.2f" % (names[c], own - psnr(section, point, c))
             for c in ("jpeg", "jpeg2000", "webp") if psnr(section, point, c) is not None]
    return "%.2f dB (%s)" % (own, ", ".join(parts))

if "adaptive" in present:
    said = []
    for point in ("0.25", "0.50"):
        if psnr(mean, point, "adaptive") is not None:
            said.append("at %s bits per pixel %s" % (point, against(mean, point)))
    camera = next((sections[h] for h in order[:-1] if h.split()[1].split("/")[-1].startswith("camera.")), None)
    if camera and psnr(camera, "0.125", "adaptive") is not None:
        said.append("camera at 0.125 bits per pixel " + against(camera, "0.125"))
    count = len(order) - 1
    count = {2: "two", 3: "three", 4: "four", 5: "five", 6: "six"}.get(count, str(count))
    print("- The adaptive coder, mean of the " + count + ": " + "; ".join(said) + ".")
    below = ["%s at %s" % (h.split()[1].split("/")[-1], p) for h in order[:-1] for p in ("0.25", "0.50")
             if psnr(sections[h], p, "adaptive") is not None and psnr(sections[h], p, "jpeg") is not None
             and psnr(sections[h], p, "adaptive") < psnr(sections[h], p, "jpeg")]
    print("- Images where the adaptive coder is below JPEG at 0.25 or 0.5 bits per pixel: " +
          (", ".join(below) if below else "none") + ".")
for note in notes:
    print("- " + note)
PY
}


# The rd runs: name, then rd's arguments; a set is one or more runs. The samples and the
# 256 x 256 held-out set are a run each (their plots show every picture); the pictures of
# the other sets a run each, so that they overlap (rd measures one picture after another,
# the comparison codecs each on one thread).
declare -A args parts
args[256]="samples/camera.bmp samples/coins.bmp samples/brick.bmp samples/chelsea.bmp"
args[512]="$(echo samples/photos512/{camera,astronaut,brick,gravel,grass}.png)"
args[held-out-256]="$(echo "$photos"/held-out-256/*.bmp)"
parts=([training-256]=256 [training-large]=512 [held-out-256]=held-out-256)
order=()
# each SET [--colour] PICTURE...: a run of each picture, the largest file first.
each() {
    local set=$1 flag= picture stem
    shift
    [[ $1 == --colour ]] && { flag=$1; shift; }
    for picture in $(ls -S "$@"); do
        stem=${picture##*/}
        args[$set.${stem%.*}]="$flag $picture"
        parts[$set]+=" $set.${stem%.*}"
        order+=("$set.${stem%.*}")
    done
}
each held-out-large "$photos"/held-out-large/*.png
each training-large "$photos"/training-large/*.png
if [[ -n $colour ]]; then
    each held-out-colour --colour "$photos"/held-out-colour/*.png
    each training-colour --colour samples/photos512/astronaut.png "$photos"/training-colour/*.png
fi
sets=(training-256 training-large training-colour held-out-256 held-out-large held-out-colour)

# The runs of this call, the long ones first.
todo=()
for name in "${order[@]:0:4}" 512 held-out-256 "${order[@]:4}" 256; do
    [[ -z $only || $only == "$name" || " ${parts[$only]:-} " == *" $name "* ]] && todo+=("$name")
done
start=$SECONDS
pids=()
for name in "${todo[@]}"; do
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n; done
    # shellcheck disable=SC2086
    run "$name" ${args[$name]} &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
echo "rd-report.sh: the rd runs took $((SECONDS - start)) s" >&2

# The samples' own sections, with their plots.
for name in 256 512; do
    [[ " ${todo[*]} " == *" $name "* ]] || continue
    marker=rd-report plot=docs/rd.svg
    [[ $name == 512 ]] && marker=rd-report-512 plot=docs/rd512.svg
    tables "$runs/$name.txt" >"$tmp/table$name.md"
    cat "$tmp/table$name.md"
    if ((update)); then
        cp "$tmp/$name.svg" "$plot"
        replace "$marker" "$tmp/table$name.md"
        echo "docs/rate-distortion.md and $plot updated" >&2
    fi
done
if ((update)) && [[ " ${todo[*]} " == *" held-out-256 "* ]]; then
    cp "$tmp/held-out-256.svg" docs/rd-held-out-256.svg
    echo "docs/rd-held-out-256.svg updated" >&2
fi

# The summary of every set that has its runs' outputs (from this call or an earlier one).
summary=()
for set in "${sets[@]}"; do
    files=() earlier=0
    for part in ${parts[$set]:-}; do
        [[ -f $runs/$part.txt ]] || continue
        files+=("$runs/$part.txt")
        [[ " ${todo[*]} " == *" $part "* ]] || earlier=$((earlier + 1))
    done
    ((earlier == 0)) || echo "rd-report.sh: $set: $earlier of its rd outputs are from an earlier run ($runs)" >&2
    (( ${#files[@]} )) && summary+=("$set=$(IFS=,; echo "${files[*]}")")
done
(( ${#summary[@]} )) || { echo "rd-report.sh: no set has been measured" >&2; exit 0; }
{
    python3 tools/rd-sets.py "${summary[@]}"
    [[ -n $colour ]] || printf '\nThe colour sets are not measured: this build'"'"'s rd has no --colour.\n'
} >"$tmp/sets.md"
cat "$tmp/sets.md"
if ((update)); then
    replace rd-report-sets "$tmp/sets.md"
    echo "docs/rate-distortion.md updated (the sets' summary)" >&2
fi
