// Writes coding images as 8-bit gray BMP files and makes blank ones.
#include "image/BmpWrite.h"

#include <cstring>


namespace {
constexpr DWORD kPixelOffset = 14 + 40 + 4 * 256;  // 1078
constexpr DWORD kPixelBytes = 256 * 256;
}  // namespace

std::vector<BYTE> EncodeGrayBmp(const CDib& image)
{
    // Headers and gray ramp are formed apart and the pixels appended, so no byte of the
    // file is written twice.
    BYTE head[kPixelOffset];
    BITMAPFILEHEADER file{kBmpSignature, kPixelOffset + kPixelBytes, 0, 0, kPixelOffset};
    BITMAPINFOHEADER info{40, 256, 256, 1, 8, BI_RGB, kPixelBytes, 0, 0, 256, 256};
    std::memcpy(head, &file, sizeof file);
    std::memcpy(head + 14, &info, sizeof info);
    BYTE* table = head + 54;
    for (int i = 0; i < 256; ++i) {
        table[4 * i + 0] = static_cast<BYTE>(i);
        table[4 * i + 1] = static_cast<BYTE>(i);
        table[4 * i + 2] = static_cast<BYTE>(i);
        table[4 * i + 3] = 0;
    }
    std::vector<BYTE> out;
    out.reserve(kPixelOffset + kPixelBytes);
    out.insert(out.end(), head, head + kPixelOffset);
    // The file stores the bottom row first, and so does the image: its 65536 pixel
    // bytes are the file's pixel block as they are.
    out.insert(out.end(), image.m_pBits, image.m_pBits + kPixelBytes);
    return out;
}

bool SaveGrayBmp(const CDib& image, const std::string& path, std::string* reason)
{
    if (!image.IsCodingImage()) {
        if (reason)
            *reason = image.CodingImageProblem();
        return false;
    }
    const std::vector<BYTE> bytes = EncodeGrayBmp(image);
    return SaveBytes(path, bytes.data(), bytes.size(), reason);
}

void MakeBlankImage(CDib& image, int gray)
{
    image.Release();
    image.Describe(256, 256, 8);
    image.AllocateBits();
    image.MakeGrayRamp();
    if (gray != 0)
        std::memset(image.m_pBits, gray & 0xFF, image.m_nImageBytes);
}
