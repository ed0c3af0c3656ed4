#!/usr/bin/env bash
# Runs every command of korvane-cli with two builds on the same inputs and compares what
# they write: the files, the lines printed on both streams and the exit status. The
# fixed-grid searches over many geometries are tools/compare-engines.sh; this covers the
# rest (import of each picture format, the adaptive coder in gray and colour, by budget
# and by quality, decompress in every format and scale, errormap, rd, psnr, info and the
# small image commands), and the refusals of bad input. Prints one line per difference
# and a closing count; exits 1 when any output differs.
#
#   tools/compare-outputs.sh OLD_CLI NEW_CLI
#
# JPEG and WebP inputs are made with cjpeg and cwebp where those are installed
# (libjpeg-turbo-progs, webp); without them those rows are skipped.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if (($# != 2)); then
    echo "usage: tools/compare-outputs.sh OLD_CLI NEW_CLI" >&2
    exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/in" "$tmp/old" "$tmp/new"

same=0
differ=0
# both LABEL OUT ARGS...: runs ARGS with each build in its own folder, where OUT (a file
# name, or - for none) is what the command writes; compares status, output and file.
both() {
    local label=$1 out=$2
    shift 2
    local side
    for side in old new; do
        local cli=$old
        [[ $side == new ]] && cli=$new
        local args=()
        local a
        for a in "$@"; do args+=("${a//@OUT@/$tmp/$side/$out}"); done
        set +e
        "$cli" "${args[@]}" >"$tmp/$side.stdout" 2>"$tmp/$side.stderr"
        echo $? >"$tmp/$side.status"
        set -e
        # Paths in messages name each side's own folder.
        sed -i "s#$tmp/$side/#OUT/#g" "$tmp/$side.stdout" "$tmp/$side.stderr"
    done
    local ok=1
    cmp -s "$tmp/old.status" "$tmp/new.status" || ok=0
    cmp -s "$tmp/old.stdout" "$tmp/new.stdout" || ok=0
    cmp -s "$tmp/old.stderr" "$tmp/new.stderr" || ok=0
    if [[ $out != - ]]; then
        if [[ -e $tmp/old/$out || -e $tmp/new/$out ]]; then
            cmp -s "$tmp/old/$out" "$tmp/new/$out" || ok=0
        fi
    fi
    if ((ok)); then
        same=$((same + 1))
    else
        echo "DIFFERS: $label"
        differ=$((differ + 1))
    fi
}

# Inputs: the gray samples, the colour photographs, and each format made from them.
gray=(samples/*.bmp)
colour=(samples/photos512/astronaut.png samples/photos512/grass.png)
"$old" import samples/photos512/astronaut.png -o "$tmp/in/astro.pgm" --fit scale >"$tmp/in/log" 2>&1
"$old" import samples/camera.bmp -o "$tmp/in/camera.png" >"$tmp/in/log" 2>&1
inputs=("${gray[@]}" "${colour[@]}" "$tmp/in/astro.pgm" "$tmp/in/camera.png")
if command -v cjpeg >/dev/null; then
    cjpeg -quality 85 -outfile "$tmp/in/camera.jpg" samples/camera.bmp
    cjpeg -quality 70 -progressive -outfile "$tmp/in/camera-prog.jpg" samples/camera.bmp
    inputs+=("$tmp/in/camera.jpg" "$tmp/in/camera-prog.jpg")
fi
if command -v cwebp >/dev/null; then
    cwebp -quiet -q 80 samples/photos512/astronaut.png -o "$tmp/in/astro.webp" 2>"$tmp/in/log"
    cwebp -quiet -lossless samples/photos512/grass.png -o "$tmp/in/grass.webp" 2>"$tmp/in/log"
    inputs+=("$tmp/in/astro.webp" "$tmp/in/grass.webp")
fi
printf 'not a picture\n' >"$tmp/in/bad.png"
head -c 300 samples/camera.bmp >"$tmp/in/short.bmp"

for image in "${inputs[@]}"; do
    name=$(basename "$image")
    for fit in crop scale; do
        for ext in bmp png pgm; do
            both "import $name --fit $fit .$ext" "i.$ext" import "$image" -o @OUT@ --fit "$fit"
        done
    done
    both "compress $name" c.kfc compress "$image" -o @OUT@
    both "decompress $name" d.pgm decompress "$tmp/old/c.kfc" -o @OUT@
    both "compress $name --bpp 0.5" b.kfc compress "$image" -o @OUT@ --bpp 0.5
    both "compress $name --quality 80 --threads 3" q.kfc compress "$image" -o @OUT@ --quality 80 --threads 3
done
for image in "${colour[@]}" "$tmp/in/astro.webp"; do
    [[ -f $image ]] || continue
    name=$(basename "$image")
    both "compress $name --colour" cc.kfc compress "$image" -o @OUT@ --colour
    both "compress $name --colour --bpp 1" cb.kfc compress "$image" -o @OUT@ --colour --bpp 1
    for ext in png ppm bmp pgm; do
        both "decompress $name colour .$ext" "cd.$ext" decompress "$tmp/old/cc.kfc" -o @OUT@
    done
    both "decompress $name colour --scale 2" cs.png decompress "$tmp/old/cc.kfc" -o @OUT@ --scale 2
    both "decompress $name colour -o -" - decompress "$tmp/old/cc.kfc" -o -
done
both "compress -o -" - compress samples/coins.bmp -o - --bpp 0.3
both "decompress --format bmp" f.out decompress "$tmp/old/c.kfc" -o @OUT@ --format bmp

# The fixed grid around its search (the searches themselves: compare-engines.sh).
for image in "${gray[@]}"; do
    name=$(basename "$image" .bmp)
    both "encode $name" e.ifs encode "$image" -o @OUT@
    both "info $name" - info "$tmp/old/e.ifs"
    both "decode $name --target" e.bmp decode "$tmp/old/e.ifs" -o @OUT@ --target "$image" --iterations 12
    both "decode $name --until-converged" u.bmp decode "$tmp/old/e.ifs" -o @OUT@ --until-converged
    both "errormap $name" m.png errormap "$tmp/old/e.ifs" --target "$image" -o @OUT@
    both "errormap $name --per-block .ppm" m.ppm errormap "$tmp/old/e.ifs" --target "$image" -o @OUT@ --per-block
    both "errormap $name --collage .bmp" m.bmp errormap "$tmp/old/e.ifs" --target "$image" -o @OUT@ --collage
    both "psnr $name" - psnr "$image" "$tmp/old/e.bmp"
    both "psnr $name itself" - psnr "$image" "$image"
    both "flip $name" fl.bmp flip "$image" -o @OUT@
    both "average $name" av.bmp average "$image" -o @OUT@
    both "text $name" t.txt text "$image" -o @OUT@
done
both "new" n.ifs new -o @OUT@ --parent-level 2 --child-level 6
both "rd" r.svg rd samples/camera.bmp samples/coins.bmp -o @OUT@
both "rd colour picture" - rd samples/photos512/grass.png

# Refusals: each names the file and the reason, with the same status.
both "import bad" x.bmp import "$tmp/in/bad.png" -o @OUT@
both "import short bmp" x.bmp import "$tmp/in/short.bmp" -o @OUT@
both "import missing" x.bmp import "$tmp/in/missing.png" -o @OUT@
both "import wrong extension" x.jpg import samples/camera.bmp -o @OUT@
both "compress bad" x.kfc compress "$tmp/in/bad.png" -o @OUT@
both "compress too few pixels" x.kfc compress samples/camera.bmp -o @OUT@ --max-pixels 100
both "decompress not kfc" x.pgm decompress samples/camera.bmp -o @OUT@
both "psnr unequal" - psnr samples/camera.bmp "$tmp/in/short.bmp"
both "usage" - frobnicate
both "help" - --help

echo "compare-outputs: $same same, $differ differ"
((differ == 0))
