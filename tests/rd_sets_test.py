#!/usr/bin/env python3
"""tools/rd-sets.py on hand-made rd outputs: one with the BD-rate block, one without."""
import importlib.util
import os
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
found = importlib.util.spec_from_file_location("rd_sets", os.path.join(HERE, "..", "tools", "rd-sets.py"))
rd_sets = importlib.util.module_from_spec(found)
found.loader.exec_module(rd_sets)

# Two images; at 0.125 the adaptive coder has no file on b (a note says why), at 0.25 it
# is below JPEG on b; the BD-rate block has a "-" and a codec the other output lacks.
WITH_BD = """\
# budget: the bytes every coder's file must fit
# Each coder gives its best PSNR

image photos/a.png (600 x 400)
point   budget  coder       bytes     bpp    PSNR
0.125     3750  adaptive     3700  0.1233   30.00
0.125     3750  jpeg         3600  0.1200   28.00
0.25      7500  adaptive     7400  0.2467   33.00
0.25      7500  jpeg         7300  0.2433   31.00
0.25      7500  avif         7000  0.2333   34.00
1.50     45000  adaptive    44000  1.4667   40.00
1.50     45000  jpeg        44000  1.4667   41.00
# the fixed-grid coder codes 256 x 256 images only

image photos/b.png (300 x 200)
point   budget  coder       bytes     bpp    PSNR
0.125      937  adaptive        -       -       -
0.125      937  jpeg          900  0.1200   25.00
0.25      1875  adaptive     1800  0.2400   26.00
0.25      1875  jpeg         1850  0.2467   26.50
0.25      1875  avif         1700  0.2267   28.00
# adaptive at 0.125: even the lowest quality takes 1000 bytes, more than the budget of 937

mean of 2 images
point   budget  coder       bytes     bpp    PSNR
0.25      4687  adaptive     4600  0.2453   29.50

# bd-rate: the adaptive coder's Bjontegaard delta rate over 0.125-1 bpp against each coder (%; negative: fewer bits)
bd-rate image jpeg webp jpeg2000 avif jxl
bd-rate photos/a.png -30.0 12.0 -2.0 40.0 -
bd-rate photos/b.png -10.0 - 4.0 20.0 -
bd-rate mean -20.0 12.0 1.0 30.0 -
"""

WITHOUT_BD = """\
image samples/c.bmp (256 x 256)
point   budget  coder       bytes     bpp    PSNR
c4        2824  refined      2824  0.3447   22.00
0.125     1024  adaptive     1000  0.1221   27.00
0.125     1024  jpeg         1000  0.1221   25.00
0.50      4096  adaptive     4000  0.4883     inf
0.50      4096  jpeg         4000  0.4883   30.00
"""


class Summary(unittest.TestCase):
    def test_parse_reads_sections_notes_and_bd_rate(self):
        images, (columns, rows) = rd_sets.parse(WITH_BD)
        self.assertEqual([im["name"] for im in images], ["photos/a.png", "photos/b.png"])
        self.assertEqual(images[1]["size"], (300, 200))
        self.assertEqual(images[1]["cells"][("0.125", "adaptive")], (937, None, None))
        self.assertEqual(images[0]["notes"], ["the fixed-grid coder codes 256 x 256 images only"])
        self.assertEqual(len(images[1]["notes"]), 1)  # the bd-rate comment is no image's note
        self.assertEqual(columns, ["jpeg", "webp", "jpeg2000", "avif", "jxl"])
        self.assertEqual(rows["photos/b.png"], {"jpeg": -10.0, "webp": None, "jpeg2000": 4.0, "avif": 20.0,
                                                "jxl": None})
        self.assertNotIn("mean", rows)

    def test_summary_means_bd_rate_and_pictures_below_jpeg(self):
        with_bd = rd_sets.parse(WITH_BD)
        without = rd_sets.parse(WITHOUT_BD)
        text = rd_sets.summary([("held-out-large", with_bd[0], with_bd[1]), ("training-256", without[0], without[1])])
        lines = text.splitlines()
        # PSNR means: the coders present in any set, the fixed grid left out; a row is
        # the mean over the pictures where every coder measured there has a file.
        self.assertIn("| set | pictures | bits per pixel | adaptive | JPEG | AVIF |", lines)
        self.assertIn("| held out, larger (300 × 200 to 600 × 400) | 2 | 0.125 (1 of 2) | 30.00 | 28.00 |  |", lines)
        self.assertIn("| held out, larger (300 × 200 to 600 × 400) | 2 | 0.25 | 29.50 | 28.75 | 31.00 |", lines)
        # inf is a lossless file: no PSNR to average.
        self.assertIn("| training, the samples (256 × 256) | 1 | 0.5 (0 of 1) | — | — |  |", lines)
        # BD-rate: the mean of the pictures that give one; the set without the block has none.
        self.assertIn("| set | pictures | JPEG | WebP | JPEG 2000 | AVIF | JPEG XL |", lines)
        self.assertIn("| held out, larger (300 × 200 to 600 × 400) | 2 | -20.0 | +12.0 (1 of 2) | +1.0 | +30.0 | — |", lines)
        self.assertIn("| training, the samples (256 × 256) | 1 | — | — | — | — | — |", lines)
        # Below JPEG from 0.125 to 1 bpp: b at both budgets; a only at 1.5, outside.
        self.assertIn("- held out, larger: b.png: 0.125 no file, 0.25 -0.50", lines)
        self.assertFalse(any(line.startswith("- ") and "a.png" in line for line in lines))

    def test_summary_without_bd_rate_lines_says_so(self):
        images, bd = rd_sets.parse(WITHOUT_BD)
        text = rd_sets.summary([("training-256", images, bd)])
        self.assertIn("BD-rate: this build's rd prints none.", text)
        self.assertIn("- none", text)


if __name__ == "__main__":
    unittest.main()
