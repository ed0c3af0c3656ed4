#!/usr/bin/env python3
"""The per-set summary of docs/rate-distortion.md from the outputs of `korvane-cli rd`.

    rd-sets.py NAME=RD.TXT[,RD.TXT...] ...

Each NAME is a set, made of the images of one or more rd outputs. Printed in Markdown:
the mean PSNR of each coder at 0.125, 0.25, 0.5 and 1 bit per pixel, the mean of the
adaptive coder's BD-rate against each codec (from rd's `bd-rate` lines, where it prints
them), and the pictures where the adaptive coder is below JPEG at some budget from
0.125 to 1 bit per pixel. Needs only Python's standard library.
"""
import sys

# rd's coder names in the order of the tables, and how the tables name them.
CODERS = ["adaptive", "jpeg", "webp", "jpeg2000", "avif", "jxl"]
NAMES = {"default": "fixed grid, default", "refined": "fixed grid, refined", "adaptive": "adaptive",
         "jpeg": "JPEG", "webp": "WebP", "jpeg2000": "JPEG 2000", "avif": "AVIF", "jxl": "JPEG XL"}
RATES = ["0.125", "0.25", "0.50", "1.00"]
# The budgets at which the adaptive coder is held against JPEG.
LOW, HIGH = 0.125, 1.0

SETS = {
    "training-256": "training, the samples",
    "training-large": "training, larger",
    "training-colour": "training, colour",
    "held-out-256": "held out, 256 × 256",
    "held-out-large": "held out, larger",
    "held-out-colour": "held out, colour",
}


def label(name, images):
    """The set's name in the tables, with its pictures' sizes: the one size, or the
    smallest and the largest in pixels."""
    text = SETS.get(name, name)
    sizes = sorted({im["size"] for im in images}, key=lambda s: (s[0] * s[1], s))
    if not sizes or "×" in text:
        return text
    if len(sizes) == 1:
        return "%s (%d × %d)" % (text, sizes[0][0], sizes[0][1])
    return "%s (%d × %d to %d × %d)" % (text, sizes[0][0], sizes[0][1], sizes[-1][0], sizes[-1][1])


def parse(text):
    """The images of one rd output: a list of dicts with name, size, cells
    {(point, coder): (budget, bytes or None, psnr: None without a file, inf when
    lossless)} and notes; and the BD-rate
    block: (codec columns, {image: {codec: value or None}}), empty when rd printed none."""
    images, bd_columns, bd_rows = [], [], {}
    current = None
    for line in text.splitlines():
        line = line.rstrip()
        if line.startswith("bd-rate "):
            fields = line.split()
            if fields[1] == "image":
                bd_columns = fields[2:]
            elif fields[1] != "mean" and bd_columns:
                bd_rows[fields[1]] = {c: (None if v == "-" else float(v)) for c, v in zip(bd_columns, fields[2:])}
            current = None
            continue
        if line.startswith("image "):
            name = line.split()[1]
            size = line[line.rindex("(") + 1:line.rindex(")")].split(" x ")
            current = {"name": name, "size": (int(size[0]), int(size[1])), "cells": {}, "notes": []}
            images.append(current)
            continue
        if line.startswith("mean "):
            current = None
            continue
        if line.startswith("#"):
            if current is not None and not line.startswith("# bd-rate"):
                current["notes"].append(line[2:])
            continue
        if current is None or not line or line.startswith("point"):
            continue
        fields = line.split()
        if len(fields) != 6:
            continue
        point, budget, coder, nbytes, _, psnr = fields
        current["cells"][(point, coder)] = (int(budget), None if nbytes == "-" else int(nbytes),
                                            None if psnr == "-" else float(psnr))
    return images, (bd_columns, bd_rows)


def stem(name):
    return name.split("/")[-1]


def mean_row(images, point, coders):
    """The mean PSNR of each coder at `point` over the pictures where every coder that is
    measured there has a file (with a finite PSNR), so that a row compares like with like;
    and how many pictures that is."""
    present = [c for c in coders if any((point, c) in im["cells"] for im in images)]

    def usable(im, c):
        cell = im["cells"].get((point, c))
        return cell is not None and cell[2] is not None and cell[2] != float("inf")

    common = [im for im in images if all(usable(im, c) for c in present)]
    cells = []
    for c in coders:
        if c not in present:
            cells.append("")
        elif not common:
            cells.append("—")
        else:
            cells.append("%.2f" % (sum(im["cells"][(point, c)][2] for im in common) / len(common)))
    return cells, len(common)


def bd_row(rows, name):
    """The BD-rate row of an image, by the name its section has or, failing that, by the
    file's name alone."""
    if name in rows:
        return rows[name]
    return next((row for key, row in rows.items() if stem(key) == stem(name)), None)


def summary(sets):
    """sets: [(name, images, (bd columns, bd rows))] -> the Markdown text."""
    out = []
    coders = [c for c in CODERS if any(c == k[1] for _, images, _ in sets for im in images for k in im["cells"])]
    out.append("Mean PSNR in dB of each set, each coder's best file within the budget, over the pictures "
               "where every coder has one (n of m where that is not every picture):")
    out.append("")
    out.append("| set | pictures | bits per pixel | " + " | ".join(NAMES[c] for c in coders) + " |")
    out.append("|---|---:|---|" + "---:|" * len(coders))
    for name, images, _ in sets:
        for point in RATES:
            cells, n = mean_row(images, point, coders)
            point_label = point if point == "0.125" else point.rstrip("0").rstrip(".")
            if n < len(images):
                point_label += " (%d of %d)" % (n, len(images))
            out.append("| %s | %d | %s | %s |" % (label(name, images), len(images), point_label, " | ".join(cells)))
    out.append("")

    columns = []
    for _, _, (bd_columns, _) in sets:
        columns += [c for c in bd_columns if c not in columns]
    columns.sort(key=lambda c: CODERS.index(c) if c in CODERS else len(CODERS))
    if columns:
        out.append("The adaptive coder's BD-rate over 0.125 to 1 bit per pixel against each codec, the mean of "
                   "the pictures' (%; negative: fewer bits for the same PSNR; n of m where only n of the m "
                   "pictures give one):")
        out.append("")
        out.append("| set | pictures | " + " | ".join(NAMES.get(c, c) for c in columns) + " |")
        out.append("|---|---:|" + "---:|" * len(columns))
        for name, images, (_, bd_rows) in sets:
            cells = []
            for c in columns:
                values = [row.get(c) for row in (bd_row(bd_rows, im["name"]) for im in images) if row]
                known = [v for v in values if v is not None]
                if not known:
                    cells.append("—")
                    continue
                text = "%+.1f" % (sum(known) / len(known))
                cells.append(text if len(known) == len(images) else "%s (%d of %d)" % (text, len(known), len(images)))
            out.append("| %s | %d | %s |" % (label(name, images), len(images), " | ".join(cells)))
        out.append("")
    else:
        out.append("BD-rate: this build's rd prints none.")
        out.append("")

    out.append("Pictures where the adaptive coder is below JPEG at some budget from 0.125 to 1 bit per pixel "
               "(its PSNR less JPEG's in dB; no file: none of the adaptive coder's files fits):")
    out.append("")
    said = False
    for name, images, _ in sets:
        for im in images:
            below = []
            for (point, coder), (_, _, own) in sorted(im["cells"].items(), key=lambda kv: kv[1][0]):
                if coder != "adaptive" or point.startswith("c") or not LOW - 1e-9 <= float(point) <= HIGH + 1e-9:
                    continue
                jpeg = im["cells"].get((point, "jpeg"), (0, None, None))[2]
                if jpeg is None:
                    continue
                if own is None:
                    below.append("%s no file" % point)
                elif own < jpeg:
                    below.append("%s %+.2f" % (point, own - jpeg))
            if below:
                said = True
                out.append("- %s: %s: %s" % (SETS.get(name, name), stem(im["name"]), ", ".join(below)))
    if not said:
        out.append("- none")
    return "\n".join(out) + "\n"


def main(argv):
    if not argv:
        sys.exit(__doc__)
    sets = []
    for arg in argv:
        name, _, files = arg.partition("=")
        images, bd_columns, bd_rows = [], [], {}
        for path in files.split(","):
            with open(path, encoding="utf-8") as f:
                got, (columns, rows) = parse(f.read())
            images += got
            bd_columns += [c for c in columns if c not in bd_columns]
            bd_rows.update(rows)
        sets.append((name, images, (bd_columns, bd_rows)))
    sys.stdout.write(summary(sets))


if __name__ == "__main__":
    main(sys.argv[1:])
