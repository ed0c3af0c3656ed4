// The target image operations: mirror, box filter and the 64 x 64 text rendering.
#include "image/TargetOps.h"

#include <cstdio>
#include <vector>

namespace {

// True means that the caller must stop. The operations call this before their first pixel access,
// since their loops rely on the fixed 256 x 256 size.
bool Refuse(const CDib& image, std::string* reason)
{
    if (image.IsCodingImage())
        return false;
    if (reason)
        *reason = image.CodingImageProblem();
    return true;
}

}  // namespace

bool FlipHorizontal(CDib& image, std::string* reason)
{
    if (Refuse(image, reason))
        return false;
    for (int y = 0; y < 256; ++y) {
        // Each step swaps a pair, from columns 0 and 255 to columns 127 and 128. Running x on to
        // 255 would swap every pair a second time and undo the mirror.
        for (int x = 0; x < 128; ++x) {
            unsigned left = image.PixelAt(x, y);
            unsigned right = image.PixelAt(255 - x, y);
            image.PutPixel(x, y, static_cast<int>(right));
            image.PutPixel(255 - x, y, static_cast<int>(left));
        }
    }
    return true;
}

bool Average(CDib& image, std::string* reason)
{
    if (Refuse(image, reason))
        return false;
    const CSize size = image.Size();
    const int w = size.cx;
    const int h = size.cy;
    // Every output depends only on the image as it was: compute all, then write.
    std::vector<std::int32_t> table(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    const double ninth = 1.0 / 9;
    // The loops leave out the outermost rows and columns, where the 3 x 3 neighbourhood would
    // reach outside the image. Those border pixels keep their old values.
    for (int x = 1; x < w - 1; ++x) {
        for (int y = 1; y < h - 1; ++y) {
            float sum = 0;
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    sum = static_cast<float>(sum + static_cast<float>(image.PixelAt(x + dx, y + dy)));
            // Sums are whole numbers up to 2295, exact in single precision; the
            // truncated product with the double nearest 1/9 is exactly sum / 9.
            table[static_cast<std::size_t>(x) * h + y] = static_cast<std::int32_t>(sum * ninth);
        }
    }
    // The table is laid out by columns, so this pass must use the same index as the one above:
    // with h = 256, pixel (2, 3) is at 2 * 256 + 3 = 515.
    for (int x = 1; x < w - 1; ++x)
        for (int y = 1; y < h - 1; ++y)
            image.PutPixel(x, y, table[static_cast<std::size_t>(x) * h + y]);
    return true;
}

// The size is not checked here. The caller must pass a 256 x 256 image with pixels, as SaveAsText
// makes sure of with Refuse.
std::string TextRendering(const CDib& image)
{
    std::string text;
    // A number takes at most three characters, as in "15 ", and each line adds its "\n".
    text.reserve(64 * (64 * 3 + 1));
    char number[16];
    for (int u = 252; u >= 0; u -= 4) {
        for (int v = 0; v <= 252; v += 4) {
            int sum = 0;
            for (int i = 0; i < 4; ++i)
                for (int k = 0; k < 4; ++k)
                    sum += static_cast<int>(image.PixelAt(u + i, v + k));
            // The sum covers 16 pixels, so dividing by 256 gives their mean divided by 16, rounded
            // down. Sixteen pixels of 100 give 1600 / 256 = 6, and sixteen of 255 give 4080 / 256
            // = 15.
            std::snprintf(number, sizeof number, "%d ", sum / 256);
            text += number;
        }
        text += "\n";
    }
    return text;
}

bool SaveAsText(const CDib& image, const std::string& path, std::string* reason)
{
    if (Refuse(image, reason))
        return false;
    try {
        std::string text = TextRendering(image);
        CSaveFile file;
        CFileException error(CFileException::none, path);
        if (!file.Open(path, CFile::modeCreate | CFile::modeWrite | CFile::shareDenyNone | CFile::typeText,
                       &error))
            throw error;
        file.WriteString(text);
        // Commit comes after the whole text is written; an exception before it skips it.
        file.Commit();
        return true;
    } catch (const CException& e) {
        if (reason)
            *reason = e.GetErrorMessage();
        return false;
    }
}
