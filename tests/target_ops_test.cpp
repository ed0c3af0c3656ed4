// Operations on the target image: mirror, 3 x 3 box filter and the text rendering.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/TargetOps.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Copies the raw bytes in stored order, which is bottom row first, and needs a 256 x 256 image of
// 8 bits with its pixels allocated (256 * 256 = 65536).
std::vector<BYTE> Pixels(const CDib& d)
{
    return {d.m_pBits, d.m_pBits + 65536};
}

// The rendering text for number(L, N), N-th number of line L.
std::string Rendering(const std::function<int(int line, int n)>& number, const char* eol = "\n")
{
    // Builds 64 lines of 64 numbers. Each number is followed by a space, the last one too, so a
    // line ends in a space before `eol`.
    std::string s;
    for (int line = 0; line < 64; ++line) {
        for (int n = 0; n < 64; ++n)
            s += std::to_string(number(line, n)) + " ";
        s += eol;
    }
    return s;
}

std::string FileText(const fs::path& p)
{
    auto bytes = test::ReadFileBytes(p);
    return {bytes.begin(), bytes.end()};
}

// Counts direct entries only; the iterator leaves out "." and "..".
std::size_t EntryCount(const fs::path& dir)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Buffers the operations must refuse; those that can hold pixel bytes get some.
struct Unfit {
    const char* name;
    // A factory rather than a finished buffer, so each use starts from a fresh one.
    std::function<std::unique_ptr<CDib>()> make;
};

// Fills up to the buffer's own `m_nImageBytes`, not width times height, because the two can differ
// here. The bytes run 5, 36, 67 and so on modulo 256; neighbours always differ, so a mirrored or
// averaged row would not pass as unchanged.
std::unique_ptr<CDib> WithBits(std::unique_ptr<CDib> d)
{
    d->AllocateBits();
    for (std::uint32_t i = 0; i < d->m_nImageBytes; ++i)
        d->m_pBits[i] = static_cast<BYTE>(i * 31 + 5);
    return d;
}

const Unfit kUnfit[] = {
    {"empty", [] { return std::make_unique<CDib>(); }},
    {"described without pixels", [] { return std::make_unique<CDib>(256, 256, 8); }},
    {"128 x 128", [] { return WithBits(std::make_unique<CDib>(128, 128, 8)); }},
    {"24-bit", [] { return WithBits(std::make_unique<CDib>(256, 256, 24)); }},
    {"short biSizeImage",
     [] {
         auto d = std::make_unique<CDib>(256, 256, 8);
         // 4096 bytes are far fewer than the 65536 that 256 x 256 pixels need. The header is
         // edited before DeriveLayout and the allocation, so that both come after the change.
         d->m_pInfo->biSizeImage = 4096;
         d->DeriveLayout();
         return WithBits(std::move(d));
     }},
};

}  // namespace

// ---------------------------------------------------------------------------------
// Refusals

TEST(TargetOps, EveryOperationRefusesAnImageItCannotWorkOnAndChangesNothing)
{
    // Each refusal must return false, give a reason, and leave pixels and folder alone. Saving is
    // tried on an existing file, which must keep its content, and on a new name, which must not
    // appear.
    test::TempDir dir;
    const fs::path old = dir / "old.txt";
    test::WriteFileBytes(old, {'k', 'e', 'e', 'p'});
    for (const Unfit& u : kUnfit) {
        SCOPED_TRACE(u.name);
        auto owned = u.make();
        CDib& d = *owned;
        // The first two buffers may have no pixel bytes; the copy is then empty and the comparison
        // below is skipped.
        const std::vector<BYTE> before = d.m_pBits ? std::vector<BYTE>(d.m_pBits, d.m_pBits + d.m_nImageBytes)
                                                   : std::vector<BYTE>{};
        std::string reason;
        EXPECT_FALSE(FlipHorizontal(d, &reason));
        EXPECT_FALSE(reason.empty());
        // Cleared before each call, so a reason left by the previous one cannot satisfy the next
        // check.
        reason.clear();
        EXPECT_FALSE(Average(d, &reason));
        EXPECT_FALSE(reason.empty());
        reason.clear();
        EXPECT_FALSE(SaveAsText(d, old.string(), &reason));
        EXPECT_FALSE(reason.empty());
        reason.clear();
        EXPECT_FALSE(SaveAsText(d, (dir / "new.txt").string(), &reason));
        EXPECT_FALSE(reason.empty());
        EXPECT_FALSE(FlipHorizontal(d)) << "the reason is optional";

        if (d.m_pBits) {
            EXPECT_TRUE(std::equal(before.begin(), before.end(), d.m_pBits)) << "pixels unchanged";
        }
        EXPECT_EQ(FileText(old), "keep");
        // Just "old.txt" may remain: neither "new.txt" nor a temporary file.
        EXPECT_EQ(EntryCount(dir.path()), 1u);
    }
}

// ---------------------------------------------------------------------------------
// FlipHorizontal

TEST(TargetOpsFlip, MirrorsEveryRowAndTwiceRestoresTheImage)
{
    CDib d;
    test::MakeRandomImage(d, 11);
    const auto original = Pixels(d);
    ASSERT_TRUE(FlipHorizontal(d));
    int bad = 0;
    // PixelAt counts y from the top while the copied bytes start with the bottom row, hence 255 -
    // y; 255 - x is the mirroring itself. Pixel (0, 0) must equal byte 255 * 256 + 255 = 65535,
    // the old top right corner. Mismatches are counted, so a failure gives one message instead of
    // thousands.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            bad += d.PixelAt(x, y) != original[(255 - y) * 256 + (255 - x)];
    EXPECT_EQ(bad, 0);
    ASSERT_TRUE(FlipHorizontal(d));
    EXPECT_EQ(Pixels(d), original);
}

TEST(TargetOpsFlip, ExchangesTheHalvesAcrossTheCentreLine)
{
    CDib d;
    // Black left and white right: columns 127 and 128 touch the centre line and would reveal a
    // mirror off by one, columns 0 and 255 check the edges.
    test::MakeImage(d, [](int x, int) { return x < 128 ? 0 : 255; });
    ASSERT_TRUE(FlipHorizontal(d));
    for (int y : {0, 100, 255}) {
        EXPECT_EQ(d.PixelAt(0, y), 255u);
        EXPECT_EQ(d.PixelAt(127, y), 255u);
        EXPECT_EQ(d.PixelAt(128, y), 0u);
        EXPECT_EQ(d.PixelAt(255, y), 0u);
    }
}

// ---------------------------------------------------------------------------------
// Average

TEST(TargetOpsAverage, UniformImageOfEveryGrayLevelStaysUnchanged)
{
    // Each neighbourhood sums to 9 g, so every multiple of 9 up to 2295 must divide exactly.
    CDib d;
    // Called once to allocate the pixels; the loop then overwrites all of them through memset.
    test::MakeImage(d, [](int, int) { return 0; });
    int changed = 0;
    for (int g = 0; g < 256; ++g) {
        std::memset(d.m_pBits, g, 65536);
        ASSERT_TRUE(Average(d));
        for (int i = 0; i < 65536; ++i)
            changed += d.m_pBits[i] != g;
    }
    EXPECT_EQ(changed, 0);
}

TEST(TargetOpsAverage, SinglePixelSpreadsOverItsNeighbourhood)
{
    // Nine neighbourhoods contain the lone pixel, and each yields its value divided by 9, rounded
    // down: 255 gives 28, 17 gives 1 and 8 vanishes. The pairs 8 and 9, 17 and 18 sit on either
    // side of a step, so rounding to nearest would fail.
    const struct {
        int value, spread;
    } cases[] = {{255, 28}, {9, 1}, {8, 0}, {18, 2}, {17, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        CDib d;
        test::MakeImage(d, [&](int x, int y) { return x == 10 && y == 10 ? c.value : 0; });
        ASSERT_TRUE(Average(d));
        int bad = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                // The pixel lies at (10, 10), so the outputs that see it are columns and rows 9 to
                // 11.
                const bool inside = x >= 9 && x <= 11 && y >= 9 && y <= 11;
                bad += d.PixelAt(x, y) != static_cast<unsigned>(inside ? c.spread : 0);
            }
        EXPECT_EQ(bad, 0);
    }
}

TEST(TargetOpsAverage, MatchesTheIntegerBoxFilterAndKeepsTheBorder)
{
    // Every output is computed from the image as it was before the call.
    CDib d;
    test::MakeRandomImage(d, 5);
    CDib original;
    // Average works in place, so the input is first rebuilt pixel by pixel in a second image.
    test::MakeImage(original, [&](int x, int y) { return static_cast<int>(d.PixelAt(x, y)); });
    ASSERT_TRUE(Average(d));
    int bad = 0, border = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // Border pixels lack a full 3 x 3 neighbourhood and must keep their value; skipping
            // them also keeps the sum below inside the image.
            if (x == 0 || y == 0 || x == 255 || y == 255) {
                border += d.PixelAt(x, y) != original.PixelAt(x, y);
                continue;
            }
            unsigned s = 0;
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    s += original.PixelAt(x + dx, y + dy);
            // Truncating division of a sum of at most 9 * 255 = 2295.
            bad += d.PixelAt(x, y) != s / 9;
        }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(border, 0);
}

// ---------------------------------------------------------------------------------
// Text rendering

TEST(TargetOpsText, RenderingOfSimpleImages)
{
    const struct {
        const char* name;
        std::function<int(int, int)> image;
        std::function<int(int, int)> number;
    } cases[] = {
        {"all white", [](int, int) { return 255; }, [](int, int) { return 15; }},
        {"all black", [](int, int) { return 0; }, [](int, int) { return 0; }},
        {"right-most four columns white", [](int x, int) { return x >= 252 ? 255 : 0; },
         [](int line, int) { return line == 0 ? 15 : 0; }},
        {"top four rows white", [](int, int y) { return y < 4 ? 255 : 0; },
         [](int, int n) { return n == 0 ? 15 : 0; }},
        {"one cell of 16s", [](int x, int y) { return x >= 8 && x < 12 && y >= 20 && y < 24 ? 16 : 0; },
         [](int line, int n) { return line == 61 && n == 5 ? 1 : 0; }},
        // A cell summing to 255 gives 0, one summing to 256 gives 1.
        {"sums at a boundary",
         [](int x, int y) {
             if (x == 0 && y == 0)
                 return 255;
             if (x == 4 && y == 0)
                 return 128;
             if (x == 5 && y == 3)
                 return 128;
             return 0;
         },
         [](int line, int n) { return line == 62 && n == 0 ? 1 : 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDib d;
        test::MakeImage(d, c.image);
        EXPECT_EQ(TextRendering(d), Rendering(c.number));
    }
}

TEST(TargetOpsText, RenderingIsTheImageTurnedAQuarterTurnCounterClockwise)
{
    // Each 4 x 4 cell (column cx, row cy) holds 16 v: its number is v.
    auto v = [](int cx, int cy) { return (cx * 3 + cy * 7 + cx * cy) % 16; };
    CDib d;
    // Sixteen pixels of 16 v sum to 256 v. One pixel in each cell gets 15 more, which must be lost
    // in the division: v = 3 gives 783, still 3. The largest pixel is 16 * 15 + 15 = 255, so
    // nothing overflows a byte.
    test::MakeImage(d, [&](int x, int y) { return 16 * v(x / 4, y / 4) + (x % 4 == 1 && y % 4 == 2 ? 15 : 0); });
    const std::string text = TextRendering(d);
    // The right-most cell column becomes the first line, and each column is read from top to
    // bottom.
    EXPECT_EQ(text, Rendering([&](int line, int n) { return v(63 - line, n); }));
}

TEST(TargetOpsText, SaveAsTextWritesCrLfLinesAndReplacesAnOldFile)
{
    test::TempDir dir;
    CDib d;
    test::MakeImage(d, [](int x, int y) { return (x * 5 + y * 3) & 0xFF; });
    const auto before = Pixels(d);
    const fs::path path = dir / "image.txt";
    // The old file is longer than the new text, so leftovers would show if it were merely
    // overwritten from the start.
    test::WriteFileBytes(path, std::vector<std::uint8_t>(50000, 'x'));
    std::string reason;
    ASSERT_TRUE(SaveAsText(d, path.string(), &reason)) << reason;

    std::string expected = TextRendering(d);
    std::string crlf;
    // TextRendering ends lines with a bare line feed; the file must have a carriage return before
    // each one.
    for (char ch : expected) {
        if (ch == '\n')
            crlf += '\r';
        crlf += ch;
    }
    EXPECT_EQ(FileText(path), crlf);
    EXPECT_EQ(Pixels(d), before) << "the image is not changed";
    EXPECT_EQ(EntryCount(dir.path()), 1u) << "no temporary file is left";

    CDib white;
    test::MakeImage(white, [](int, int) { return 255; });
    ASSERT_TRUE(SaveAsText(white, path.string()));
    const std::string text = FileText(path);
    EXPECT_EQ(text, Rendering([](int, int) { return 15; }, "\r\n"));
    // Each of the 64 lines holds 64 times "15 " and two end bytes: 64 * 194 = 12416.
    EXPECT_EQ(text.size(), 64u * (64 * 3 + 2));
}

TEST(TargetOpsText, SaveAsTextReportsAFileThatCannotBeCreated)
{
    test::TempDir dir;
    CDib d;
    test::MakeImage(d, [](int, int) { return 200; });
    // Two ways to fail: a parent folder that does not exist, and a target that is itself a folder.
    for (const fs::path& p : {dir / "missing" / "image.txt", dir.path()}) {
        SCOPED_TRACE(p.string());
        std::string reason;
        EXPECT_FALSE(SaveAsText(d, p.string(), &reason));
        EXPECT_FALSE(reason.empty());
    }
    // Neither attempt may create the missing folder or leave a temporary file behind.
    EXPECT_EQ(EntryCount(dir.path()), 0u);
}
