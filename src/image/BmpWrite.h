// Writing images: every written image is an 8-bit 256 x 256 BMP with a 256-entry gray
// ramp, rows bottom-up, pixels at offset 1078.
#pragma once

#include <string>
#include <vector>

#include "image/Dib.h"

// The file bytes of `image` (a coding image, see CDib::IsCodingImage).
std::vector<BYTE> EncodeGrayBmp(const CDib& image);

// Writes `image` to `path` through a temporary file renamed over the target; returns
// false with the reason in words (the path is not part of it) and leaves any
// previous file untouched when that fails.
bool SaveGrayBmp(const CDib& image, const std::string& path, std::string* reason);

// Callers that still read through this header; remove once compare-search includes
// image/ImageLoad.h itself.
#include "image/ImageLoad.h"
