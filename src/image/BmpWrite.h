// Writing images: every written image is an 8-bit 256 x 256 BMP with a 256-entry gray
// ramp, rows bottom-up, pixels at offset 1078.
#pragma once

#include <string>
#include <vector>

#include "image/Dib.h"

// The bytes before the pixels of an 8-bit gray BMP of `width` x `height` (positive,
// rows padded to 4 bytes): file header, 40-byte info header and the 256-entry gray
// ramp, 1078 bytes. The one head of every gray BMP the program writes.
std::vector<BYTE> GrayBmpHead(int width, int height);

// The file bytes of `image` (a coding image, see CDib::IsCodingImage).
std::vector<BYTE> EncodeGrayBmp(const CDib& image);

// Writes `image` to `path` through a temporary file renamed over the target; returns
// false with the reason in words (the path is not part of it) and leaves any
// previous file untouched when that fails.
bool SaveGrayBmp(const CDib& image, const std::string& path, std::string* reason);

// Callers that still read through this header; remove once compare-search includes
// image/ImageLoad.h itself.
#include "image/ImageLoad.h"
