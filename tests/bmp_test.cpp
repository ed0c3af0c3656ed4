// Reading BMP files into an image buffer, and writing coding images back out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/BmpWrite.h"
#include "image/Dib.h"
#include "image/ImageLoad.h"
#include "platform/File.h"
#include "platform/Gdi.h"
#include "support/ModelState.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using test::ExpectEmpty;

// Builds BMP bytes field by field, so that a test can break any one of them.
struct BmpBuilder {
    // The defaults describe a complete 256 x 256 gray image, so a test states only what it
    // changes. The fields are independent: changing one header value does not adjust the table,
    // the pixel count or any other field, which is how contradictory files are made.
    WORD type = kBmpSignature;
    DWORD headerSize = 40;
    LONG width = 256;
    LONG height = 256;
    WORD bitCount = 8;
    DWORD sizeImage = 256 * 256;
    DWORD clrUsed = 0;
    // Separate from clrUsed, so a header can announce a different number of colours from the
    // number stored. This count also moves NaturalOffBits.
    int tableEntries = 256;           // colour-table entries actually written
    // RGBQUAD is ordered blue, green, red, reserved. The default gives equal parts, a gray ramp,
    // so a test about channel order has to replace it.
    std::function<RGBQUAD(int)> colour = [](int i) { return RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0}; };
    std::vector<BYTE> gap;            // bytes between the colour table and the pixels
    // For column c of stored row r this comes to 7 * c + r modulo 256. Without the i / 256 term
    // all 256-byte rows would be identical, and a load that mixed up the rows would go unnoticed.
    std::function<BYTE(std::size_t)> pixel = [](std::size_t i) { return BYTE(i * 7 + i / 256); };
    std::size_t pixelBytes = 256 * 256;
    DWORD compression = BI_RGB;
    std::optional<std::vector<BYTE>> raw;  // the pixel data as written, instead of `pixel`
    // A flag rather than a special value of offBits, because 0 is itself an offset that a test
    // writes on purpose.
    bool offBitsGiven = false;
    DWORD offBits = 0;

    BmpBuilder& OffBits(DWORD v)
    {
        offBitsGiven = true;
        offBits = v;
        return *this;
    }

    // The offset that fits what Bytes really writes: 14 + 40 + 4 * 256 = 1078 by default, or 118
    // with 16 table entries. The 40 is fixed because Bytes writes a 40-byte header whatever
    // headerSize claims.
    DWORD NaturalOffBits() const { return 14 + 40 + 4 * tableEntries + DWORD(gap.size()); }

    // Writes file header, info header, colour table, gap and pixels in that order, without
    // checking that they agree. Both header records are copied as they lie in memory, so the fixed
    // offsets 14, 54 and 1078 used by the tests depend on this order and on the packed 14-byte
    // file header.
    std::vector<BYTE> Bytes() const
    {
        std::vector<BYTE> out;
        auto put = [&](const void* p, std::size_t n) {
            out.insert(out.end(), static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n);
        };
        BITMAPFILEHEADER fh{};
        fh.bfType = type;
        fh.bfOffBits = offBitsGiven ? offBits : NaturalOffBits();
        // Uses the natural offset even when another was given, so that bfSize stays the true
        // length of the file: 1078 + 65536 = 66614 by default.
        fh.bfSize = NaturalOffBits() + DWORD(raw ? raw->size() : pixelBytes);
        put(&fh, sizeof fh);
        BITMAPINFOHEADER ih{};
        ih.biSize = headerSize;
        ih.biWidth = width;
        ih.biHeight = height;
        ih.biPlanes = 1;
        ih.biBitCount = bitCount;
        ih.biCompression = compression;
        ih.biSizeImage = sizeImage;
        ih.biXPelsPerMeter = 2835;
        ih.biYPelsPerMeter = 2835;
        ih.biClrUsed = clrUsed;
        ih.biClrImportant = 0;
        put(&ih, sizeof ih);
        for (int i = 0; i < tableEntries; ++i) {
            RGBQUAD q = colour(i);
            put(&q, 4);
        }
        put(gap.data(), gap.size());
        if (raw)
            put(raw->data(), raw->size());
        else
            for (std::size_t i = 0; i < pixelBytes; ++i)
                out.push_back(pixel(i));
        return out;
    }
};

// Starts from a new default builder on each call, so changes do not carry over between cases. The
// bytes are built after `change` has returned, so anything a stored callback needs must outlive
// that call or be captured by value.
std::vector<BYTE> With(const std::function<void(BmpBuilder&)>& change)
{
    BmpBuilder b;
    change(b);
    return b.Bytes();
}

// Takes a copy and leaves the headers as they were, so they go on describing the uncut file. An n
// beyond the current size would append zeros instead of cutting.
std::vector<BYTE> Cut(std::vector<BYTE> bytes, std::size_t n)
{
    bytes.resize(n);
    return bytes;
}

// A run-length file of `width` x `height` pixels whose pixel data is `data`; biSizeImage
// states its size unless `sizeImage` is given.
std::vector<BYTE> Rle(DWORD compression, LONG width, LONG height, std::vector<BYTE> data, long sizeImage = -1)
{
    // Capturing by reference works here because With runs the lambda before Rle returns.
    return With([&](BmpBuilder& b) {
        b.compression = compression;
        b.bitCount = compression == 1 ? 8 : 4;
        b.tableEntries = compression == 1 ? 256 : 16;
        b.width = width;
        b.height = height;
        // The size must be taken before the next statement moves `data` away. Only a negative
        // argument means "use the real size"; 0 is written as it is and gives a file that does not
        // state its compressed size.
        b.sizeImage = sizeImage < 0 ? DWORD(data.size()) : DWORD(sizeImage);
        b.raw = std::move(data);
    });
}

// A file that fails to read once `limit` bytes have been handed out.
class BrokenFile : public CMemFile {
public:
    BrokenFile(std::vector<BYTE> data, std::size_t limit) : CMemFile(std::move(data)), m_nLeft(limit) {}
    // A request that exceeds the remaining allowance throws before any byte is copied, so there is
    // no partial read. With a limit of 14, a first read of 14 bytes succeeds and the next
    // non-empty one fails.
    UINT Read(void* buffer, UINT count) override
    {
        if (count > m_nLeft)
            throw CFileException(CFileException::genericIO, "broken", 5);
        m_nLeft -= count;
        return CMemFile::Read(buffer, count);
    }

private:
    std::size_t m_nLeft;
};

// A buffer as the attractor window holds it: pixels in a DIB section, gray-ramp palette.
void MakeSectionBuffer(CDib& d)
{
    // The fields below are overwritten directly, so whatever the buffer owned has to be let go
    // first.
    d.Release();
    // A temporary supplies a ready info block for 256 x 256 at 8 bits. Swapping hands that block
    // and its bookkeeping to `d` and leaves the temporary with the released values, so the two
    // never both own the block.
    CDib fresh(256, 256, 8);
    std::swap(d.m_pInfo, fresh.m_pInfo);
    std::swap(d.m_nInfoAlloc, fresh.m_nInfoAlloc);
    std::swap(d.m_nInfoBytes, fresh.m_nInfoBytes);
    d.m_nImageBytes = fresh.m_nImageBytes;
    d.m_nColors = fresh.m_nColors;
    // The colour table is no allocation of its own but a pointer into the info block, just behind
    // the 40-byte header. It is worked out again from the block that `d` now holds.
    d.m_pColorTable = reinterpret_cast<RGBQUAD*>(reinterpret_cast<BYTE*>(d.m_pInfo) + 40);
    // This pointer still led into the block that has moved to `d`; clearing it keeps the temporary
    // from referring to memory it no longer owns.
    fresh.m_pColorTable = nullptr;
    // The section allocates the pixels itself and stores their address in m_pBits. They belong to
    // the bitmap handle and go away with it, unlike pixels on the heap.
    d.m_hBitmap = CreateDIBSection(nullptr, d.m_pInfo, DIB_RGB_COLORS, reinterpret_cast<void**>(&d.m_pBits));
    // A fatal assertion in a helper returns from the helper, not from the test that called it.
    ASSERT_NE(d.m_hBitmap, nullptr);
    // With the palette in place the buffer accounts for two display objects, the section and the
    // palette, which is the number the replacement test expects.
    d.MakeGrayRamp();
}

// Gives each test an empty image, a recorder for message boxes and a count of display objects from
// before the test. A test can therefore check the pixels, the silence and the ownership of handles
// together.
class BmpLoad : public ::testing::Test {
protected:
    void SetUp() override { m_nLive = LiveGdiObjectCount(); }
    void TearDown() override
    {
        // Must come before the count: `dib` is a member and is destroyed only after TearDown, so a
        // palette it still held would be reported as leaked.
        dib.Release();
        EXPECT_EQ(LiveGdiObjectCount(), m_nLive) << "display objects leaked";
    }
    // Counts relative to SetUp, so objects that existed before the test do not matter. A loaded
    // 8-bit image is expected to give 1, for its palette.
    long Created() const { return LiveGdiObjectCount() - m_nLive; }

    BOOL Load(const std::vector<BYTE>& bytes)
    {
        // A new memory file for each call lets a test load the same bytes repeatedly, while `dib`
        // keeps its previous contents and so exercises replacement as well.
        CMemFile file(bytes);
        return dib.TryLoadBmp(file, &reason) ? TRUE : FALSE;
    }

    CDib dib;
    std::string reason;
    test::MessageRecorder messages;

private:
    long m_nLive = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------
// Files that load

TEST_F(BmpLoad, FullEightBitImageWithOrWithoutSizeImage)
{
    // Uncompressed files may state 0 for biSizeImage, and the size then follows from the rows: 256
    // * 256 = 65536. The second pass loads over the first image, so the count of one display
    // object below also shows that the first palette was released.
    for (DWORD sizeImage : {DWORD(256 * 256), DWORD(0)}) {
        SCOPED_TRACE(sizeImage);
        BmpBuilder b;
        b.sizeImage = sizeImage;
        const auto bytes = b.Bytes();
        ASSERT_EQ(Load(bytes), TRUE);
        EXPECT_TRUE(messages.messages().empty());
        EXPECT_EQ(dib.m_nInfoBytes, 40u + 4 * 256);
        EXPECT_EQ(dib.m_nColors, 256);
        EXPECT_EQ(dib.m_nImageBytes, 256u * 256);
        EXPECT_EQ(dib.m_nInfoAlloc, 1);
        EXPECT_EQ(dib.m_nBitsAlloc, 1);
        EXPECT_EQ(dib.m_hBitmap, nullptr);
        EXPECT_EQ(dib.Size(), CSize(256, 256));
        EXPECT_EQ(reinterpret_cast<BYTE*>(dib.m_pColorTable), reinterpret_cast<BYTE*>(dib.m_pInfo) + 40);
        ASSERT_NE(dib.m_hPalette, nullptr);
        EXPECT_EQ(dib.m_hPalette->entries.size(), 256u);
        EXPECT_EQ(Created(), 1);
        EXPECT_TRUE(dib.IsCodingImage());
        // The pixels begin at 14 + 40 + 1024 = 1078, and the info block is the 1064 bytes between
        // the file header and that point.
        EXPECT_EQ(std::memcmp(dib.m_pBits, bytes.data() + 1078, 256 * 256), 0);
        EXPECT_EQ(std::memcmp(dib.m_pInfo, bytes.data() + 14, 1064), 0);
        // The first stored row is the bottom of the picture.
        EXPECT_EQ(dib.PixelAt(3, 255), bytes[1078 + 3]);
        // Column 3 holds 21 in the first stored row and 20 in the last (21 + 255, modulo 256), so
        // a picture loaded upside down would fail here.
        EXPECT_EQ(dib.PixelAt(3, 0), bytes[1078 + 255 * 256 + 3]);
    }
}

TEST_F(BmpLoad, PaletteComesFromTheFilesColourTable)
{
    BmpBuilder b;
    // Entry 5 has three different parts, and the other entries have only red. A palette entry
    // starts with red where RGBQUAD starts with blue, so copying the table without reordering
    // would swap 10 and 30.
    b.colour = [](int i) { return i == 5 ? RGBQUAD{30, 20, 10, 0} : RGBQUAD{0, 0, BYTE(i), 0}; };
    ASSERT_EQ(Load(b.Bytes()), TRUE);
    const PALETTEENTRY& e = dib.m_hPalette->entries[5];
    EXPECT_EQ(e.peRed, 10);
    EXPECT_EQ(e.peGreen, 20);
    EXPECT_EQ(e.peBlue, 30);
    EXPECT_EQ(e.peFlags, 0);
    EXPECT_EQ(dib.m_hPalette->entries[9].peRed, 9);
    EXPECT_EQ(dib.m_hPalette->entries[9].peBlue, 0);
}

TEST_F(BmpLoad, ClrUsedSixteenGivesSixteenColours)
{
    BmpBuilder b;
    // Header and table have to shrink together here: 16 entries take 64 bytes and the pixels start
    // at 118.
    b.clrUsed = 16;
    b.tableEntries = 16;
    ASSERT_EQ(Load(b.Bytes()), TRUE);
    EXPECT_EQ(dib.m_nColors, 16);
    EXPECT_EQ(dib.m_nInfoBytes, 40u + 64);
    ASSERT_NE(dib.m_hPalette, nullptr);
    EXPECT_EQ(dib.m_hPalette->entries.size(), 16u);
    // Byte 100 is 700 modulo 256 = 188, far above the 16 colours. The load is expected to keep
    // such an index unchanged rather than refuse or clip it.
    EXPECT_EQ(dib.m_pBits[100], BYTE(100 * 7));
}

TEST_F(BmpLoad, TwentyFourBitFileLoadsWithoutColoursOrPalette)
{
    BmpBuilder b;
    // Four pixels of 3 bytes make 12 bytes per row, already a multiple of 4, so two rows need 24
    // bytes with no padding. Without a table the pixels start at 54.
    b.width = 4;
    b.height = 2;
    b.bitCount = 24;
    b.sizeImage = 0;
    b.tableEntries = 0;
    b.pixelBytes = 24;
    ASSERT_EQ(Load(b.Bytes()), TRUE);
    EXPECT_TRUE(messages.messages().empty());
    EXPECT_EQ(dib.m_nColors, 0);
    EXPECT_EQ(dib.m_hPalette, nullptr);
    EXPECT_EQ(dib.m_nImageBytes, 24u);
    EXPECT_EQ(Created(), 0);
    EXPECT_FALSE(dib.IsCodingImage());
}

TEST_F(BmpLoad, BytesBeforeThePixelsJoinTheInfoBlock)
{
    BmpBuilder b;
    // The pixel offset decides where the info block ends, not the size of the table. The block
    // grows to 40 + 1024 + 20 = 1084 bytes, the filler occupies 1064 to 1083, and the pixels start
    // at 14 + 1084 = 1098.
    b.gap.assign(20, 0xEE);
    const auto bytes = b.Bytes();
    ASSERT_EQ(Load(bytes), TRUE);
    EXPECT_EQ(dib.m_nInfoBytes, 40u + 1024 + 20);
    const BYTE* info = reinterpret_cast<const BYTE*>(dib.m_pInfo);
    EXPECT_EQ(info[1064], 0xEE);
    EXPECT_EQ(info[1083], 0xEE);
    EXPECT_EQ(std::memcmp(dib.m_pBits, bytes.data() + 1098, 256 * 256), 0);
}

// ---------------------------------------------------------------------------------
// Layouts that load into the ordinary one: top-down rows, RLE8 and RLE4

namespace {

// The ordinary file that a top-down or compressed file must load as: its pixels
// given by `index(x, row)` with rows bottom-up, at 8 or 4 bits.
std::vector<BYTE> Uncompressed(int width, int height, int bits, const std::function<int(int, int)>& index)
{
    // Rows are padded to a multiple of 4 bytes: 13 pixels at 8 bits take 16 bytes, and 37 pixels
    // at 4 bits take 20.
    const int stride = (width * bits + 31) / 32 * 4;
    return With([&](BmpBuilder& b) {
        b.width = width;
        b.height = height;
        b.bitCount = WORD(bits);
        b.tableEntries = 1 << bits;
        b.sizeImage = DWORD(stride * height);
        b.pixelBytes = std::size_t(stride) * height;
        // The builder calls this after the enclosing lambda has ended, so it keeps copies of what
        // it needs. It turns a byte position into a row and a place within that row, and yields 0
        // for padding.
        b.pixel = [=](std::size_t i) {
            const int row = int(i / stride);
            const int at = int(i % stride);
            if (bits == 8)
                return BYTE(at < width ? index(at, row) : 0);
            // At 4 bits a byte holds two pixels, the left one in the high half. With width 37,
            // byte 18 holds pixel 36 and an empty low half, and byte 19 is padding.
            const int x = 2 * at;
            return BYTE((x < width ? index(x, row) << 4 : 0) | (x + 1 < width ? index(x + 1, row) : 0));
        };
    });
}

// Encodes rows (bottom-up, `width` indices each) in the run-length format at `bits` 8
// or 4, as an encoder would: runs of a repeated index, absolute runs for the rest,
// a delta over a long stretch of index 0 inside a row, an end of line before a row's
// trailing zeros and an end of bitmap at the end.
std::vector<BYTE> EncodeRle(int width, int height, int bits, const std::function<int(int, int)>& index)
{
    std::vector<BYTE> out;
    // Makes one data byte: a single index at 8 bits, where the second argument is ignored, or two
    // indices at 4 bits with the first in the high half.
    auto pack = [&](int a, int b) { return BYTE(bits == 8 ? a : a << 4 | b); };
    for (int row = 0; row < height; ++row) {
        std::vector<int> r(width);
        for (int x = 0; x < width; ++x)
            r[x] = index(x, row);
        // `end` excludes the trailing zeros, which the decoder has to supply itself. A row of
        // nothing but zeros gives end = 0 and writes no pixel data at all.
        int end = width;
        while (end > 0 && r[end - 1] == 0)
            --end;
        int x = 0;
        while (x < end) {
            // The count is stored in one byte, so a run stops at 255 and a longer one continues as
            // another run.
            int run = 1;
            while (x + run < end && run < 255 && r[x + run] == r[x])
                ++run;
            // Eight zeros become 0, 2, 8, 0: a move eight to the right and no rows up. Nothing is
            // written for the skipped pixels, so the comparison holds only if the decoder leaves
            // them at index 0.
            if (r[x] == 0 && run >= 8) {
                out.insert(out.end(), {0, 2, BYTE(run), 0});
                x += run;
                continue;
            }
            if (run >= 3) {
                out.insert(out.end(), {BYTE(run), pack(r[x], r[x])});
                x += run;
                continue;
            }
            // Collects indices until three equal ones begin, the row ends or 255 are reached. Runs
            // of three or more were handled above, so n is at least 1 here and the outer loop
            // always advances.
            int n = 0;
            while (x + n < end && n < 255 &&
                   !(x + n + 2 < end && r[x + n] == r[x + n + 1] && r[x + n] == r[x + n + 2]))
                ++n;
            // Absolute runs of one or two cannot be written, because 0, 1 ends the bitmap and 0, 2
            // is a delta. At 8 bits such leftovers become runs of length 1; at 4 bits a single run
            // can alternate two indices.
            if (n < 3) {
                if (bits == 8)
                    for (int i = 0; i < n; ++i)
                        out.insert(out.end(), {1, BYTE(r[x + i])});
                else
                    out.insert(out.end(), {BYTE(n), pack(r[x], n == 2 ? r[x + 1] : 0)});
            } else {
                out.insert(out.end(), {0, BYTE(n)});
                std::size_t bytes = 0;
                for (int i = 0; i < n; i += bits == 8 ? 1 : 2, ++bytes)
                    out.push_back(pack(r[x + i], i + 1 < n ? r[x + i + 1] : 0));
                // Absolute data is padded to an even number of bytes, not of pixels. Three indices
                // take 3 bytes plus a filler at 8 bits, but exactly 2 bytes at 4 bits.
                if (bytes % 2)
                    out.push_back(0);
            }
            x += n;
        }
        // The last row gets no end of line, since the end of bitmap that follows closes it too.
        if (row + 1 < height)
            out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 1});
    return out;
}

}  // namespace

TEST_F(BmpLoad, RunLengthFilesLoadAsTheirUncompressedForm)
{
    const std::vector<BYTE> camera = test::ReadFileBytes(test::SampleFile("camera.bmp"));
    const struct {
        const char* name;
        int width, height, bits;
        std::function<int(int, int)> index;
    } cases[] = {
        {"camera at 8 bits", 256, 256, 8, [&](int x, int row) { return camera[1078 + row * 256 + x]; }},
        // Odd widths: padded rows, and at 4 bits a row that ends inside a byte.
        {"runs, zeros and noise at 8 bits", 13, 7, 8,
         [](int x, int row) { return row == 3 ? 0 : x < 4 ? 200 : x < 12 && row % 2 ? 0 : (x * 37 + row * 11) & 0xFF; }},
        {"runs, zeros and noise at 4 bits", 37, 9, 4,
         [](int x, int row) { return row == 2 ? 0 : x < 5 ? 9 : x < 17 && row % 2 ? 0 : (x * 7 + row * 3) & 0xF; }},
        {"one pixel at 4 bits", 1, 1, 4, [](int, int) { return 11; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DWORD compression = c.bits == 8 ? 1 : 2;
        const std::vector<BYTE> plain = Uncompressed(c.width, c.height, c.bits, c.index);
        // The uncompressed form is loaded first as the reference. Its info block and pixels must
        // be copied out, because the next load replaces what `dib` points to.
        ASSERT_EQ(Load(plain), TRUE) << reason;
        const std::vector<BYTE> info(reinterpret_cast<BYTE*>(dib.m_pInfo),
                                     reinterpret_cast<BYTE*>(dib.m_pInfo) + dib.m_nInfoBytes);
        const std::vector<BYTE> pixels(dib.m_pBits, dib.m_pBits + dib.m_nImageBytes);

        ASSERT_EQ(Load(Rle(compression, c.width, c.height, EncodeRle(c.width, c.height, c.bits, c.index))), TRUE)
            << reason;
        EXPECT_EQ(dib.m_pInfo->biCompression, BI_RGB);
        // The compressed file states the size of its run-length data, so the loader has to store
        // the decoded size instead. Otherwise the info blocks compared next would differ.
        EXPECT_EQ(dib.m_pInfo->biSizeImage, pixels.size());
        EXPECT_EQ(std::vector<BYTE>(reinterpret_cast<BYTE*>(dib.m_pInfo),
                                    reinterpret_cast<BYTE*>(dib.m_pInfo) + dib.m_nInfoBytes),
                  info);
        ASSERT_EQ(dib.m_nImageBytes, pixels.size());
        EXPECT_EQ(std::vector<BYTE>(dib.m_pBits, dib.m_pBits + dib.m_nImageBytes), pixels);
        // Of these cases only the camera is 256 wide, so the width stands in for the expected
        // answer.
        EXPECT_EQ(dib.IsCodingImage(), c.width == 256) << "a compressed camera is coded as the plain one";
    }
    EXPECT_TRUE(messages.messages().empty());
}

TEST_F(BmpLoad, RunLengthEscapesMeanWhatThePublishedFormatSays)
{
    // The format's own examples: runs, an absolute run, a delta (right and one row up
    // the picture), an end of line, the end of the bitmap; skipped pixels are index 0.
    const struct {
        DWORD compression;
        // In the first case the runs and the absolute run, with its filler byte, fill columns 0 to
        // 12 of the bottom row. The delta 5, 1 moves to column 18 of the next row, where two
        // pixels of 0x78 reach the width of 20. After the end of line, nine pixels of 0x1E start
        // the third row.
        std::vector<BYTE> data;
        // Also fixes the width and height of the case, so all rows of a case must be equally long.
        // In the 4-bit case, 3, 4 expands to 0, 4, 0, because a run alternates the high and low
        // halves of its byte, starting with the high one.
        std::vector<std::vector<int>> rows;  // bottom-up
    } cases[] = {
        {1,
         {3, 4, 5, 6, 0, 3, 0x45, 0x56, 0x67, 0, 2, 0x78, 0, 2, 5, 1, 2, 0x78, 0, 0, 9, 0x1E, 0, 1},
         {{4, 4, 4, 6, 6, 6, 6, 6, 0x45, 0x56, 0x67, 0x78, 0x78, 0, 0, 0, 0, 0, 0, 0},
          {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x78, 0x78},
          {0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
        {2,
         {3, 4, 5, 6, 0, 6, 0x45, 0x56, 0x67, 0, 4, 0x78, 0, 2, 5, 1, 4, 0x78, 0, 0, 9, 0x1E, 0, 1},
         {{0, 4, 0, 0, 6, 0, 6, 0, 4, 5, 5, 6, 6, 7, 7, 8, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0},
          {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 8, 7, 8},
          {1, 0xE, 1, 0xE, 1, 0xE, 1, 0xE, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
        // Every row ended without an end mark; bytes after the end mark are not read.
        {1, {2, 5, 0, 0, 2, 6, 0, 0}, {{5, 5}, {6, 6}}},
        {1, {2, 5, 0, 1, 0xEE, 0xEE}, {{5, 5}, {0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compression);
        const int width = int(c.rows[0].size());
        const int height = int(c.rows.size());
        const int bits = c.compression == 1 ? 8 : 4;
        auto index = [&](int x, int row) { return c.rows[row][x]; };
        // The expected rows pass through the loader as an ordinary file, so padding and packing
        // are compared in the stored form and not just the visible indices.
        ASSERT_EQ(Load(Uncompressed(width, height, bits, index)), TRUE) << reason;
        const std::vector<BYTE> pixels(dib.m_pBits, dib.m_pBits + dib.m_nImageBytes);
        ASSERT_EQ(Load(Rle(c.compression, width, height, c.data)), TRUE) << reason;
        EXPECT_EQ(std::vector<BYTE>(dib.m_pBits, dib.m_pBits + dib.m_nImageBytes), pixels);
    }
    // A stated size beyond the end of the file does not matter once the data is complete.
    ASSERT_EQ(Load(Rle(1, 2, 1, {2, 5, 0, 1}, 100)), TRUE) << reason;
    EXPECT_EQ(dib.m_pBits[1], 5);
}

TEST_F(BmpLoad, TopDownFileLoadsAsItsBottomUpForm)
{
    const struct {
        const char* name;
        LONG width, height;
        WORD bits;
        DWORD sizeImage;
    } cases[] = {
        {"coding image", 256, 256, 8, 65536},
        {"no biSizeImage", 256, 256, 8, 0},
        {"padded true-colour rows", 3, 5, 24, 0},
        {"one row", 7, 1, 8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives 12 bytes for 3 true-colour pixels and 8 bytes for 7 pixels at 8 bits, so both
        // small cases have padding in their rows.
        const std::size_t stride = (std::size_t(c.width) * c.bits + 31) / 32 * 4;
        auto build = [&](bool topDown) {
            return With([&](BmpBuilder& b) {
                b.width = c.width;
                // A negative height is how a BMP says that its first stored row is the top one.
                b.height = topDown ? -c.height : c.height;
                b.bitCount = c.bits;
                b.sizeImage = c.sizeImage;
                b.tableEntries = c.bits == 8 ? 256 : 0;
                b.pixelBytes = stride * c.height;
                // The same picture: a stored row counts from the top in a top-down file.
                b.pixel = [=](std::size_t i) {
                    const std::size_t row = i / stride;
                    // With 5 rows, stored row 0 is picture row 0 in the top-down file and picture
                    // row 4 in the other. The value below also covers the padding bytes, so the
                    // loader must move whole stored rows for the buffers to match.
                    const std::size_t fromTop = topDown ? row : c.height - 1 - row;
                    return BYTE(fromTop * 31 + (i % stride) * 7);
                };
            });
        };
        ASSERT_EQ(Load(build(false)), TRUE) << reason;
        const std::vector<BYTE> info(reinterpret_cast<BYTE*>(dib.m_pInfo),
                                     reinterpret_cast<BYTE*>(dib.m_pInfo) + dib.m_nInfoBytes);
        const std::vector<BYTE> pixels(dib.m_pBits, dib.m_pBits + dib.m_nImageBytes);
        const bool coding = dib.IsCodingImage();
        ASSERT_EQ(Load(build(true)), TRUE) << reason;
        // The loader has to make the height positive as well as reverse the rows; doing just one
        // of the two would turn the picture over.
        EXPECT_EQ(dib.m_pInfo->biHeight, c.height);
        EXPECT_EQ(std::vector<BYTE>(reinterpret_cast<BYTE*>(dib.m_pInfo),
                                    reinterpret_cast<BYTE*>(dib.m_pInfo) + dib.m_nInfoBytes),
                  info);
        EXPECT_EQ(std::vector<BYTE>(dib.m_pBits, dib.m_pBits + dib.m_nImageBytes), pixels);
        EXPECT_EQ(dib.IsCodingImage(), coding);
    }
}

TEST_F(BmpLoad, PixelBlockOfExactlyTheLimitIsAccepted)
{
    // The rows need 65536 bytes; the rest of what biSizeImage announces is no pixels,
    // and the file need not hold it.
    BmpBuilder b;
    b.sizeImage = kMaxPixelBytes;
    const auto bytes = b.Bytes();
    ASSERT_EQ(Load(bytes), TRUE) << reason;
    // The buffer takes the announced size, not the 65536 bytes that the rows need. The final byte
    // is expected to be 0, since the file holds nothing for it.
    EXPECT_EQ(dib.m_nImageBytes, kMaxPixelBytes);
    EXPECT_EQ(std::memcmp(dib.m_pBits, bytes.data() + 1078, 65536), 0);
    EXPECT_EQ(dib.m_pBits[kMaxPixelBytes - 1], 0);
    EXPECT_TRUE(dib.IsCodingImage()) << "more pixel bytes than needed still make a coding image";
}

TEST_F(BmpLoad, LoadingReplacesASectionBufferAndItsPalette)
{
    MakeSectionBuffer(dib);
    // One section and one palette. Both must be gone after the load, which adds a palette of its
    // own and no section.
    ASSERT_EQ(Created(), 2);
    ASSERT_EQ(Load(BmpBuilder().Bytes()), TRUE);
    EXPECT_EQ(dib.m_hBitmap, nullptr);
    EXPECT_EQ(dib.m_nBitsAlloc, 1) << "the new image lives on the heap";
    EXPECT_EQ(Created(), 1) << "only the new palette remains";
    // The second load replaces a heap image instead of a section, and the count must stay at one.
    ASSERT_EQ(Load(BmpBuilder().Bytes()), TRUE);
    EXPECT_EQ(Created(), 1);
}

// ---------------------------------------------------------------------------------
// Files that are refused

namespace {

struct Refusal {
    const char* name;
    // A function rather than finished bytes, so the parameter list does not hold dozens of 64 KiB
    // files and each is built when its case runs.
    std::function<std::vector<BYTE>()> bytes;
    // Null means that any non-empty reason will do. Where text is given it is compared in full, so
    // rewording a message in the loader means changing these cases too.
    const char* reason = nullptr;  // the whole reason, where the case is about its words
};

// Adds the parameter to the loading fixture, so its leak check at the end of a test applies to
// each refused file as well.
class BmpRefusal : public BmpLoad, public ::testing::WithParamInterface<Refusal> {};

TEST_P(BmpRefusal, GivesTheReasonAndLeavesTheBufferEmpty)
{
    // Whatever the buffer held before is gone too, palettes and sections included.
    MakeSectionBuffer(dib);
    // The buffer is already full at this point, so an early refusal that returns without clearing
    // it would fail the checks for emptiness and for display objects.
    const auto bytes = GetParam().bytes();
    EXPECT_EQ(Load(bytes), FALSE);
    EXPECT_TRUE(messages.messages().empty()) << "the caller reports the failure";
    EXPECT_FALSE(reason.empty());
    if (GetParam().reason) {
        EXPECT_EQ(reason, GetParam().reason);
    }
    ExpectEmpty(dib);
    EXPECT_EQ(Created(), 0);
}

}  // namespace

// Several cases sit one step beyond a limit. An offset of 1074 leaves the table 4 bytes short, and
// 66615 is one past the 66614 bytes of the file. A clrUsed of 0x40000001 times 4 wraps to 4 in 32
// bits and would seem to fit. Among the run-length cases, two end-of-line marks in a two-row image
// are accepted elsewhere; it is the run after them that is refused. A stated size of 0 lets the
// decoder itself meet the end of the data, while a stated 8 with 3 bytes present reports 5
// missing.
INSTANTIATE_TEST_SUITE_P(
    Files, BmpRefusal,
    ::testing::Values(
        Refusal{"Empty", [] { return std::vector<BYTE>{}; }},
        Refusal{"ThirteenBytes", [] { return Cut(BmpBuilder().Bytes(), 13); }},
        Refusal{"SignatureBA", [] { return With([](BmpBuilder& b) { b.type = 'B' | ('A' << 8); }); }},
        Refusal{"CoreHeader12", [] { return With([](BmpBuilder& b) { b.headerSize = 12; }); }},
        Refusal{"V5Header124", [] { return With([](BmpBuilder& b) { b.headerSize = 124; }); }},
        Refusal{"OffBitsZero", [] { return With([](BmpBuilder& b) { b.OffBits(0); }); }},
        Refusal{"OffBitsInsideFileHeader", [] { return With([](BmpBuilder& b) { b.OffBits(10); }); }},
        Refusal{"InfoBlockShorterThanHeader", [] { return With([](BmpBuilder& b) { b.OffBits(14 + 39); }); }},
        Refusal{"TableOneEntryShort", [] { return With([](BmpBuilder& b) { b.OffBits(14 + 40 + 4 * 255); }); }},
        Refusal{"ClrUsedBeyondTable", [] { return With([](BmpBuilder& b) { b.clrUsed = 257; }); }},
        Refusal{"ClrUsedWrapsWhenTimesFour", [] { return With([](BmpBuilder& b) { b.clrUsed = 0x40000001; }); }},
        Refusal{"ClrUsedAllOnes", [] { return With([](BmpBuilder& b) { b.clrUsed = 0xFFFFFFFF; }); }},
        Refusal{"OffBitsPastEnd", [] { return With([](BmpBuilder& b) { b.OffBits(1078 + 256 * 256 + 1); }); }},
        Refusal{"OffBitsHuge", [] { return With([](BmpBuilder& b) { b.OffBits(0xFFFFFFF0); }); }},
        Refusal{"CutInsideInfoBlock", [] { return Cut(BmpBuilder().Bytes(), 14 + 40 + 100); }},
        Refusal{"WidthZero", [] { return With([](BmpBuilder& b) { b.width = 0; }); }},
        Refusal{"HeightZero", [] { return With([](BmpBuilder& b) { b.height = 0; }); }},
        Refusal{"WidthNegative", [] { return With([](BmpBuilder& b) { b.width = -256; }); }},
        // Cut inside the pixels, wherever that is: nothing of the image is made up.
        Refusal{"CutAtThePixelOffset", [] { return Cut(BmpBuilder().Bytes(), 1078); },
                "the file ends 65536 bytes before the end of its pixel data"},
        Refusal{"CutInsideThePixels", [] { return Cut(BmpBuilder().Bytes(), 1078 + 1000); },
                "the file ends 64536 bytes before the end of its pixel data"},
        Refusal{"CutOneByteShort", [] { return Cut(BmpBuilder().Bytes(), 1078 + 65535); },
                "the file ends 1 byte before the end of its pixel data"},
        Refusal{"CutWithoutSizeImage",
                [] { return Cut(With([](BmpBuilder& b) { b.sizeImage = 0; }), 1078 + 65000); },
                "the file ends 536 bytes before the end of its pixel data"},
        Refusal{"CutInsideTrueColourRowPadding",
                [] {
                    return With([](BmpBuilder& b) {
                        b.width = 3, b.height = 2, b.bitCount = 24, b.sizeImage = 0, b.tableEntries = 0;
                        // Two rows need 24 bytes, so the missing byte is padding and no colour
                        // value is lost; the file is still refused.
                        b.pixelBytes = 23;  // rows of 9 bytes padded to 12
                    });
                },
                "the file ends 1 byte before the end of its pixel data"},
        Refusal{"CutTopDown", [] { return Cut(With([](BmpBuilder& b) { b.height = -256; }), 1078 + 256); },
                "the file ends 65280 bytes before the end of its pixel data"},
        Refusal{"TopDownHeightMinimum",
                [] {
                    return With([](BmpBuilder& b) {
                        // The lowest 32-bit value, written as a subtraction because its positive
                        // counterpart does not fit the type. For the same reason the height cannot
                        // simply be negated to get the number of rows.
                        b.height = -0x7FFFFFFF - 1;
                        b.sizeImage = 0;
                    });
                },
                "the image is too large"},
        Refusal{"TopDownSizeImageShort",
                [] {
                    return With([](BmpBuilder& b) {
                        b.height = -256;
                        // This covers 16 of the 256 rows. Rows can be turned over only when all of
                        // them are there, so the stated size is refused although the file itself
                        // is complete.
                        b.sizeImage = 4096;
                    });
                },
                "the pixel data of a top-down BMP does not hold all of its rows"},
        // Compressions other than RLE8 and RLE4 are named.
        Refusal{"BitFields",
                [] {
                    return With([](BmpBuilder& b) {
                        // The three table entries stand where the three 4-byte colour masks of
                        // this format belong, and 4 x 4 pixels of 4 bytes give the 64 bytes. The
                        // file is complete, so the compression is what gets it refused.
                        b.bitCount = 32, b.tableEntries = 3, b.width = 4, b.height = 4, b.sizeImage = 0, b.pixelBytes = 64;
                        b.compression = 3;
                    });
                },
                "the pixel data is stored as BI_BITFIELDS (colour masks), which is not supported"},
        Refusal{"Jpeg", [] { return With([](BmpBuilder& b) { b.compression = 4; }); },
                "the pixel data is stored as JPEG, which is not supported"},
        Refusal{"Png", [] { return With([](BmpBuilder& b) { b.compression = 5; }); },
                "the pixel data is stored as PNG, which is not supported"},
        Refusal{"UnknownCompression", [] { return With([](BmpBuilder& b) { b.compression = 0xFFFFFFFF; }); },
                "the pixel data uses an unknown compression (4294967295)"},
        // Run-length data that does not describe the image.
        Refusal{"Rle8OnFourBits", [] { return With([](BmpBuilder& b) { b.compression = 1, b.bitCount = 4; }); },
                "RLE8 compression needs 8 bits per pixel, not 4"},
        Refusal{"Rle4OnEightBits", [] { return With([](BmpBuilder& b) { b.compression = 2; }); },
                "RLE4 compression needs 4 bits per pixel, not 8"},
        Refusal{"Rle8TopDown", [] { return Rle(1, 4, -2, {0, 1}); }, "a compressed BMP cannot store its rows top-down"},
        Refusal{"Rle8RunPastTheRowEnd", [] { return Rle(1, 4, 2, {5, 9, 0, 1}); },
                "the compressed pixel data runs outside the image"},
        Refusal{"Rle8AbsoluteRunPastTheRowEnd", [] { return Rle(1, 4, 2, {1, 1, 0, 4, 1, 2, 3, 4, 0, 1}); },
                "the compressed pixel data runs outside the image"},
        Refusal{"Rle8RunAboveTheLastRow", [] { return Rle(1, 4, 2, {0, 0, 0, 0, 1, 7, 0, 1}); },
                "the compressed pixel data runs outside the image"},
        Refusal{"Rle8DeltaPastTheRowEnd", [] { return Rle(1, 4, 2, {2, 7, 0, 2, 3, 0, 0, 1}); },
                "the compressed pixel data moves outside the image"},
        Refusal{"Rle8DeltaAboveTheLastRow", [] { return Rle(1, 4, 2, {0, 2, 0, 3, 0, 1}); },
                "the compressed pixel data moves outside the image"},
        Refusal{"Rle4RunPastTheRowEnd", [] { return Rle(2, 5, 1, {6, 0x12, 0, 1}); },
                "the compressed pixel data runs outside the image"},
        Refusal{"Rle8EndsWithoutEndMark", [] { return Rle(1, 4, 2, {4, 7, 0, 0, 2, 7}, 0); },
                "the compressed pixel data ends before the end of the image"},
        Refusal{"Rle8EndsInsideAnAbsoluteRun", [] { return Rle(1, 4, 2, {0, 4, 1, 2}, 0); },
                "the compressed pixel data ends before the end of the image"},
        Refusal{"Rle8EndsInsideADelta", [] { return Rle(1, 4, 2, {0, 2, 1}, 0); },
                "the compressed pixel data ends before the end of the image"},
        Refusal{"Rle8CutBeforeItsStatedSize", [] { return Rle(1, 4, 2, {4, 7, 0}, 8); },
                "the file ends 5 bytes before the end of its pixel data"},
        Refusal{"Rle8StatedSizeOverLimit", [] { return Rle(1, 4, 2, {0, 1}, long(kMaxPixelBytes) + 1); },
                "the pixel data is larger than 64 MiB"},
        Refusal{"Rle8DecodedSizeOverLimit", [] { return Rle(1, 8192, 8193, {0, 1}); },
                "the pixel data is larger than 64 MiB"},
        Refusal{"SizeImageOverLimit", [] { return With([](BmpBuilder& b) { b.sizeImage = kMaxPixelBytes + 1; }); }},
        Refusal{"SizeImageAllOnes", [] { return With([](BmpBuilder& b) { b.sizeImage = 0xFFFFFFFF; }); }},
        Refusal{"RowsOverLimit",
                [] {
                    return With([](BmpBuilder& b) {
                        b.sizeImage = 0;
                        b.width = 8192;
                        // 8192 * 8192 is exactly 64 MiB, so this image is one row over. With
                        // biSizeImage at 0 the loader has to find that out from the rows.
                        b.height = 8193;
                    });
                }},
        Refusal{"RowBitsOverflow32",
                [] {
                    return With([](BmpBuilder& b) {
                        b.sizeImage = 0;
                        // At 8 bits per pixel the row has 0x80000000 bits, one more than a signed
                        // 32-bit number can hold. The row itself is 256 MiB and must be refused as
                        // too large, not accepted with a wrapped size.
                        b.width = 0x10000000;
                        b.height = 1;
                    });
                }},
        Refusal{"HugeTrueColour", [] {
                    return With([](BmpBuilder& b) {
                        b.sizeImage = 0;
                        b.bitCount = 32;
                        b.tableEntries = 0;
                        b.width = 0x7FFFFFFF;
                        // Each row takes 2^33 - 4 bytes, and all rows together 2^64 - 2^34 + 4.
                        // That exceeds a signed 64-bit number, so even a 64-bit product needs care
                        // before it is compared with the limit.
                        b.height = 0x7FFFFFFF;
                    });
                }}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(BmpLoad, ReadFailureAnywhereLeavesTheBufferEmpty)
{
    const auto bytes = BmpBuilder().Bytes();
    // Inside the file header, inside the info block, inside the pixels.
    for (std::size_t limit : {std::size_t(0), std::size_t(14), std::size_t(1078)}) {
        SCOPED_TRACE(limit);
        MakeSectionBuffer(dib);
        // Each limit is the end of the previous block, so reads up to there succeed and the next
        // one throws. The exception must be turned into a false result inside TryLoadBmp; if it
        // escaped, the test would fail.
        BrokenFile file(bytes, limit);
        // Without this, the text from the previous pass would satisfy the check for a reason.
        reason.clear();
        EXPECT_FALSE(dib.TryLoadBmp(file, &reason));
        EXPECT_FALSE(reason.empty());
        ExpectEmpty(dib);
        EXPECT_EQ(Created(), 0);
    }
    EXPECT_TRUE(messages.messages().empty());
}

TEST_F(BmpLoad, FileThatFailedToOpenIsAReadError)
{
    test::TempDir dir;
    CFile file;
    // The failed open is the precondition of the test: the load is then given a file object with
    // nothing open behind it.
    ASSERT_FALSE(file.Open((dir / "missing.bmp").string(), CFile::modeRead));
    EXPECT_FALSE(dib.TryLoadBmp(file)) << "works without a reason pointer as well";
    EXPECT_TRUE(messages.messages().empty());
    ExpectEmpty(dib);
}

TEST_F(BmpLoad, BundledSampleIsACodingImageWithAGrayRamp)
{
    const fs::path path = test::SampleFile("camera.bmp");
    const auto bytes = test::ReadFileBytes(path);
    // 14 + 40 + 1024 + 65536 bytes. Other tests index this sample from byte 1078 and depend on
    // that layout.
    ASSERT_EQ(bytes.size(), 66614u);
    CFile file;
    ASSERT_TRUE(file.Open(path.string(), CFile::modeRead));
    ASSERT_TRUE(dib.TryLoadBmp(file, &reason)) << reason;
    EXPECT_TRUE(messages.messages().empty());
    EXPECT_TRUE(dib.IsCodingImage());
    EXPECT_EQ(dib.m_nColors, 256);
    ASSERT_NE(dib.m_hPalette, nullptr);
    // Mismatches are added up and checked once, so a wrong table gives one failure with a count
    // instead of hundreds of messages.
    int bad = 0;
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD& q = dib.m_pColorTable[i];
        bad += q.rgbRed != i || q.rgbGreen != i || q.rgbBlue != i;
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(std::memcmp(dib.m_pBits, bytes.data() + 1078, 65536), 0);
}

// ---------------------------------------------------------------------------------
// Loading by path without a message box

TEST_F(BmpLoad, LoadBmpFileGivesTheReasonInsteadOfAMessage)
{
    test::TempDir dir;
    test::WriteFileBytes(dir / "bad.bmp", With([](BmpBuilder& b) { b.headerSize = 12; }));
    test::WriteFileBytes(dir / "good.bmp", BmpBuilder().Bytes());
    // Three ways to fail: nothing at the path, a folder instead of a file, and a file that opens
    // but has an unsupported header.
    for (const fs::path& p : {dir / "missing.bmp", dir.path(), dir / "bad.bmp"}) {
        SCOPED_TRACE(p.string());
        MakeSectionBuffer(dib);
        reason.clear();
        EXPECT_FALSE(LoadBmpFile(dib, p.string(), &reason));
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(reason.find(p.string()), std::string::npos) << "the reason does not repeat the path";
        ExpectEmpty(dib);
        EXPECT_EQ(Created(), 0);
    }
    EXPECT_TRUE(LoadBmpFile(dib, (dir / "good.bmp").string(), &reason));
    EXPECT_TRUE(dib.IsCodingImage());

    // The buffer still holds the good image from the load above, so this refusal also has to clear
    // a heap image. The bytes are long enough for both headers, but they begin with the wrong
    // signature.
    CMemFile notBmp(std::vector<BYTE>(100, 'x'));
    reason.clear();
    EXPECT_FALSE(dib.TryLoadBmp(notBmp, &reason));
    EXPECT_FALSE(reason.empty());
    ExpectEmpty(dib);
    EXPECT_TRUE(messages.messages().empty());
}

// A load for coding tells a file that is no BMP from a BMP the coder cannot use, and
// keeps the latter; from a path or an open file alike, without a message box.
TEST_F(BmpLoad, LoadCodingImageTellsUnreadableFromUnsuitable)
{
    test::TempDir dir;
    test::WriteFileBytes(dir / "bad.bmp", With([](BmpBuilder& b) { b.headerSize = 12; }));
    // Only the dimensions change; biSizeImage and the stored pixels stay at 65536 bytes. The file
    // is therefore a readable BMP with more data than it needs, and its dimensions are what make
    // it unsuitable.
    test::WriteFileBytes(dir / "small.bmp", With([](BmpBuilder& b) { b.width = b.height = 16; }));
    test::WriteFileBytes(dir / "good.bmp", BmpBuilder().Bytes());
    const struct {
        const char* name;
        CodingImageLoad outcome;
    } cases[] = {
        {"bad.bmp", CodingImageLoad::unreadable},
        {"small.bmp", CodingImageLoad::unsuitable},
        {"good.bmp", CodingImageLoad::loaded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        CFile file;
        ASSERT_TRUE(file.Open(path, CFile::modeRead));
        // The path goes first and the open file second, so the file is read once, from its start.
        // Loading through it twice would need a seek in between.
        for (const bool fromPath : {true, false}) {
            reason.clear();
            EXPECT_EQ(fromPath ? LoadCodingImage(dib, path, &reason) : LoadCodingImage(dib, file, &reason), c.outcome);
            switch (c.outcome) {
            case CodingImageLoad::unreadable:
                ExpectEmpty(dib);
                EXPECT_FALSE(reason.empty());
                break;
            case CodingImageLoad::unsuitable:
                EXPECT_EQ(dib.Size().cx, 16);
                // An unsuitable image stays loaded, so the buffer can be asked for its own
                // explanation, and the reason must be that same text.
                EXPECT_EQ(reason, dib.CodingImageProblem());
                break;
            case CodingImageLoad::loaded:
                EXPECT_TRUE(dib.IsCodingImage());
                EXPECT_TRUE(reason.empty());
                break;
            }
        }
    }
    // Covers a null reason pointer together with a path that cannot be opened.
    EXPECT_EQ(LoadCodingImage(dib, (dir / "missing.bmp").string(), nullptr), CodingImageLoad::unreadable);
    EXPECT_TRUE(messages.messages().empty());
}

// ---------------------------------------------------------------------------------
// Writing

class BmpWrite : public ::testing::Test {
protected:
    // x and y have different weights, so a mirrored or transposed picture gives other values: (1,
    // 0) gives 3 and (0, 1) gives 5. The mask keeps the result in one byte.
    static int Pattern(int x, int y) { return (x * 3 + y * 5 + (x * y >> 4)) & 0xFF; }
};

TEST_F(BmpWrite, EncodedFileHasTheFixedGrayLayout)
{
    CDib image;
    test::MakeImage(image, Pattern);
    // The image's own colour table does not matter: pixel values are gray levels.
    for (int i = 0; i < 256; ++i)
        image.m_pColorTable[i] = RGBQUAD{0, 0, 255, 7};
    // The table was just filled with red and a non-zero reserved byte, so an encoder that copied
    // it would fail the ramp check below.
    const auto bytes = EncodeGrayBmp(image);
    ASSERT_EQ(bytes.size(), 66614u);

    BITMAPFILEHEADER fh;
    BITMAPINFOHEADER ih;
    std::memcpy(&fh, bytes.data(), 14);
    std::memcpy(&ih, bytes.data() + 14, 40);
    // The record is packed: copy its fields before comparing them.
    const WORD type = fh.bfType, reserved1 = fh.bfReserved1, reserved2 = fh.bfReserved2;
    const DWORD size = fh.bfSize, offBits = fh.bfOffBits;
    EXPECT_EQ(type, kBmpSignature);
    EXPECT_EQ(size, 66614u);
    EXPECT_EQ(reserved1, 0);
    EXPECT_EQ(reserved2, 0);
    EXPECT_EQ(offBits, 1078u);
    EXPECT_EQ(ih.biSize, 40u);
    EXPECT_EQ(ih.biWidth, 256);
    EXPECT_EQ(ih.biHeight, 256) << "bottom-up";
    EXPECT_EQ(ih.biPlanes, 1);
    EXPECT_EQ(ih.biBitCount, 8);
    EXPECT_EQ(ih.biCompression, BI_RGB);
    // The format allows 0 or the real number for uncompressed data, and likewise 0 or 256 for the
    // colours used. The test accepts either, so the encoder may change between them.
    EXPECT_TRUE(ih.biSizeImage == 0 || ih.biSizeImage == 65536u) << ih.biSizeImage;
    EXPECT_TRUE(ih.biClrUsed == 0 || ih.biClrUsed == 256u) << ih.biClrUsed;

    int bad = 0;
    for (int i = 0; i < 256; ++i) {
        // The table starts at 14 + 40 = 54 with four bytes per entry: blue, green, red and a
        // reserved byte that must be 0.
        const BYTE* q = bytes.data() + 54 + 4 * i;
        bad += q[0] != i || q[1] != i || q[2] != i || q[3] != 0;
    }
    EXPECT_EQ(bad, 0) << "colour table is the gray ramp";
    bad = 0;
    // The top row of the picture is the last one stored: y = 0 is expected at 1078 + 255 * 256 =
    // 66358.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            bad += bytes[1078 + (255 - y) * 256 + x] != Pattern(x, y);
    EXPECT_EQ(bad, 0) << "rows stored bottom-up";
}

TEST_F(BmpWrite, SavedFileLoadsBackAndMatchesTheEncoding)
{
    test::TempDir dir;
    const fs::path path = dir / "out.bmp";
    // An old, shorter file stands at the target, so the save has to replace it completely.
    test::WriteFileBytes(path, {'o', 'l', 'd'});
    CDib image;
    test::MakeRandomImage(image, 7);
    std::string reason;
    ASSERT_TRUE(SaveGrayBmp(image, path.string(), &reason)) << reason;
    EXPECT_EQ(test::ReadFileBytes(path), EncodeGrayBmp(image));
    // Counts the folder's entries, so any file left beside the target would show, whatever its
    // name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no temporary file is left";

    test::MessageRecorder messages;
    CDib back;
    ASSERT_TRUE(LoadBmpFile(back, path.string(), &reason)) << reason;
    ASSERT_TRUE(back.IsCodingImage());
    EXPECT_EQ(std::memcmp(back.m_pBits, image.m_pBits, 65536), 0);
    EXPECT_EQ(back.m_nColors, 256);

    // The bundled sample's pixels survive a load and a re-encoding unchanged.
    CDib camera;
    ASSERT_TRUE(LoadBmpFile(camera, test::SampleFile("camera.bmp").string(), &reason)) << reason;
    const auto original = test::ReadFileBytes(test::SampleFile("camera.bmp"));
    const auto again = EncodeGrayBmp(camera);
    // A fatal check, because the comparison below steps 1078 bytes into both arrays and reads as
    // many bytes from the original as the new encoding has. Only the pixels are compared; the
    // headers may differ.
    ASSERT_EQ(again.size(), original.size());
    EXPECT_TRUE(std::equal(again.begin() + 1078, again.end(), original.begin() + 1078));
    EXPECT_TRUE(messages.messages().empty());
}

TEST_F(BmpWrite, FailedSaveLeavesNoFileAndKeepsAnOldOne)
{
    test::TempDir dir;
    CDib image;
    test::MakeImage(image, Pattern);
    std::string reason;
    const fs::path nowhere = dir / "missing" / "out.bmp";
    EXPECT_FALSE(SaveGrayBmp(image, nowhere.string(), &reason));
    EXPECT_FALSE(reason.empty());
    // The save must not create the missing folder in order to succeed.
    EXPECT_FALSE(fs::exists(nowhere.parent_path()));

    reason.clear();
    EXPECT_FALSE(SaveGrayBmp(image, dir.path().string(), &reason)) << "a folder is no target";
    EXPECT_FALSE(reason.empty());

    // An image the writer cannot encode does not touch an existing file.
    const fs::path old = dir / "old.bmp";
    test::WriteFileBytes(old, {'o', 'l', 'd'});
    // One image has pixels but the wrong dimensions, the other has nothing at all. Both must be
    // refused before the target is touched, since the old contents have to remain.
    CDib small(16, 16, 8);
    small.AllocateBits();
    CDib empty;
    for (const CDib* bad : {&small, &empty}) {
        reason.clear();
        EXPECT_FALSE(SaveGrayBmp(*bad, old.string(), &reason));
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(test::ReadFileBytes(old), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    }
    // One entry, old.bmp, must be left after all four failed saves, so none of them may leave a
    // partial or temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(BmpWrite, MakeBlankImageGivesAUniformHeapImageAndReplacesTheOldOne)
{
    // This fixture does no counting of its own, so the test takes its baseline here and compares
    // again after the inner block has destroyed the image.
    const long before = LiveGdiObjectCount();
    {
        CDib image;
        MakeSectionBuffer(image);
        MakeBlankImage(image, 77);
        EXPECT_TRUE(image.IsCodingImage());
        EXPECT_EQ(image.m_hBitmap, nullptr);
        EXPECT_EQ(image.m_nBitsAlloc, 1);
        const long afterFirst = LiveGdiObjectCount();
        // The section buffer held two objects. At most one may remain, which leaves room for a
        // palette of the blank image.
        EXPECT_LE(afterFirst - before, 1) << "the section and its palette are gone";
        int bad = 0;
        for (int i = 0; i < 65536; ++i)
            bad += image.m_pBits[i] != 77;
        EXPECT_EQ(bad, 0);
        for (int i = 0; i < 256; ++i)
            bad += image.m_pColorTable[i].rgbRed != i || image.m_pColorTable[i].rgbBlue != i;
        EXPECT_EQ(bad, 0) << "gray ramp";
        // Without a value the image is filled with 0. The pixel check shows that the earlier 77 is
        // gone, and the unchanged count shows that a repeated call does not gather display
        // objects.
        MakeBlankImage(image);
        EXPECT_EQ(image.PixelAt(128, 128), 0u);
        EXPECT_EQ(LiveGdiObjectCount(), afterFirst);
    }
    EXPECT_EQ(LiveGdiObjectCount(), before);
}
