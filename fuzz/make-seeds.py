#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/{bmp,document,args,picture}.

Valid files, one file for each way a reader refuses its input, and headers with extreme
sizes. The names say what each file is; tools/reliability-report.sh runs the tool over
them. Run it again after changing it: the files are committed, this only regenerates them.
"""
import os
import struct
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


if __name__ == "__main__":
    bmps()
    documents()
    args()
    pictures()
