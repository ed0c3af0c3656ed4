#!/usr/bin/env bash
# Side-by-side crops of held-out photographs at 0.25 bits per pixel: the original, the
# adaptive coder's file within 0.25 bpp, and JPEG 2000's and AVIF's best files within the
# same bytes (a codec this build lacks is left out), each crop 128 x 128 shown at 2 x
# (nearest neighbour), labelled with the coder, the file's bytes and its PSNR over the
# whole picture. Writes docs/crops/NAME.png and the section between the rd-crops markers
# of docs/rate-distortion.md.
#
#   tools/crops.sh [BUILD]   BUILD: a Release build folder (build/rd by default)
#   --print                  only print the section; docs/ is kept
#   --photos DIR             the measurement sets (build/photos by default; built by
#                            tools/photo-sets.sh when missing)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
update=1
build=build/rd
photos=build/photos
while (($#)); do
    case $1 in
    --print) update=0 ;;
    --photos) photos=${2:?--photos takes a folder}; shift ;;
    *) build=$1 ;;
    esac
    shift
done
rate=0.25
codecs=(jpeg2000 avif)
# name, picture in the sets, the crop's left and top.
crops=(
    "coffee held-out-256/coffee.bmp 100 96"
    "motorcycle held-out-256/motorcycle.bmp 64 80"
    "hubble held-out-large/hubble.png 186 154"
)

packages=(python3-pil python3-numpy)
source tools/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF \
      -DKORVANE_BUILD_DESKTOP=OFF >/dev/null
cmake --build "$build" -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target korvane-crops >/dev/null
[[ -f $photos/ATTRIBUTION.md ]] || tools/photo-sets.sh "$photos"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for crop in "${crops[@]}"; do
    read -r name picture left top <<<"$crop"
    mkdir -p "$tmp/$name"
    "$build/src/korvane-crops" "$photos/$picture" "$rate" "$tmp/$name" "${codecs[@]}" >"$tmp/$name/coders.txt" \
        2>"$tmp/crops.log" || { cat "$tmp/crops.log" >&2; exit 1; }
    cp "$photos/$picture" "$tmp/$name/original${picture##*.}"
    echo "$picture $left $top" >"$tmp/$name/crop.txt"
done

mkdir -p "$tmp/out"
/usr/bin/python3 - "$tmp" "$rate" "${crops[@]}" <<'PY'
import os
import sys

from PIL import Image, ImageDraw, ImageFont

tmp, rate, crops = sys.argv[1], sys.argv[2], sys.argv[3:]
SIDE, ZOOM, LABEL = 128, 2, 30
NAMES = {"adaptive": "adaptive", "jpeg2000": "JPEG 2000", "avif": "AVIF", "jpeg": "JPEG", "webp": "WebP",
         "jxl": "JPEG XL"}
font = ImageFont.load_default()
section = []
for crop in crops:
    name, picture, left, top = crop.split()
    left, top = int(left), int(top)
    folder = os.path.join(tmp, name)
    original = Image.open(os.path.join(folder, "original" + picture.rsplit(".", 1)[1])).convert("L")
    panels = [(original, "original", "%s, %d x %d" % (picture.split("/")[-1], *original.size))]
    rows = []
    for line in open(os.path.join(folder, "coders.txt")):
        coder, nbytes, psnr = line.split()
        rows.append((coder, nbytes, psnr))
        if nbytes == "-":
            continue
        decoded = Image.open(os.path.join(folder, coder + ".png")).convert("L")
        panels.append((decoded, NAMES.get(coder, coder), "%s bytes, %s dB" % (nbytes, psnr)))
    width = SIDE * ZOOM
    sheet = Image.new("L", (len(panels) * width + (len(panels) - 1) * 4, width + LABEL), 255)
    draw = ImageDraw.Draw(sheet)
    for i, (image, title, detail) in enumerate(panels):
        x = i * (width + 4)
        part = image.crop((left, top, left + SIDE, top + SIDE)).resize((width, width), Image.NEAREST)
        sheet.paste(part, (x, LABEL))
        draw.text((x + 2, 2), title, fill=0, font=font)
        draw.text((x + 2, 15), detail, fill=0, font=font)
    sheet.save(os.path.join(tmp, "out", name + ".png"), optimize=False)
    cells = " | ".join("%s: %s" % (NAMES.get(c, c), "no file within the budget" if b == "-" else
                                   "%s bytes, %s dB" % (b, p)) for c, b, p in rows)
    section.append("![%s at %s bits per pixel: original, %s](crops/%s.png)\n\n"
                   "%s (%d × %d, the crop of 128 × 128 at %d, %d): %s\n" %
                   (name, rate, ", ".join(NAMES.get(c, c) for c, b, _ in rows if b != "-"), name,
                    picture.split("/")[-1], original.size[0], original.size[1], left, top, cells))
with open(os.path.join(tmp, "out", "section.md"), "w", encoding="utf-8") as f:
    f.write("\n".join(section))
PY
cat "$tmp/out/section.md"
missing=$(for c in "${codecs[@]}"; do grep -q "^$c " "$tmp"/*/coders.txt || echo "$c"; done | paste -sd, -)
if [[ -n $missing ]]; then
    printf '\nNot shown, not being codecs of this build: %s.\n' "$missing" | tee -a "$tmp/out/section.md"
fi
if ((update)); then
    mkdir -p docs/crops
    cp "$tmp"/out/*.png docs/crops/
    python3 - docs/rate-distortion.md "$tmp/out/section.md" rd-crops <<'PY'
import sys
readme, table, marker = sys.argv[1], open(sys.argv[2]).read(), sys.argv[3]
text = open(readme).read()
begin, end = "<!-- %s:begin -->\n" % marker, "<!-- %s:end -->" % marker
i, j = text.index(begin) + len(begin), text.index(end)
open(readme, "w").write(text[:i] + table + text[j:])
PY
    echo "docs/crops and docs/rate-distortion.md updated" >&2
fi
