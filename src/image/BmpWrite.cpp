// Writes coding images as 8-bit gray BMP files.
#include "image/BmpWrite.h"

#include <cstring>
#include <span>


namespace {
constexpr DWORD kPixelOffset = 14 + 40 + 4 * 256;  // 1078
constexpr DWORD kPixelBytes = 256 * 256;

// The file's bytes before the pixels of a coding image.
void FormHead(BYTE (&head)[kPixelOffset])
{
    const std::vector<BYTE> bytes = GrayBmpHead(256, 256);
    std::memcpy(head, bytes.data(), kPixelOffset);
}

}  // namespace

std::vector<BYTE> GrayBmpHead(int width, int height)
{
    const DWORD pixelBytes = (static_cast<DWORD>(width) + 3) / 4 * 4 * static_cast<DWORD>(height);
    BITMAPFILEHEADER file{kBmpSignature, kPixelOffset + pixelBytes, 0, 0, kPixelOffset};
    BITMAPINFOHEADER info{40, width, height, 1, 8, BI_RGB, pixelBytes, 0, 0, 256, 256};
    std::vector<BYTE> head(kPixelOffset);
    std::memcpy(head.data(), &file, sizeof file);
    std::memcpy(head.data() + 14, &info, sizeof info);
    BYTE* table = head.data() + 54;
    for (int i = 0; i < 256; ++i) {
        table[4 * i + 0] = static_cast<BYTE>(i);
        table[4 * i + 1] = static_cast<BYTE>(i);
        table[4 * i + 2] = static_cast<BYTE>(i);
        table[4 * i + 3] = 0;
    }
    return head;
}

// The file stores the bottom row first, and so does a coding image: its 65536 pixel
// bytes are the file's pixel block as they are.
std::vector<BYTE> EncodeGrayBmp(const CDib& image)
{
    BYTE head[kPixelOffset];
    FormHead(head);
    std::vector<BYTE> out;
    out.reserve(kPixelOffset + kPixelBytes);
    out.insert(out.end(), head, head + kPixelOffset);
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
    // Written from the image itself, without a copy of the file in memory.
    BYTE head[kPixelOffset];
    FormHead(head);
    const std::span<const BYTE> pieces[] = {{head, kPixelOffset}, {image.m_pBits, kPixelBytes}};
    return SaveBytes(path, pieces, reason);
}
