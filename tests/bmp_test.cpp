// Reading BMP files into an image buffer, and writing coding images back out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image/BmpWrite.h"
#include "image/Dib.h"
#include "platform/File.h"
#include "platform/Gdi.h"
#include "support/ModelState.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using test::ExpectEmpty;

// Builds BMP bytes field by field, so that a test can break any one of them.
struct BmpBuilder {
    WORD type = kBmpSignature;
    DWORD headerSize = 40;
    LONG width = 256;
    LONG height = 256;
    WORD bitCount = 8;
    DWORD sizeImage = 256 * 256;
    DWORD clrUsed = 0;
    int tableEntries = 256;           // colour-table entries actually written
    std::function<RGBQUAD(int)> colour = [](int i) { return RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0}; };
    std::vector<BYTE> gap;            // bytes between the colour table and the pixels
    std::function<BYTE(std::size_t)> pixel = [](std::size_t i) { return BYTE(i * 7 + i / 256); };
    std::size_t pixelBytes = 256 * 256;
    bool offBitsGiven = false;
    DWORD offBits = 0;

    BmpBuilder& OffBits(DWORD v)
    {
        offBitsGiven = true;
        offBits = v;
        return *this;
    }

    DWORD NaturalOffBits() const { return 14 + 40 + 4 * tableEntries + DWORD(gap.size()); }

    std::vector<BYTE> Bytes() const
    {
        std::vector<BYTE> out;
        auto put = [&](const void* p, std::size_t n) {
            out.insert(out.end(), static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n);
        };
        BITMAPFILEHEADER fh{};
        fh.bfType = type;
        fh.bfOffBits = offBitsGiven ? offBits : NaturalOffBits();
        fh.bfSize = NaturalOffBits() + DWORD(pixelBytes);
        put(&fh, sizeof fh);
        BITMAPINFOHEADER ih{};
        ih.biSize = headerSize;
        ih.biWidth = width;
        ih.biHeight = height;
        ih.biPlanes = 1;
        ih.biBitCount = bitCount;
        ih.biCompression = BI_RGB;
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
        for (std::size_t i = 0; i < pixelBytes; ++i)
            out.push_back(pixel(i));
        return out;
    }
};

// A file that fails to read once `limit` bytes have been handed out.
class BrokenFile : public CMemFile {
public:
    BrokenFile(std::vector<BYTE> data, std::size_t limit) : CMemFile(std::move(data)), m_nLeft(limit) {}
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
    d.Release();
    CDib fresh(256, 256, 8);
    std::swap(d.m_pInfo, fresh.m_pInfo);
    std::swap(d.m_nInfoAlloc, fresh.m_nInfoAlloc);
    std::swap(d.m_nInfoBytes, fresh.m_nInfoBytes);
    d.m_nImageBytes = fresh.m_nImageBytes;
    d.m_nColors = fresh.m_nColors;
    d.m_pColorTable = reinterpret_cast<RGBQUAD*>(reinterpret_cast<BYTE*>(d.m_pInfo) + 40);
    fresh.m_pColorTable = nullptr;
    d.m_hBitmap = CreateDIBSection(nullptr, d.m_pInfo, DIB_RGB_COLORS, reinterpret_cast<void**>(&d.m_pBits));
    ASSERT_NE(d.m_hBitmap, nullptr);
    d.MakeGrayRamp();
}

class BmpLoad : public ::testing::Test {
protected:
    void SetUp() override { m_nLive = LiveGdiObjectCount(); }
    void TearDown() override
    {
        dib.Release();
        EXPECT_EQ(LiveGdiObjectCount(), m_nLive) << "display objects leaked";
    }
    long Created() const { return LiveGdiObjectCount() - m_nLive; }

    BOOL Load(const std::vector<BYTE>& bytes)
    {
        CMemFile file(bytes);
        return dib.LoadBmp(file, &reason);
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
        EXPECT_EQ(std::memcmp(dib.m_pBits, bytes.data() + 1078, 256 * 256), 0);
        EXPECT_EQ(std::memcmp(dib.m_pInfo, bytes.data() + 14, 1064), 0);
        // The first stored row is the bottom of the picture.
        EXPECT_EQ(dib.PixelAt(3, 255), bytes[1078 + 3]);
        EXPECT_EQ(dib.PixelAt(3, 0), bytes[1078 + 255 * 256 + 3]);
    }
}

TEST_F(BmpLoad, PaletteComesFromTheFilesColourTable)
{
    BmpBuilder b;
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
    b.clrUsed = 16;
    b.tableEntries = 16;
    ASSERT_EQ(Load(b.Bytes()), TRUE);
    EXPECT_EQ(dib.m_nColors, 16);
    EXPECT_EQ(dib.m_nInfoBytes, 40u + 64);
    ASSERT_NE(dib.m_hPalette, nullptr);
    EXPECT_EQ(dib.m_hPalette->entries.size(), 16u);
    EXPECT_EQ(dib.m_pBits[100], BYTE(100 * 7));
}

TEST_F(BmpLoad, TwentyFourBitFileLoadsWithoutColoursOrPalette)
{
    BmpBuilder b;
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
    b.gap.assign(20, 0xEE);
    const auto bytes = b.Bytes();
    ASSERT_EQ(Load(bytes), TRUE);
    EXPECT_EQ(dib.m_nInfoBytes, 40u + 1024 + 20);
    const BYTE* info = reinterpret_cast<const BYTE*>(dib.m_pInfo);
    EXPECT_EQ(info[1064], 0xEE);
    EXPECT_EQ(info[1083], 0xEE);
    EXPECT_EQ(std::memcmp(dib.m_pBits, bytes.data() + 1098, 256 * 256), 0);
}

TEST_F(BmpLoad, FileCutShortInsideThePixelsLoadsWithTheRestZero)
{
    // Load a bright image first, so that reused heap memory would show through.
    BmpBuilder bright;
    bright.pixel = [](std::size_t) { return BYTE(0xAB); };
    ASSERT_EQ(Load(bright.Bytes()), TRUE);

    for (std::size_t have : {std::size_t(1000), std::size_t(0)}) {
        SCOPED_TRACE(have);
        BmpBuilder b;
        b.pixelBytes = have;  // bfOffBits equals the file length when nothing follows
        const auto bytes = b.Bytes();
        ASSERT_EQ(Load(bytes), TRUE);
        EXPECT_TRUE(messages.messages().empty());
        ASSERT_EQ(dib.m_nImageBytes, 256u * 256);
        EXPECT_EQ(std::memcmp(dib.m_pBits, bytes.data() + 1078, have), 0);
        std::size_t nonZero = 0;
        for (std::size_t i = have; i < 256 * 256; ++i)
            nonZero += dib.m_pBits[i] != 0;
        EXPECT_EQ(nonZero, 0u);
    }
}

TEST_F(BmpLoad, PixelBlockOfExactlyTheLimitIsAccepted)
{
    BmpBuilder b;
    b.sizeImage = kMaxPixelBytes;
    b.pixelBytes = 16;
    ASSERT_EQ(Load(b.Bytes()), TRUE) << reason;
    EXPECT_EQ(dib.m_nImageBytes, kMaxPixelBytes);
    EXPECT_EQ(dib.m_pBits[kMaxPixelBytes - 1], 0);
    EXPECT_TRUE(dib.IsCodingImage()) << "more pixel bytes than needed still make a coding image";
}

TEST_F(BmpLoad, LoadingReplacesASectionBufferAndItsPalette)
{
    MakeSectionBuffer(dib);
    ASSERT_EQ(Created(), 2);
    ASSERT_EQ(Load(BmpBuilder().Bytes()), TRUE);
    EXPECT_EQ(dib.m_hBitmap, nullptr);
    EXPECT_EQ(dib.m_nBitsAlloc, 1) << "the new image lives on the heap";
    EXPECT_EQ(Created(), 1) << "only the new palette remains";
    ASSERT_EQ(Load(BmpBuilder().Bytes()), TRUE);
    EXPECT_EQ(Created(), 1);
}

// ---------------------------------------------------------------------------------
// Files that are refused

namespace {

struct Refusal {
    const char* name;
    std::function<std::vector<BYTE>()> bytes;
};

class BmpRefusal : public BmpLoad, public ::testing::WithParamInterface<Refusal> {};

TEST_P(BmpRefusal, ReportsReadErrorAndLeavesTheBufferEmpty)
{
    // Whatever the buffer held before is gone too, palettes and sections included.
    MakeSectionBuffer(dib);
    const auto bytes = GetParam().bytes();
    EXPECT_EQ(Load(bytes), FALSE);
    EXPECT_EQ(messages.messages(), std::vector<std::string>{"Read error"});
    EXPECT_FALSE(reason.empty());
    ExpectEmpty(dib);
    EXPECT_EQ(Created(), 0);
}

std::vector<BYTE> With(const std::function<void(BmpBuilder&)>& change)
{
    BmpBuilder b;
    change(b);
    return b.Bytes();
}

std::vector<BYTE> Cut(std::vector<BYTE> bytes, std::size_t n)
{
    bytes.resize(n);
    return bytes;
}

}  // namespace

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
        Refusal{"TopDown", [] { return With([](BmpBuilder& b) { b.height = -256; }); }},
        Refusal{"SizeImageOverLimit", [] { return With([](BmpBuilder& b) { b.sizeImage = kMaxPixelBytes + 1; }); }},
        Refusal{"SizeImageAllOnes", [] { return With([](BmpBuilder& b) { b.sizeImage = 0xFFFFFFFF; }); }},
        Refusal{"RowsOverLimit",
                [] {
                    return With([](BmpBuilder& b) {
                        b.sizeImage = 0;
                        b.width = 8192;
                        b.height = 8193;
                    });
                }},
        Refusal{"RowBitsOverflow32",
                [] {
                    return With([](BmpBuilder& b) {
                        b.sizeImage = 0;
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
        BrokenFile file(bytes, limit);
        reason.clear();
        EXPECT_EQ(dib.LoadBmp(file, &reason), FALSE);
        EXPECT_FALSE(reason.empty());
        ExpectEmpty(dib);
        EXPECT_EQ(Created(), 0);
    }
    EXPECT_EQ(messages.messages(), std::vector<std::string>(3, "Read error"));
}

TEST_F(BmpLoad, FileThatFailedToOpenIsAReadError)
{
    test::TempDir dir;
    CFile file;
    ASSERT_FALSE(file.Open((dir / "missing.bmp").string(), CFile::modeRead));
    EXPECT_EQ(dib.LoadBmp(file), FALSE) << "works without a reason pointer as well";
    EXPECT_EQ(messages.messages(), std::vector<std::string>{"Read error"});
    ExpectEmpty(dib);
}

TEST_F(BmpLoad, BundledSampleIsACodingImageWithAGrayRamp)
{
    const fs::path path = test::SampleFile("camera.bmp");
    const auto bytes = test::ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 66614u);
    CFile file;
    ASSERT_TRUE(file.Open(path.string(), CFile::modeRead));
    ASSERT_EQ(dib.LoadBmp(file, &reason), TRUE) << reason;
    EXPECT_TRUE(messages.messages().empty());
    EXPECT_TRUE(dib.IsCodingImage());
    EXPECT_EQ(dib.m_nColors, 256);
    ASSERT_NE(dib.m_hPalette, nullptr);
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

    CMemFile notBmp(std::vector<BYTE>(100, 'x'));
    reason.clear();
    EXPECT_FALSE(dib.TryLoadBmp(notBmp, &reason));
    EXPECT_FALSE(reason.empty());
    ExpectEmpty(dib);
    EXPECT_TRUE(messages.messages().empty());
}

// ---------------------------------------------------------------------------------
// Writing

class BmpWrite : public ::testing::Test {
protected:
    static int Pattern(int x, int y) { return (x * 3 + y * 5 + (x * y >> 4)) & 0xFF; }
};

TEST_F(BmpWrite, EncodedFileHasTheFixedGrayLayout)
{
    CDib image;
    test::MakeImage(image, Pattern);
    // The image's own colour table does not matter: pixel values are gray levels.
    for (int i = 0; i < 256; ++i)
        image.m_pColorTable[i] = RGBQUAD{0, 0, 255, 7};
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
    EXPECT_TRUE(ih.biSizeImage == 0 || ih.biSizeImage == 65536u) << ih.biSizeImage;
    EXPECT_TRUE(ih.biClrUsed == 0 || ih.biClrUsed == 256u) << ih.biClrUsed;

    int bad = 0;
    for (int i = 0; i < 256; ++i) {
        const BYTE* q = bytes.data() + 54 + 4 * i;
        bad += q[0] != i || q[1] != i || q[2] != i || q[3] != 0;
    }
    EXPECT_EQ(bad, 0) << "colour table is the gray ramp";
    bad = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            bad += bytes[1078 + (255 - y) * 256 + x] != Pattern(x, y);
    EXPECT_EQ(bad, 0) << "rows stored bottom-up";
}

TEST_F(BmpWrite, SavedFileLoadsBackAndMatchesTheEncoding)
{
    test::TempDir dir;
    const fs::path path = dir / "out.bmp";
    test::WriteFileBytes(path, {'o', 'l', 'd'});
    CDib image;
    test::MakeRandomImage(image, 7);
    std::string reason;
    ASSERT_TRUE(SaveGrayBmp(image, path.string(), &reason)) << reason;
    EXPECT_EQ(test::ReadFileBytes(path), EncodeGrayBmp(image));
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
    EXPECT_FALSE(fs::exists(nowhere.parent_path()));

    reason.clear();
    EXPECT_FALSE(SaveGrayBmp(image, dir.path().string(), &reason)) << "a folder is no target";
    EXPECT_FALSE(reason.empty());

    // An image the writer cannot encode does not touch an existing file.
    const fs::path old = dir / "old.bmp";
    test::WriteFileBytes(old, {'o', 'l', 'd'});
    CDib small(16, 16, 8);
    small.AllocateBits();
    CDib empty;
    for (const CDib* bad : {&small, &empty}) {
        reason.clear();
        EXPECT_FALSE(SaveGrayBmp(*bad, old.string(), &reason));
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(test::ReadFileBytes(old), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(BmpWrite, MakeBlankImageGivesAUniformHeapImageAndReplacesTheOldOne)
{
    const long before = LiveGdiObjectCount();
    {
        CDib image;
        MakeSectionBuffer(image);
        MakeBlankImage(image, 77);
        EXPECT_TRUE(image.IsCodingImage());
        EXPECT_EQ(image.m_hBitmap, nullptr);
        EXPECT_EQ(image.m_nBitsAlloc, 1);
        const long afterFirst = LiveGdiObjectCount();
        EXPECT_LE(afterFirst - before, 1) << "the section and its palette are gone";
        int bad = 0;
        for (int i = 0; i < 65536; ++i)
            bad += image.m_pBits[i] != 77;
        EXPECT_EQ(bad, 0);
        for (int i = 0; i < 256; ++i)
            bad += image.m_pColorTable[i].rgbRed != i || image.m_pColorTable[i].rgbBlue != i;
        EXPECT_EQ(bad, 0) << "gray ramp";
        MakeBlankImage(image);
        EXPECT_EQ(image.PixelAt(128, 128), 0u);
        EXPECT_EQ(LiveGdiObjectCount(), afterFirst);
    }
    EXPECT_EQ(LiveGdiObjectCount(), before);
}
