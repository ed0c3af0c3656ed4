#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/{bmp,document,args,picture}.

Valid files, one file for each way a reader refuses its input, and headers with extreme
sizes. The names say what each file is; tools/reliability-report.sh runs the tool over
them. Run it again after changing it: the files are committed, this only regenerates them.

Most files are made here byte by byte. A few pictures come from the formats' own
encoders, run on pixels made here: cjpeg (Debian's libjpeg-turbo-progs) makes the
progressive and arithmetic-coded JPEGs and the JPEG cut short, cwebp (Debian's webp) the
lossless WebPs. Where a tool is missing, its files are left as they are.

It also writes the hand-made picture bombs of fuzz/regressions/picture.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def bmp(width=256, height=256, bits=8, size_image=None, clr_used=0, table=None, header_size=40,
        signature=b"BM", off_bits=None, gap=b"", pixels=None, pixel_count=None, compression=0):
    if table is None:
        table = 256 if bits <= 8 else 0
    if size_image is None:
        size_image = ((width * bits + 31) // 32 * 4) * abs(height) if width > 0 and bits else 0
    natural = 14 + 40 + 4 * table + len(gap)
    if off_bits is None:
        off_bits = natural
    info = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bits, compression, size_image & 0xFFFFFFFF,
                       2835, 2835, clr_used & 0xFFFFFFFF, 0)
    colours = b"".join(bytes((i & 0xFF, i & 0xFF, i & 0xFF, 0)) for i in range(table))
    if pixels is None:
        count = size_image if pixel_count is None else pixel_count
        pixels = bytes((x * 7 + x // 256) & 0xFF for x in range(count))
    head = signature + struct.pack("<IHHI", natural + len(pixels), 0, 0, off_bits & 0xFFFFFFFF)
    return head + info + colours + gap + pixels


def rle(rows, bits):
    """Run-length data (RLE8 for bits 8, RLE4 for 4) of rows of indices, bottom-up: runs
    of a repeated index, absolute runs for the rest, an end of line after each row and
    an end of bitmap."""
    out = bytearray()
    for y, row in enumerate(rows):
        x = 0
        while x < len(row):
            run = 1
            while x + run < len(row) and run < 255 and row[x + run] == row[x]:
                run += 1
            if run >= 3:
                out += bytes((run, row[x] if bits == 8 else row[x] << 4 | row[x]))
                x += run
                continue
            n = 0
            while x + n < len(row) and n < 255 and not (x + n + 2 < len(row) and
                                                         row[x + n] == row[x + n + 1] == row[x + n + 2]):
                n += 1
            if n < 3:
                for i in range(n):
                    out += bytes((1, row[x + i] if bits == 8 else row[x + i] << 4))
            else:
                if bits == 8:
                    data = bytes(row[x:x + n])
                else:
                    data = bytes((row[x + i] << 4) | (row[x + i + 1] if i + 1 < n else 0) for i in range(0, n, 2))
                out += bytes((0, n)) + data + (b"\0" if len(data) % 2 else b"")
            x += n
        out += b"\0\1" if y == len(rows) - 1 else b"\0\0"
    return bytes(out)


def document(parent, child, entries=None, extra=b"", domain=None, code=0):
    out = struct.pack("<ii", parent, child)
    n = 4 ** child if entries is None else entries
    cols = 1 << child if 0 <= child <= 8 else 1
    shrink = 1 << max(0, child - parent) if 0 <= parent <= child <= 8 else 1
    for k in range(n):
        x, y = k % cols, k // cols
        dx, dy = (x // shrink, y // shrink) if domain is None else domain(k)
        out += struct.pack("<hhbih", dx, dy, code if k % 3 == 0 else (k * 37) % 256 - 128,
                           500 - k * 1001, (k * 13) % 300 - 20)
    return out + extra


def write(kind, name, data):
    if kind == "bmp" and name.startswith("refuse-"):
        data = data[:1078 + 64]  # the pixels play no part in a refusal
    folder = os.path.join(HERE, "corpus", kind)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def bmps():
    good = bmp()
    write("bmp", "valid-256x256-gray.bmp", good)
    write("bmp", "valid-256x256-size-image-zero.bmp", bmp(size_image=0, pixel_count=65536))
    # Rows stored top first, and run-length compressed pixels (8 and 4 bits, the
    # format's own examples, a large image from a few bytes that the end mark ends).
    write("bmp", "valid-256x256-top-down.bmp", bmp(height=-256))
    gray_rows = [[(x * 3 + y * 5 + (x * y >> 4)) & 0xFF if (x // 32 + y // 32) % 2 else (y // 8) * 8
                  for x in range(256)] for y in range(256)]
    data = rle(gray_rows, 8)
    write("bmp", "valid-256x256-rle8.bmp", bmp(compression=1, size_image=len(data), pixels=data))
    nibble_rows = [[(x // 4 + y) % 16 if x % 9 else 0 for x in range(37)] for y in range(9)]
    data = rle(nibble_rows, 4)
    write("bmp", "valid-37x9-rle4.bmp", bmp(37, 9, bits=4, table=16, compression=2, size_image=len(data), pixels=data))
    example8 = bytes((3, 4, 5, 6, 0, 3, 0x45, 0x56, 0x67, 0, 2, 0x78, 0, 2, 5, 1, 2, 0x78, 0, 0, 9, 0x1E, 0, 1))
    write("bmp", "valid-20x3-rle8-escapes.bmp", bmp(20, 3, compression=1, size_image=len(example8), pixels=example8))
    example4 = bytes((3, 4, 5, 6, 0, 6, 0x45, 0x56, 0x67, 0, 4, 0x78, 0, 2, 5, 1, 4, 0x78, 0, 0, 9, 0x1E, 0, 1))
    write("bmp", "valid-27x3-rle4-escapes.bmp",
          bmp(27, 3, bits=4, table=16, compression=2, size_image=len(example4), pixels=example4))
    write("bmp", "valid-4096x4096-rle8-ends-at-once.bmp", bmp(4096, 4096, compression=1, size_image=2, pixels=b"\0\1"))
    write("bmp", "valid-256x256-gap-before-pixels.bmp", bmp(gap=bytes(range(37))))
    write("bmp", "valid-256x256-16-colours.bmp", bmp(clr_used=16, table=16))
    write("bmp", "valid-16x16-gray.bmp", bmp(16, 16))
    write("bmp", "valid-256x255-gray.bmp", bmp(256, 255))
    write("bmp", "valid-256x256-24-bit.bmp", bmp(bits=24, size_image=600))  # biSizeImage short
    write("bmp", "valid-7x5-1-bit.bmp", bmp(7, 5, bits=1, table=2))
    write("bmp", "valid-9x3-4-bit.bmp", bmp(9, 3, bits=4, table=16))
    write("bmp", "valid-5x5-32-bit.bmp", bmp(5, 5, bits=32))
    write("bmp", "valid-3x3-16-bit.bmp", bmp(3, 3, bits=16))
    write("bmp", "valid-4x4-zero-bit.bmp", bmp(4, 4, bits=0, table=0, size_image=0, pixel_count=0))
    write("bmp", "valid-256x256-size-image-short.bmp", bmp(size_image=4096))
    # Extreme sizes that are still accepted: exactly 64 MiB of pixels announced, and
    # 64 MiB of pixels from two bytes of run-length data.
    write("bmp", "extreme-size-image-at-limit.bmp", bmp(size_image=64 << 20, pixel_count=65536))
    write("bmp", "extreme-65535x1-1-bit.bmp", bmp(65535, 1, bits=1, table=2))
    write("bmp", "extreme-1x65535-gray.bmp", bmp(1, 65535, size_image=64))
    write("bmp", "extreme-8192x8192-rle8-ends-at-once.bmp", bmp(8192, 8192, compression=1, size_image=2, pixels=b"\0\1"))
    write("bmp", "extreme-8192x8192-gray-cut.bmp", bmp(8192, 8192, pixel_count=64))

    write("bmp", "refuse-empty.bmp", b"")
    write("bmp", "refuse-13-bytes.bmp", good[:13])
    write("bmp", "refuse-not-bm.bmp", bmp(signature=b"BA"))
    write("bmp", "refuse-text-file.bmp", b"hello world, this is not an image\n")
    write("bmp", "refuse-header-12.bmp", bmp(header_size=12))
    write("bmp", "refuse-header-124.bmp", bmp(header_size=124))
    write("bmp", "refuse-off-bits-zero.bmp", bmp(off_bits=0))
    write("bmp", "refuse-off-bits-inside-file-header.bmp", bmp(off_bits=10))
    write("bmp", "refuse-info-block-39-bytes.bmp", bmp(off_bits=14 + 39))
    write("bmp", "refuse-colour-table-short.bmp", bmp(off_bits=14 + 40 + 4 * 255))
    write("bmp", "refuse-clr-used-257.bmp", bmp(clr_used=257))
    write("bmp", "refuse-clr-used-wraps.bmp", bmp(clr_used=0x40000001))
    write("bmp", "refuse-off-bits-past-end.bmp", bmp(off_bits=1078 + 65536 + 1))
    write("bmp", "refuse-off-bits-huge.bmp", bmp(off_bits=0xFFFFFFF0))
    write("bmp", "refuse-cut-inside-info-block.bmp", good[:14 + 40 + 100])
    write("bmp", "refuse-width-zero.bmp", bmp(width=0, size_image=65536))
    write("bmp", "refuse-height-zero.bmp", bmp(height=0, size_image=65536))
    write("bmp", "refuse-width-negative.bmp", bmp(width=-256, size_image=65536))
    write("bmp", "refuse-cut-inside-pixels.bmp", good[:1078 + 64])
    write("bmp", "refuse-no-pixel-bytes.bmp", good[:1078])
    write("bmp", "refuse-top-down-cut.bmp", bmp(height=-256)[:1078 + 64])
    write("bmp", "refuse-jpeg.bmp", bmp(compression=4))
    write("bmp", "refuse-bitfields.bmp", bmp(4, 4, bits=32, compression=3, gap=bytes(12)))
    write("bmp", "refuse-unknown-compression.bmp", bmp(compression=7))
    write("bmp", "refuse-rle4-on-8-bits.bmp", bmp(compression=2, size_image=2, pixels=b"\0\1"))
    write("bmp", "refuse-rle8-top-down.bmp", bmp(height=-256, compression=1, size_image=2, pixels=b"\0\1"))
    write("bmp", "refuse-rle8-run-outside.bmp", bmp(16, 2, compression=1, size_image=4, pixels=b"\x11\x07\0\1"))
    write("bmp", "refuse-rle8-delta-outside.bmp", bmp(16, 2, compression=1, size_image=6, pixels=b"\0\2\0\3\0\1"))
    write("bmp", "refuse-rle8-no-end-mark.bmp", bmp(16, 2, compression=1, size_image=0, pixels=b"\x10\x07\0\0\x02"))
    write("bmp", "refuse-rle8-cut.bmp", bmp(compression=1, size_image=len(data), pixels=rle(gray_rows, 8)[:40]))
    write("bmp", "extreme-size-image-over-limit.bmp", bmp(size_image=(64 << 20) + 1, pixel_count=16))
    write("bmp", "extreme-size-image-all-ones.bmp", bmp(size_image=0xFFFFFFFF, pixel_count=16))
    write("bmp", "extreme-8192x8193-gray.bmp", bmp(8192, 8193, size_image=0, pixel_count=16))
    write("bmp", "extreme-row-bits-overflow.bmp", bmp(0x10000000, 1, size_image=0, pixel_count=16))
    write("bmp", "extreme-max-width-max-height-32-bit.bmp",
          bmp(0x7FFFFFFF, 0x7FFFFFFF, bits=32, size_image=0, pixel_count=16))
    write("bmp", "extreme-max-width-1-bit.bmp", bmp(0x7FFFFFFF, 1, bits=1, table=2, size_image=0, pixel_count=16))
    write("bmp", "extreme-min-height.bmp", bmp(256, -0x80000000, size_image=0, pixel_count=16))


def documents():
    write("document", "valid-levels-3-5.ifs", document(3, 5))
    write("document", "valid-levels-0-0.ifs", document(0, 0))
    write("document", "valid-levels-0-3.ifs", document(0, 3))
    write("document", "valid-levels-2-4-extra-bytes.ifs", document(2, 4, extra=b"trailing bytes"))
    write("document", "valid-levels-4-6.ifs", document(4, 6))
    write("document", "valid-levels-5-5-every-code.ifs", document(5, 5))
    write("document", "valid-levels-1-2-reversed-domains.ifs",
          document(1, 2, domain=lambda k: (1 - (k % 2), 1 - (k // 8))))

    write("document", "refuse-empty.ifs", b"")
    write("document", "refuse-cut-inside-levels.ifs", struct.pack("<i", 3) + b"\x05")
    write("document", "refuse-levels-only.ifs", struct.pack("<ii", 3, 5))
    write("document", "refuse-cut-inside-last-entry.ifs", document(3, 5)[:-1])
    write("document", "refuse-parent-negative.ifs", document(-1, 5, entries=2))
    write("document", "refuse-parent-above-child.ifs", document(6, 5, entries=2))
    write("document", "refuse-child-9.ifs", document(3, 9, entries=2))
    write("document", "refuse-child-huge.ifs", document(3, 0x7FFFFFFF, entries=2))
    write("document", "refuse-child-min.ifs", document(-0x80000000, -0x80000000, entries=2))
    write("document", "refuse-parent-column-outside.ifs", document(3, 5, domain=lambda k: (8 if k == 40 else 0, 0)))
    write("document", "refuse-parent-row-negative.ifs", document(3, 5, domain=lambda k: (0, -1 if k == 1023 else 0)))
    write("document", "refuse-parent-block-far-outside.ifs", document(0, 1, domain=lambda k: (32767, -32768)))
    write("document", "refuse-a-bmp-file.ifs", bmp(16, 16))


def args():
    lines = [
        ["encode", "t.bmp", "-o", "t.ifs"],
        ["encode", "t.bmp", "-o", "t.ifs", "--parent-level", "2", "--child-level=4", "--best-parent",
         "--best-orientation"],
        ["new", "-o", "n.ifs", "--parent-level=0", "--child-level", "8"],
        ["decode", "t.ifs", "-o", "d.bmp", "--start", "s.bmp", "--iterations", "12", "--target", "t.bmp"],
        ["info", "t.ifs"],
        ["flip", "in.bmp", "-o", "out.bmp"],
        ["average", "--", "-in.bmp", "-o", "out.bmp"],
        ["text", "in.bmp", "-o", "out.txt"],
        ["psnr", "a.bmp", "b.bmp"],
        ["demo"],
        ["demo", "-o", "folder"],
        ["--help"],
        ["--version"],
        ["encode", "t.bmp", "-o", "t.ifs", "--parent-level", "-2147483648"],
        ["encode", "t.bmp", "-o", "t.ifs", "--child-level", "99999999999"],
        ["decode", "t.ifs", "-o", "d.bmp", "--iterations", "-1"],
        ["decode", "t.ifs", "-o"],
        ["flip", "in.bmp", "-o="],
        ["bogus", "x"],
        [],
        ["import", "photo.jpg", "-o", "t.bmp", "--fit", "scale"],
        ["import", "photo.png", "-o", "t.bmp", "--fit=crop"],
        ["errormap", "t.ifs", "--target", "t.bmp", "-o", "m.png", "--per-block", "--iterations", "3"],
        ["errormap", "t.ifs", "--target=t.bmp", "--start", "s.bmp", "-o", "m.png", "--collage"],
        ["errormap", "t.ifs", "-o", "m.png"],
        ["decode", "t.ifs", "-o", "d.bmp", "--target", "t.bmp", "--until-converged", "--iterations", "50"],
        ["import", "photo.jpg", "-o", "t.bmp", "--fit", "stretch"],
        ["import", "photo.jpg", "-o", "t.png", "--format", "pgm", "--max-pixels", "1000000"],
        ["decompress", "p.kfc", "-o", "-", "--format=ppm", "--scale", "2"],
        ["compress", "-", "-o", "-", "--max-pixels", "134217729"],
        ["errormap", "t.ifs", "--target", "t.bmp", "-o", "m.bmp", "--format", "pgm"],
        ["decode", "t.ifs", "-o", "d.bmp", "--iterations", "100001"],
    ]
    for i, line in enumerate(lines):
        write("args", "line-%02d" % i, b"\0".join(a.encode() for a in line))


def png(width, height, colour_type, rows, palette=None, bit_depth=8):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + bytes(r) for r in rows)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0))
    if palette:
        out += chunk(b"PLTE", bytes(palette))
    return out + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def png_interlaced(width, height, colour_type, pixel, bit_depth=8):
    """An Adam7-interlaced PNG whose pixel (x, y) has the samples pixel(x, y)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b""
    for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
                           (0, 1, 1, 2)):
        columns = range(x0, width, dx)
        if not columns:
            continue
        for y in range(y0, height, dy):
            row = b"".join(struct.pack(">" + ("H" if bit_depth == 16 else "B") * len(pixel(x, y)), *pixel(x, y))
                           for x in columns)
            raw += b"\0" + row
    ihdr = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 1)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw)) +
            chunk(b"IEND", b""))


def netpbm_rgb(width, height, pixel):
    return b"P6 %d %d 255\n" % (width, height) + b"".join(bytes(pixel(x, y)) for y in range(height)
                                                           for x in range(width))


MISSING_TOOLS = set()


def tool_output(tool, args, data, suffix):
    """What `tool args IN -o OUT` (cwebp) or `tool args -outfile OUT IN` (cjpeg) makes
    of `data`; None when the tool is not installed."""
    if shutil.which(tool) is None:
        if tool not in MISSING_TOOLS:
            MISSING_TOOLS.add(tool)
            print("%s not found: the seeds it makes are left as they are" % tool, file=sys.stderr)
        return None
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "in" + suffix)
        out = os.path.join(folder, "out")
        with open(source, "wb") as f:
            f.write(data)
        command = [tool] + args + (["-outfile", out, source] if tool == "cjpeg" else [source, "-o", out])
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out, "rb") as f:
            return f.read()


def tool_pictures():
    def photo(x, y):
        return ((x * 37 + y * 11) % 256, (x * 5 + y * 29) % 256, (255 - x * 13 - y * 7) % 256)
    source = netpbm_rgb(16, 12, photo)
    # The same coefficients in each coding, so the same pixels.
    for name, args in (("valid-16x12-baseline.jpg", []),
                       ("valid-16x12-progressive.jpg", ["-progressive"]),
                       ("valid-16x12-arithmetic.jpg", ["-arithmetic"]),
                       ("valid-16x12-progressive-arithmetic.jpg", ["-progressive", "-arithmetic"]),
                       ("valid-16x12-gray-progressive.jpg", ["-grayscale", "-progressive"])):
        data = tool_output("cjpeg", ["-quality", "85"] + args, source, ".ppm")
        if data is not None:
            write("picture", name, data)
    # Cut at half and closed with an end marker: the lower part would come out gray.
    data = tool_output("cjpeg", ["-quality", "85"], netpbm_rgb(64, 64, photo), ".ppm")
    if data is not None:
        write("picture", "refuse-jpeg-cut-with-end-marker.jpg", data[:len(data) // 2] + b"\xff\xd9")
    def rows(alpha):
        return [sum((list(photo(x, y)) + ([x * 40 + y] if alpha else []) for x in range(6)), []) for y in range(4)]
    for name, colour_type, alpha in (("valid-6x4-lossless.webp", 2, False), ("valid-6x4-lossless-alpha.webp", 6, True)):
        data = tool_output("cwebp", ["-quiet", "-lossless", "-exact"], png(6, 4, colour_type, rows(alpha)), ".png")
        if data is not None:
            write("picture", name, data)


def jpeg_segment(marker, payload):
    return bytes((0xFF, marker)) + struct.pack(">H", len(payload) + 2) + payload


def entropy_bytes(bits):
    """Entropy-coded bytes of a string of 0s and 1s: padded with 1s, 0xFF stuffed."""
    bits += "1" * (-len(bits) % 8)
    out = bytearray()
    for i in range(0, len(bits), 8):
        out.append(int(bits[i:i + 8], 2))
        if out[-1] == 0xFF:
            out.append(0)
    return bytes(out)


def jpeg(width, height, components, scans, sof=0xC2):
    """A Huffman-coded JPEG made by hand: flat quantisation; a DC table whose one code, 0,
    is a difference of 0, and an AC table whose one code, 0, is 0xE0 (a run of 2^14 + the
    next 14 bits empty blocks); the frame, its components given as (id, h, v); then the
    scans, each (component ids, Ss, Se, Ah, Al, entropy-coded bytes), and the end."""
    one_code = bytes([1] + [0] * 15)
    out = b"\xff\xd8" + jpeg_segment(0xDB, b"\0" + bytes([1] * 64))
    frame = struct.pack(">BHHB", 8, height, width, len(components))
    frame += b"".join(bytes((c, h << 4 | v, 0)) for c, h, v in components)
    out += jpeg_segment(sof, frame)
    out += jpeg_segment(0xC4, b"\x00" + one_code + b"\x00" + b"\x10" + one_code + b"\xe0")
    for ids, ss, se, ah, al, data in scans:
        header = bytes([len(ids)]) + b"".join(bytes((c, 0)) for c in ids) + bytes((ss, se, ah << 4 | al))
        out += jpeg_segment(0xDA, header) + data
    return out + b"\xff\xd9"


def jpeg_many_scans(side, scans):
    """A gray progressive JPEG of side x side pixels whose DC scan is followed by
    `scans` - 1 AC scans over every coefficient, each an end-of-band run over all blocks.
    Without successive approximation a scan may come again: the decoder warns of nothing."""
    blocks = (side // 8) ** 2
    dc = entropy_bytes("0" * blocks)
    ac = entropy_bytes(("0" + "0" * 14) * -(-blocks // (1 << 14)))
    return jpeg(side, side, [(1, 1, 1)], [([1], 0, 0, 0, 0, dc)] + [([1], 1, 63, 0, 0, ac)] * (scans - 1))


def write_regression(kind, name, data):
    folder = os.path.join(HERE, "regressions", kind)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def picture_bombs():
    """Small files that announce large pictures or much work."""
    zeros = entropy_bytes("0" * 3200)
    # 40000 x 40000, Y'CbCr 4:2:0: 4.5 GiB of coefficients, and the data ends at once.
    write_regression("picture", "jpeg-progressive-40000x40000-allocates-4-gib.jpg",
                     jpeg(40000, 40000, [(1, 2, 2), (2, 1, 1), (3, 1, 1)], [([1, 2, 3], 0, 0, 0, 0, zeros)]))
    # Four components sampled 4 x 4, each scan of one: 2 GiB of coefficients at 16384 x
    # 16384, 1 GiB at 16384 x 8192, which the pixel count allows; the data ends at once.
    cmyk = [(1, 4, 4), (2, 4, 4), (3, 4, 4), (4, 4, 4)]
    write_regression("picture", "jpeg-4-components-16384x16384-allocates-2-gib.jpg",
                     jpeg(16384, 16384, cmyk, [([1], 0, 0, 0, 0, zeros)]))
    write_regression("picture", "jpeg-4-components-16384x8192-data-ends-at-once.jpg",
                     jpeg(16384, 8192, cmyk, [([1], 0, 0, 0, 0, zeros)]))
    # One more scan than the decoder takes, each a pass over 16384 blocks.
    write_regression("picture", "jpeg-501-scans.jpg", jpeg_many_scans(1024, 501))
    # Headers of 2^27 pixels and hardly any data.
    write_regression("picture", "ppm-header-of-2-27-pixels-allocates-768-mib.ppm", b"P6\n16384 8192\n65535\n" + bytes(8))
    write_regression("picture", "png-header-of-2-27-pixels-allocates-384-mib.png",
                     png(16384, 8192, 2, [[0] * 30]))


def tiff(width, height, samples, rows, orientation=None, bits=8):
    """A little-endian TIFF of one uncompressed strip; `rows` are the sample bytes."""
    data = b"".join(bytes(r) for r in rows)
    entries = [(256, 4, width), (257, 4, height), (258, 3, bits), (259, 3, 1), (262, 3, 2 if samples >= 3 else 1),
               (273, 4, 0), (277, 3, samples), (278, 4, height), (279, 4, len(data))]
    if orientation:
        entries.append((274, 3, orientation))
    entries.sort()
    ifd_at = 8 + len(data)
    ifd = struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        if tag == 273:
            value = 8
        ifd += struct.pack("<HHI", tag, kind, 1) + (struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value))
    return b"II*\0" + struct.pack("<I", ifd_at) + data + ifd + b"\0\0\0\0"


def gifs_and_tiffs():
    # 1 x 1 white, a colour table of two entries, the transparent index 0 unused.
    gif = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
           b"!\xf9\x04\x00\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")
    write("picture", "valid-1x1.gif", gif)
    write("picture", "refuse-gif-cut.gif", gif[:30])
    write("picture", "refuse-gif-screen-40000.gif", gif[:6] + b"\x40\x9c" + gif[8:])
    write("picture", "valid-3x2-gray.tif", tiff(3, 2, 1, [[0, 128, 255], [7, 8, 9]]))
    write("picture", "valid-3x2-rgb-orientation-6.tif",
          tiff(3, 2, 3, [[255, 0, 0, 0, 255, 0, 0, 0, 255], [9] * 9], orientation=6))
    write("picture", "valid-2x1-16-bit-gray.tif", tiff(2, 1, 1, [[0xff, 0xff, 0x00, 0x80]], bits=16))
    write("picture", "refuse-tiff-40000-wide.tif", tiff(40000, 1, 1, [[0] * 16]))


def pictures():
    gray = png(3, 2, 0, [[0, 128, 255], [7, 8, 9]])
    write("picture", "valid-3x2-gray.png", gray)
    write("picture", "valid-2x2-rgba.png", png(2, 2, 6, [[255, 0, 0, 255, 0, 0, 0, 0], [9, 9, 9, 128, 1, 2, 3, 255]]))
    write("picture", "valid-4x1-palette.png", png(4, 1, 3, [[0, 1, 2, 1]], palette=[255, 0, 0, 0, 255, 0, 0, 0, 255]))
    write("picture", "valid-2x2-16-bit-rgb.png", png(2, 2, 2, [[0xFF] * 12, [0x12] * 12], bit_depth=16))
    write("picture", "refuse-png-cut.png", gray[:len(gray) - 20])
    write("picture", "refuse-png-huge.png", png(20000, 1, 0, [[0]]))
    write("picture", "refuse-p5-too-many-pixels.pgm", b"P5 16384 16384 255\n")
    write("picture", "valid-3x1-p2-comments.pgm", b"P2\n# made by hand\n3 1\n# max\n15\n0 7 15\n")
    write("picture", "valid-2x1-p5-16-bit.pgm", b"P5 2 1 65535\n\xff\xff\x80\x00")
    write("picture", "valid-2x1-p3.ppm", b"P3 2 1 255 1 2 3 4 5 6\n")
    write("picture", "valid-1x2-p6.ppm", b"P6\n1 2\n255\nabcdef")
    write("picture", "refuse-p5-cut.pgm", b"P5 4 4 255\nab")
    write("picture", "refuse-p2-sample-above-max.pgm", b"P2 2 1 10 3 11")
    write("picture", "refuse-p5-max-zero.pgm", b"P5 1 1 0\n\0")
    write("picture", "valid-2x2-24-bit.bmp", bmp(width=2, height=2, bits=24, table=0))
    write("picture", "valid-9x3-1-bit.bmp", bmp(width=9, height=3, bits=1, table=2))
    write("picture", "refuse-riff-not-webp.webp", b"RIFF\x10\0\0\0WAVEfmt ")
    write("picture", "refuse-webp-cut.webp", b"RIFF\x40\0\0\0WEBPVP8L\x30\0\0\0\x2f")
    write("picture", "refuse-jpeg-marker-only.jpg", b"\xff\xd8\xff\xe0\0\x10JFIF\0")
    write("picture", "valid-3x3-16-bit-gray.png", png(3, 3, 0, [[0, 0, 0x80, 0x01, 0xFF, 0xFF]] * 3, bit_depth=16))
    write("picture", "valid-2x2-16-bit-gray-alpha.png",
          png(2, 2, 4, [[0x12, 0x34, 0xFF, 0xFF, 0xAB, 0xCD, 0x80, 0x00], [0] * 8], bit_depth=16))
    write("picture", "valid-9x7-interlaced-rgb.png", png_interlaced(9, 7, 2, lambda x, y: (x * 28, y * 36, 255 - x * y)))
    write("picture", "valid-5x3-interlaced-16-bit-rgba.png",
          png_interlaced(5, 3, 6, lambda x, y: (x * 13107, y * 32767, 65535 - x * 4000, 65535 if x != 2 else 30000),
                         bit_depth=16))
    write("picture", "valid-8x8-jpeg-500-scans.jpg", jpeg_many_scans(8, 500))
    write("picture", "refuse-jpeg-data-ends-inside-the-first-scan.jpg",
          jpeg(64, 64, [(1, 1, 1)], [([1], 0, 0, 0, 0, entropy_bytes("0" * 20))]))
    gifs_and_tiffs()
    tool_pictures()


if __name__ == "__main__":
    bmps()
    documents()
    args()
    pictures()
    picture_bombs()
