#!/usr/bin/env bash
# Builds the measurement sets of photographs from Debian packages, by the list in
# tools/photo-sets.txt: each package is fetched with `apt-get download` into a cache
# folder (not installed), only the listed files are taken out of it, reduced, cropped
# and converted, and DIR/ATTRIBUTION.md says where each came from.
#
#   tools/photo-sets.sh [DIR]   DIR: where the sets go (build/photos by default), one
#                               folder a set: training-large, training-colour,
#                               held-out-256, held-out-large, held-out-colour
#   KORVANE_DEB_CACHE=FOLDER    where the packages are kept (build/debs by default);
#                               a package already there is not fetched again
#
# The pictures are the same bytes on every run from the same packages. Nothing is
# tuned on the held-out sets: tools/rd-report.sh measures and reports them.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
dir=${1:-build/photos}
cache=${KORVANE_DEB_CACHE:-build/debs}
list=tools/photo-sets.txt

# The converter's own needs (Debian's Python, not whatever python3 is first on PATH).
packages=(python3-pil python3-numpy)
source tools/install-deps.sh
python=/usr/bin/python3

mkdir -p "$cache" "$dir"
cache=$(cd "$cache" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Each package of the list once: fetched at its listed version, or at the version the
# archive has now (with a warning: the pictures may then differ) when that one is gone.
while read -r pinned; do
    name=${pinned%%=*}
    version=${pinned#*=}
    file=$(ls "$cache/${name}_"*.deb 2>/dev/null | head -n1 || true)
    if [[ -z $file ]]; then
        echo "photo-sets.sh: fetching $pinned" >&2
        if ! (cd "$cache" && apt-get download "$pinned" >/dev/null 2>"$tmp/apt.log"); then
            echo "photo-sets.sh: $pinned is not to be had; fetching the archive's $name instead" >&2
            (cd "$cache" && apt-get download "$name" >/dev/null 2>"$tmp/apt.log") || {
                cat "$tmp/apt.log" >&2
                echo "photo-sets.sh: could not fetch $name (apt-get update first?)" >&2
                exit 1
            }
        fi
        file=$(ls "$cache/${name}_"*.deb | head -n1)
    fi
    got=$(dpkg-deb -f "$file" Version)
    [[ $got == "$version" ]] || echo "photo-sets.sh: $name is $got, the list names $version" >&2
    # The listed files of this package, its copyright file and, for wallpapers, their metadata.
    members=("./usr/share/doc/$name/copyright")
    while IFS= read -r path; do
        members+=("./$path")
        [[ $path == */contents/* ]] && members+=("./${path%/contents/*}/metadata.json")
    done < <(awk -F' [|] ' -v p="$pinned" '!/^#/ && NF >= 9 && $3 == p { print $4 }' "$list" | sort -u)
    mkdir -p "$tmp/$name"
    dpkg-deb --fsys-tarfile "$file" | tar -x -C "$tmp/$name" "${members[@]}"
done < <(awk -F' [|] ' '!/^#/ && NF >= 9 { print $3 }' "$list" | sort -u)

"$python" - "$list" "$tmp" "$dir" <<'PY'
import os
import sys

import numpy
from PIL import Image

listing, unpacked, out = sys.argv[1:4]
rows = []
for line in open(listing, encoding="utf-8"):
    if line.startswith("#") or not line.strip():
        continue
    fields = [f.strip() for f in line.rstrip("\n").split(" | ")]
    if len(fields) != 9:
        sys.exit("photo-sets.sh: %s: a line of %d fields, not 9: %s" % (listing, len(fields), line.strip()))
    rows.append(dict(zip(("set", "name", "package", "path", "factor", "crop", "author", "licence", "about"), fields)))

colour_sets = {"training-colour", "held-out-colour"}


def convert(row):
    package = row["package"].split("=")[0]
    source = Image.open(os.path.join(unpacked, package, row["path"]))
    colour = row["set"] in colour_sets
    rgb = numpy.asarray(source.convert("RGB"), dtype=numpy.float64)
    if source.mode in ("L", "I;16", "I"):
        planes = numpy.asarray(source.convert("L"), dtype=numpy.float64)[:, :, None]
        planes = numpy.repeat(planes, 3, axis=2) if colour else planes
    elif colour:
        planes = rgb
    else:
        planes = (0.299 * rgb[:, :, 0] + 0.587 * rgb[:, :, 1] + 0.114 * rgb[:, :, 2])[:, :, None]
    # Reduce: trim the source, centred, to a multiple of the factor, then the mean of
    # each factor x factor block.
    k = int(row["factor"])
    h, w = planes.shape[0] // k * k, planes.shape[1] // k * k
    top, left = (planes.shape[0] - h) // 2, (planes.shape[1] - w) // 2
    planes = planes[top:top + h, left:left + w]
    planes = planes.reshape(h // k, k, w // k, k, planes.shape[2]).mean(axis=(1, 3))
    if row["crop"] != "-":
        size, _, shift = row["crop"].partition("+")
        cw, ch = (int(v) for v in size.split("x"))
        dx, dy = (int(v) for v in shift.split("+")) if shift else (0, 0)
        top, left = (planes.shape[0] - ch) // 2 + dy, (planes.shape[1] - cw) // 2 + dx
        if top < 0 or left < 0 or top + ch > planes.shape[0] or left + cw > planes.shape[1]:
            sys.exit("photo-sets.sh: %s/%s: the crop %s is not inside the reduced %dx%d" %
                     (row["set"], row["name"], row["crop"], planes.shape[1], planes.shape[0]))
        planes = planes[top:top + ch, left:left + cw]
    pixels = numpy.clip(numpy.floor(planes + 0.5), 0, 255).astype(numpy.uint8)
    image = Image.fromarray(pixels if colour else pixels[:, :, 0], "RGB" if colour else "L")
    os.makedirs(os.path.join(out, row["set"]), exist_ok=True)
    suffix = ".bmp" if row["set"] == "held-out-256" else ".png"
    target = os.path.join(out, row["set"], row["name"] + suffix)
    image.save(target)
    return target, image.size


made = []
for row in rows:
    target, size = convert(row)
    made.append((row, os.path.basename(target), size))
    print("%s %dx%d" % (target, size[0], size[1]))

with open(os.path.join(out, "ATTRIBUTION.md"), "w", encoding="utf-8") as doc:
    doc.write("# The measurement sets' photographs\n\n"
              "Made by `tools/photo-sets.sh` from the Debian packages named below, by the list in\n"
              "`tools/photo-sets.txt`: each reduced by the factor shown (the mean of each block of\n"
              "factor x factor pixels), centre-cropped where a crop is shown; gray by Rec. 601 luma.\n"
              "Author and licence as the package's copyright file (or, for plasma-workspace-wallpapers,\n"
              "the wallpaper's metadata.json) states them; those files are the packages' own.\n"
              "The training sets are for tuning; the held-out sets are never tuned on.\n")
    for name in ("training-large", "training-colour", "held-out-256", "held-out-large", "held-out-colour"):
        entries = [m for m in made if m[0]["set"] == name]
        if not entries:
            continue
        doc.write("\n## %s\n\n| file | size | picture | author | licence | package | path in the package | factor | crop |\n"
                  "|---|---|---|---|---|---|---|---:|---|\n" % name)
        for row, file, size in entries:
            doc.write("| %s | %d × %d | %s | %s | %s | %s | `/%s` | %s | %s |\n" %
                      (file, size[0], size[1], row["about"], row["author"], row["licence"], row["package"],
                       row["path"], row["factor"], row["crop"]))
PY
echo "photo-sets.sh: the sets are in $dir (see $dir/ATTRIBUTION.md)" >&2
