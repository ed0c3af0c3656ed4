// The image buffer: its layout arithmetic, pixel access, release, and the palette and
// DIB-section handles it owns.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "image/Dib.h"
#include "image/DibPlane.h"
#include "platform/Exception.h"
#include "platform/Gdi.h"
#include "support/ModelState.h"
#include "support/TestSupport.h"

namespace {

using test::ExpectEmpty;

// Every test must give back every palette and section it made.
class DibTest : public ::testing::Test {
protected:
    // The baseline is taken before the body runs. A test's local buffers are already destroyed
    // when TearDown compares, so an object still counted there was freed neither by Release nor by
    // a destructor.
    void SetUp() override { m_nLive = LiveGdiObjectCount(); }
    void TearDown() override { EXPECT_EQ(LiveGdiObjectCount(), m_nLive) << "display objects leaked"; }
    // This is a net count: deleting one palette and making another leaves it unchanged, which is
    // how the tests tell a replaced handle from an added one.
    long Created() const { return LiveGdiObjectCount() - m_nLive; }

private:
    long m_nLive = 0;
};

// Gives a described buffer pixel storage through a DIB section and a gray ramp, the
// way the attractor window prepares its second buffer.
void AttachSection(CDib& d)
{
    // CreateDIBSection stores the address of the section's pixels in m_pBits. m_nBitsAlloc stays
    // 0, so the pixels must go away with the section handle and not through the buffer's own heap
    // release.
    d.m_hBitmap = CreateDIBSection(nullptr, d.m_pInfo, DIB_RGB_COLORS, reinterpret_cast<void**>(&d.m_pBits));
    // ASSERT macros return from the function they stand in, so this helper has to return void, and
    // a failure here ends the helper but not the calling test.
    ASSERT_NE(d.m_hBitmap, nullptr);
    ASSERT_NE(d.m_pBits, nullptr);
    // After this call the buffer owns two counted objects, the section and the palette.
    d.MakeGrayRamp();
}

}  // namespace

// ---------------------------------------------------------------------------------
// Construction and layout

namespace {

// One image shape with the layout expected for it. Rows are rounded up to whole 32-bit words, so
// imageBytes is (width * bits + 31) / 32 * 4 * height: 5 x 3 at 16 bits is 80 bits, 3 words or 12
// bytes a row, 36 in all.
struct SizedCase {
    int width, height, bits;
    // Two to the power of the bit count up to 8 bits, and 0 for the deeper formats, which have no
    // colour table.
    std::int32_t colors;
    std::uint32_t imageBytes;
};

class DibSized : public ::testing::TestWithParam<SizedCase> {};

}  // namespace

TEST_P(DibSized, DescribesTheImageWithoutPixelStorage)
{
    const SizedCase c = GetParam();
    CDib d(c.width, c.height, c.bits);
    EXPECT_EQ(d.m_nColors, c.colors);
    EXPECT_EQ(d.m_nImageBytes, c.imageBytes);
    // The constructor allocates the header and colour table but no pixels. Pixels come later from
    // AllocateBits or from a section.
    EXPECT_EQ(d.m_nInfoAlloc, 1);
    EXPECT_EQ(d.m_nBitsAlloc, 0);
    EXPECT_EQ(d.m_pBits, nullptr);
    EXPECT_EQ(d.m_hBitmap, nullptr);
    EXPECT_EQ(d.m_hPalette, nullptr);
    // The 40 header bytes are followed by 4 bytes per colour: 1064 for an 8-bit image, just 40 for
    // a 24-bit one.
    EXPECT_EQ(d.m_nInfoBytes, 40u + 4u * static_cast<std::uint32_t>(c.colors));
    EXPECT_EQ(d.Size(), CSize(c.width, c.height));

    ASSERT_NE(d.m_pInfo, nullptr);
    const BITMAPINFOHEADER& h = *d.m_pInfo;
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, c.width);
    EXPECT_EQ(h.biHeight, c.height);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, c.bits);
    EXPECT_EQ(h.biCompression, BI_RGB);
    // Zero is allowed for BI_RGB. The byte count then has to be worked out from width, height and
    // depth, and it is kept in m_nImageBytes and not in the header.
    EXPECT_EQ(h.biSizeImage, 0u);
    EXPECT_EQ(h.biXPelsPerMeter, 0);
    EXPECT_EQ(h.biYPelsPerMeter, 0);
    EXPECT_EQ(h.biClrUsed, static_cast<DWORD>(c.colors));
    EXPECT_EQ(h.biClrImportant, static_cast<DWORD>(c.colors));

    // The table has no allocation of its own; it points into the info block, right behind the
    // header.
    EXPECT_EQ(reinterpret_cast<BYTE*>(d.m_pColorTable), reinterpret_cast<BYTE*>(d.m_pInfo) + 40);
    int nonZero = 0;
    for (int i = 0; i < 4 * c.colors; ++i)
        nonZero += reinterpret_cast<const BYTE*>(d.m_pColorTable)[i] != 0;
    EXPECT_EQ(nonZero, 0) << "the colour table starts black";
}

INSTANTIATE_TEST_SUITE_P(Layouts, DibSized,
                         ::testing::Values(SizedCase{256, 256, 8, 256, 256 * 256},
                                           SizedCase{100, 10, 24, 0, 3000},  // 75 words per row
                                           SizedCase{10, 3, 1, 2, 12},       // 10 bits take a whole word
                                           SizedCase{3, 2, 8, 256, 8},       // rows padded to 4 bytes
                                           SizedCase{9, 2, 4, 16, 16},       // 36 bits: two words
                                           SizedCase{5, 3, 16, 0, 36},
                                           SizedCase{7, 5, 32, 0, 140}));

// A buffer without a header can go by the bit count alone, while one with a header lets a nonzero
// biClrUsed override it.
TEST_F(DibTest, SetColorCountPrefersClrUsedThenTheBitCount)
{
    CDib empty;
    const struct {
        unsigned bits;
        std::int32_t colors;
    } byBits[] = {{1, 2}, {4, 16}, {8, 256}, {16, 0}, {24, 0}, {32, 0}};
    for (const auto& c : byBits) {
        // The impossible start value shows that the count is really written, also for 16 bits and
        // more, where the result is 0.
        empty.m_nColors = -7;
        empty.SetColorCount(c.bits);
        EXPECT_EQ(empty.m_nColors, c.colors) << c.bits;
    }
    // Depths outside the known six leave the member as it was, so the caller keeps whatever count
    // was there before.
    for (unsigned odd : {0u, 2u, 7u, 15u, 33u}) {
        empty.m_nColors = 77;
        empty.SetColorCount(odd);
        EXPECT_EQ(empty.m_nColors, 77) << "bit count " << odd << " changes nothing";
    }
    CDib fresh;
    fresh.SetColorCount(2);
    EXPECT_EQ(fresh.m_nColors, 0);

    CDib d(256, 256, 8);
    // With 16 in the header the bit count no longer matters: 8, 24 and even the unknown 2 all give
    // 16. Setting the field back to 0 below returns the choice to the bit count.
    d.m_pInfo->biClrUsed = 16;
    for (unsigned bits : {8u, 24u, 2u}) {
        d.SetColorCount(bits);
        EXPECT_EQ(d.m_nColors, 16) << bits;
    }
    d.m_pInfo->biClrUsed = 0;
    d.SetColorCount(4);
    EXPECT_EQ(d.m_nColors, 16);
    d.SetColorCount(24);
    EXPECT_EQ(d.m_nColors, 0);
}

TEST_F(DibTest, DeriveLayoutUsesSizeImageAndRefusesOtherHeaderSizes)
{
    CDib d(256, 256, 8);
    // A nonzero biSizeImage is taken as it stands, here 1234 in place of the computed 65536.
    d.m_pInfo->biSizeImage = 1234;
    d.DeriveLayout();
    EXPECT_EQ(d.m_nImageBytes, 1234u);

    d.m_pInfo->biSize = 12;
    // The table pointer is saved first because it is derived from the header as well. The header
    // size has to be checked before either derived member is written.
    RGBQUAD* table = d.m_pColorTable;
    try {
        d.DeriveLayout();
        ADD_FAILURE() << "no exception";
    } catch (const CException& e) {
        EXPECT_FALSE(e.GetErrorMessage().empty());
    }
    EXPECT_EQ(d.m_nImageBytes, 1234u) << "a refused header changes nothing";
    EXPECT_EQ(d.m_pColorTable, table);
}

// ---------------------------------------------------------------------------------
// Pixel access

TEST_F(DibTest, PixelAccessCountsRowsFromTheTopOverBottomUpStorage)
{
    // Rows are exactly 8 bytes, so there is no padding, and each byte is set to its own offset. A
    // pixel read therefore names the byte it came from: (2 - y) * 8 + x, so (3, 1) gives 11.
    CDib d(8, 3, 8);
    d.AllocateBits();
    ASSERT_NE(d.m_pBits, nullptr);
    EXPECT_EQ(d.m_nBitsAlloc, 1);
    for (std::uint32_t i = 0; i < d.m_nImageBytes; ++i)
        ASSERT_EQ(d.m_pBits[i], 0) << "new storage is zeroed";
    for (std::uint32_t i = 0; i < d.m_nImageBytes; ++i)
        d.m_pBits[i] = static_cast<BYTE>(i);

    EXPECT_EQ(d.PixelAt(0, 0), 16u) << "top-left is the first byte of the last stored row";
    EXPECT_EQ(d.PixelAt(0, 2), 0u) << "bottom-left is the first stored byte";
    EXPECT_EQ(d.PixelAt(7, 0), 23u);
    EXPECT_EQ(d.PixelAt(3, 1), 11u);

    // PutPixel keeps the low 8 bits of its value: 300 becomes 44, -1 becomes 255 and 0x1FF80
    // becomes 0x80.
    d.PutPixel(5, 2, 300);
    EXPECT_EQ(d.m_pBits[5], 44);
    d.PutPixel(6, 0, -1);
    EXPECT_EQ(d.m_pBits[22], 255);
    EXPECT_EQ(d.PixelAt(6, 0), 255u) << "read back zero-extended";
    d.PutPixel(1, 1, 0x1FF80);
    EXPECT_EQ(d.PixelAt(1, 1), 0x80u);
}

TEST_F(DibTest, PixelAccessRoundTripsOverAFullImage)
{
    CDib d;
    // The steps of 7 across and 13 down differ, so swapped axes or a flipped row order would
    // change the picture.
    test::MakeImage(d, [](int x, int y) { return (x * 7 + y * 13) & 0xFF; });
    ASSERT_TRUE(d.IsCodingImage());
    int bad = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // Each pixel is checked twice, through PixelAt and at its raw offset, because a
            // row-order mistake shared by writing and reading would cancel out in the first check.
            bad += d.PixelAt(x, y) != static_cast<unsigned>((x * 7 + y * 13) & 0xFF);
            bad += d.m_pBits[(255 - y) * 256 + x] != ((x * 7 + y * 13) & 0xFF);
        }
    EXPECT_EQ(bad, 0);
}

// ---------------------------------------------------------------------------------
// Release and the handles

TEST_F(DibTest, ReleaseOfAnEmptyBufferDoesNothingAndMayBeRepeated)
{
    CDib d;
    ExpectEmpty(d);
    d.Release();
    d.Release();
    ExpectEmpty(d);
}

TEST_F(DibTest, ReleaseFreesHeapPixelsAndPaletteAndEmptiesTheBuffer)
{
    CDib d;
    test::MakeImage(d, [](int x, int) { return x; });
    d.MakeGrayRamp();
    // Heap pixels are not display objects, so only the palette is counted.
    EXPECT_EQ(Created(), 1);
    d.Release();
    ExpectEmpty(d);
    EXPECT_EQ(Created(), 0);
    d.Release();
    ExpectEmpty(d);
}

TEST_F(DibTest, ReleaseDeletesTheDibSectionAndItsPixels)
{
    CDib d(256, 256, 8);
    AttachSection(d);
    EXPECT_EQ(Created(), 2);
    EXPECT_EQ(d.m_nBitsAlloc, 0) << "section pixels are not the buffer's own";
    EXPECT_TRUE(d.IsCodingImage());
    // The bottom-right pixel lies at the end of the first stored row, at offset 255.
    d.PutPixel(255, 255, 9);
    EXPECT_EQ(d.m_pBits[255], 9);
    d.Release();
    ExpectEmpty(d);
    EXPECT_EQ(Created(), 0);
}

TEST_F(DibTest, DestructorReleasesEverything)
{
    {
        // This buffer takes the section path and has its palette built twice; the one below takes
        // the heap path.
        CDib d(256, 256, 8);
        AttachSection(d);
        d.PaletteFromTable();
    }
    {
        CDib d;
        test::MakeImage(d, [](int, int) { return 1; });
        d.MakeGrayRamp();
    }
    // the fixture checks that nothing is left
}

// ---------------------------------------------------------------------------------
// Palettes

TEST_F(DibTest, PaletteFromTableCopiesTheTableSwappingTheChannelOrder)
{
    CDib d(256, 256, 8);
    // Each channel follows its own formula, so a swap cannot go unseen: entry 200 holds blue 55,
    // green 100 and red 200. The nonzero reserved byte must not turn up in peFlags.
    for (int i = 0; i < 256; ++i)
        d.m_pColorTable[i] = RGBQUAD{BYTE(255 - i), BYTE(i / 2), BYTE(i), 0x55};
    d.m_pColorTable[5] = RGBQUAD{30, 20, 10, 0x99};  // blue, green, red, reserved
    ASSERT_TRUE(d.PaletteFromTable());
    ASSERT_NE(d.m_hPalette, nullptr);
    EXPECT_EQ(Created(), 1);
    const auto& e = d.m_hPalette->entries;
    ASSERT_EQ(e.size(), 256u);
    EXPECT_EQ(e[5].peRed, 10);
    EXPECT_EQ(e[5].peGreen, 20);
    EXPECT_EQ(e[5].peBlue, 30);
    EXPECT_EQ(e[5].peFlags, 0);
    int bad = 0;
    for (int i = 0; i < 256; ++i) {
        // Entry 5 was overwritten above and does not follow the formulas.
        if (i == 5)
            continue;
        bad += e[i].peRed != i || e[i].peGreen != i / 2 || e[i].peBlue != 255 - i || e[i].peFlags != 0;
    }
    EXPECT_EQ(bad, 0);

    // A rebuild replaces the old palette instead of adding a second one.
    d.m_pColorTable[5].rgbRed = 77;
    ASSERT_TRUE(d.PaletteFromTable());
    EXPECT_EQ(Created(), 1);
    EXPECT_EQ(d.m_hPalette->entries[5].peRed, 77);
}

TEST_F(DibTest, PaletteFromTableFollowsTheColourCount)
{
    CDib d(256, 256, 8);
    // Changing the header alone does not update m_nColors. SetColorCount carries the 16 over, and
    // the palette gets that many entries although the table has room for 256.
    d.m_pInfo->biClrUsed = 16;
    d.SetColorCount(8);
    ASSERT_TRUE(d.PaletteFromTable());
    EXPECT_EQ(d.m_hPalette->entries.size(), 16u);
}

TEST_F(DibTest, PaletteFromTableWithoutColoursBuildsNothingAndKeepsAnOldPalette)
{
    CDib d(4, 4, 24);
    ASSERT_EQ(d.m_nColors, 0);
    EXPECT_FALSE(d.PaletteFromTable());
    EXPECT_EQ(d.m_hPalette, nullptr);
    EXPECT_EQ(Created(), 0);

    CDib g(256, 256, 8);
    ASSERT_TRUE(g.MakeGrayRamp());
    HPALETTE kept = g.m_hPalette;
    // With no colours the call has to fail before it touches the old palette, so the handle stays
    // the same and stays alive.
    g.m_nColors = 0;
    EXPECT_FALSE(g.PaletteFromTable());
    EXPECT_EQ(g.m_hPalette, kept);
    EXPECT_EQ(Created(), 1);
}

TEST_F(DibTest, MakeGrayRampWritesTheRampAndKeepsReservedBytes)
{
    CDib d(256, 256, 8);
    // The reserved bytes differ from entry to entry, so clearing or moving them would show. Entry
    // 200 must still hold 146 afterwards.
    for (int i = 0; i < 256; ++i)
        d.m_pColorTable[i] = RGBQUAD{9, 8, 7, BYTE(i ^ 0x5A)};
    EXPECT_TRUE(d.MakeGrayRamp());
    ASSERT_NE(d.m_hPalette, nullptr);
    ASSERT_EQ(d.m_hPalette->entries.size(), 256u);
    int bad = 0;
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD& q = d.m_pColorTable[i];
        bad += q.rgbBlue != i || q.rgbGreen != i || q.rgbRed != i || q.rgbReserved != (i ^ 0x5A);
        const PALETTEENTRY& p = d.m_hPalette->entries[i];
        bad += p.peRed != i || p.peGreen != i || p.peBlue != i || p.peFlags != 0;
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(d.m_pColorTable[200].rgbRed, 200);
    EXPECT_EQ(d.m_pColorTable[200].rgbReserved, 200 ^ 0x5A);

    // Built again over an existing palette, and over a 16-colour table.
    EXPECT_TRUE(d.MakeGrayRamp());
    EXPECT_EQ(Created(), 1);
    // The ramp is not stretched to the table size: entry i gets the value i, so the last of 16
    // entries is 15 and not 255.
    CDib small(8, 8, 4);
    EXPECT_TRUE(small.MakeGrayRamp());
    ASSERT_EQ(small.m_hPalette->entries.size(), 16u);
    EXPECT_EQ(small.m_pColorTable[15].rgbGreen, 15);
    EXPECT_EQ(small.m_hPalette->entries[15].peBlue, 15);
}

// ---------------------------------------------------------------------------------
// Which buffers the coder accepts

TEST_F(DibTest, IsCodingImageNeedsA256By256EightBitImageWithAllItsPixels)
{
    CDib empty;
    CDib described(256, 256, 8);
    CDib small(128, 128, 8);
    small.AllocateBits();
    CDib wide(512, 256, 8);
    wide.AllocateBits();
    CDib colour(256, 256, 24);
    colour.AllocateBits();
    // Size and depth are right here, but the header declares 1000 bytes. DeriveLayout must run
    // before AllocateBits so that m_nImageBytes already holds the short size.
    CDib shortSize(256, 256, 8);
    shortSize.m_pInfo->biSizeImage = 1000;
    shortSize.DeriveLayout();
    shortSize.AllocateBits();
    CDib full;
    test::MakeImage(full, [](int, int) { return 3; });
    CDib section(256, 256, 8);
    AttachSection(section);

    const struct {
        const char* name;
        // The table refers to the buffers above and does not copy them, so they have to outlive
        // it.
        const CDib& dib;
        bool ok;
    } cases[] = {
        {"empty", empty, false},   {"no pixels", described, false}, {"128 x 128", small, false},
        {"512 x 256", wide, false}, {"24-bit", colour, false},        {"short biSizeImage", shortSize, false},
        {"heap pixels", full, true}, {"section pixels", section, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.dib.IsCodingImage(), c.ok) << c.name;
        // The reason text must be empty exactly when the buffer is accepted, which keeps the two
        // functions in agreement.
        EXPECT_EQ(c.dib.CodingImageProblem().empty(), c.ok) << c.name << ": " << c.dib.CodingImageProblem();
    }
}

// The adapter to and from planes: a plane becomes the bytes the buffer's own pixel
// access gives, rows bottom-up and padded, with the gray ramp; the way back gives the
// stored values, or the colours through the table.
TEST_F(DibTest, PlanesGoInAndOutOfTheBufferByteForByte)
{
    GrayPlane camera{256, 256, std::vector<std::uint8_t>(65536)};
    // With i = y * 256 + x the term i * 7 wraps to x * 7 in a byte, so the pixel value is x * 7 +
    // y * 13 modulo 256.
    for (std::size_t i = 0; i < camera.pixels.size(); ++i)
        camera.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 256 * 13);
    CDib made;
    GrayPlaneToDib(camera, made);
    CDib put;
    test::MakeImage(put, [&](int x, int y) { return camera.pixels[static_cast<std::size_t>(y) * 256 + x]; });
    ASSERT_TRUE(made.IsCodingImage());
    // Comparing pixels, table and header separately shows which part differs from the buffer built
    // pixel by pixel.
    EXPECT_EQ(std::memcmp(made.m_pBits, put.m_pBits, 65536), 0);
    EXPECT_EQ(std::memcmp(made.m_pColorTable, put.m_pColorTable, 256 * sizeof(RGBQUAD)), 0);
    EXPECT_EQ(std::memcmp(made.m_pInfo, put.m_pInfo, sizeof(BITMAPINFOHEADER)), 0);
    EXPECT_EQ(GrayPlaneOfDib(made).pixels, camera.pixels);

    // 5 x 3: rows of 8 bytes, the top row stored last.
    const GrayPlane odd{5, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
    CDib small;
    GrayPlaneToDib(odd, small);
    ASSERT_EQ(small.m_nImageBytes, 24u);
    EXPECT_EQ(std::vector<BYTE>(small.m_pBits, small.m_pBits + 24),
              (std::vector<BYTE>{11, 12, 13, 14, 15, 0, 0, 0, 6, 7, 8, 9, 10, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0}));
    const GrayPlane back = GrayPlaneOfDib(small);
    EXPECT_EQ(back.width, 5);
    EXPECT_EQ(back.height, 3);
    EXPECT_EQ(back.pixels, odd.pixels);

    // Through the table: a colour of the table, black past it; the gray plane keeps the
    // stored values.
    small.m_pColorTable[2] = {30, 20, 10, 0};  // blue, green, red
    // Lowering the count to 10 leaves the stored values 10 to 15 without a colour. They are the
    // last six pixels, the 18 zero bytes from offset 27 on.
    small.m_nColors = 10;
    RgbPlane colours;
    ASSERT_TRUE(DibToRgbPlane(small, colours, nullptr));
    ASSERT_EQ(colours.rgb.size(), 45u);
    EXPECT_EQ(std::vector<std::uint8_t>(colours.rgb.begin(), colours.rgb.begin() + 12),
              (std::vector<std::uint8_t>{1, 1, 1, 10, 20, 30, 3, 3, 3, 4, 4, 4}));
    EXPECT_EQ(std::vector<std::uint8_t>(colours.rgb.begin() + 27, colours.rgb.end()), std::vector<std::uint8_t>(18, 0));
    EXPECT_EQ(GrayPlaneOfDib(small).pixels, odd.pixels);

    // 24 bits: blue, green, red in the buffer; no gray plane of stored values.
    CDib deep(2, 1, 24);
    deep.AllocateBits();
    const BYTE bgr[] = {1, 2, 3, 4, 5, 6};
    // The row is 8 bytes long with its padding, but only the 6 colour bytes are copied in.
    std::memcpy(deep.m_pBits, bgr, sizeof bgr);
    ASSERT_TRUE(DibToRgbPlane(deep, colours, nullptr));
    EXPECT_EQ(colours.rgb, (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4}));
    // A width of 0 is how GrayPlaneOfDib reports that it has no plane to give.
    EXPECT_EQ(GrayPlaneOfDib(deep).width, 0);

    std::string reason;
    CDib odd3(4, 4, 3);
    odd3.AllocateBits();
    // The output plane is written only on success, so it still holds the pixels of the 24-bit
    // image.
    EXPECT_FALSE(DibToRgbPlane(odd3, colours, &reason));
    EXPECT_EQ(reason, "a BMP of 3 bits per pixel is not supported");
    EXPECT_EQ(colours.rgb, (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4})) << "unchanged";
}
