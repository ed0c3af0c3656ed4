#!/usr/bin/env bash
# Regenerates the rate-distortion comparison: runs `korvane-cli rd` on the four sample
# photographs (256 x 256), writes the plot to docs/rd.svg and the tables (with the
# fixed-grid coder's place beside the others) into docs/rate-distortion.md between the rd-report
# markers; then the same on the photographs of 512 x 512 in samples/photos512 (no
# fixed-grid coder there), to docs/rd512.svg and between the rd-report-512 markers.
#
#   tools/rd-report.sh [BUILD]   BUILD: a Release build folder (build/rd by default;
#                                configured and built here, at most -j8)
#   tools/rd-report.sh --print   only print the tables; docs/ is kept
#   tools/rd-report.sh --set 256 | --set 512   only the one set
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
update=1
build=build/rd
sets=(256 512)
while (($#)); do
    case $1 in
    --print) update=0 ;;
    --set)
        [[ ${2:-} == 256 || ${2:-} == 512 ]] || { echo "rd-report.sh: --set takes 256 or 512" >&2; exit 2; }
        sets=("$2")
        shift ;;
    *) build=$1 ;;
    esac
    shift
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF \
      -DKORVANE_BUILD_DESKTOP=OFF >/dev/null
cmake --build "$build" -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target korvane-cli >/dev/null
cli=$build/src/korvane-cli

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# report SET PLOT MARKER IMAGE...: the rd run of one set, its tables printed and, when
# updating, put into docs/rate-distortion.md between MARKER's begin and end lines with the plot.
report() {
    local set=$1 plot=$2 marker=$3
    shift 3
    "$cli" rd "$@" -o "$tmp/rd$set.svg" >"$tmp/rd$set.txt"
    tables "$tmp/rd$set.txt" >"$tmp/table$set.md"
    cat "$tmp/table$set.md"
    if ((update)); then
        mkdir -p docs
        cp "$tmp/rd$set.svg" "$plot"
        python3 - docs/rate-distortion.md "$tmp/table$set.md" "$marker" <<'PY'
import sys
readme, table, marker = sys.argv[1], open(sys.argv[2]).read(), sys.argv[3]
text = open(readme).read()
begin, end = "<!-- %s:begin -->\n" % marker, "<!-- %s:end -->" % marker
i, j = text.index(begin) + len(begin), text.index(end)
open(readme, "w").write(text[:i] + table + text[j:])
PY
        echo "docs/rate-distortion.md and $plot updated" >&2
    fi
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
    if line.startswith("#"):
        if current and "adaptive" in line:
            notes.append(current.split()[1] + ": " + line[2:])
        continue
    if not line or line.startswith("point") or current is None:
        continue
    point, budget, coder, nbytes, bpp, psnr = line.split()
    sections[current][(point, coder)] = (int(budget), None if nbytes == "-" else int(nbytes),
                                         None if psnr == "-" else float(psnr))

coders = ["default", "refined", "adaptive", "jpeg", "webp", "jpeg2000"]
names = {"default": "fixed grid, default", "refined": "fixed grid, refined", "adaptive": "adaptive",
         "jpeg": "JPEG", "webp": "WebP", "jpeg2000": "JPEG 2000"}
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

for set in "${sets[@]}"; do
    if [[ $set == 256 ]]; then
        report 256 docs/rd.svg rd-report samples/camera.bmp samples/coins.bmp samples/brick.bmp samples/chelsea.bmp
    else
        report 512 docs/rd512.svg rd-report-512 samples/photos512/{camera,astronaut,brick,gravel,grass}.png
    fi
done
