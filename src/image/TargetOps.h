// Operations on the target image: mirror left to right, 3 x 3 box filter, and a coarse
// 64 x 64 text rendering. They work on 256 x 256 8-bit images and refuse anything else
// (returning false and the reason), changing nothing.
#pragma once

#include <string>

#include "image/Dib.h"

bool FlipHorizontal(CDib& image, std::string* reason = nullptr);
bool Average(CDib& image, std::string* reason = nullptr);

// The text rendering: 64 lines of 64 numbers 0..15, each written "%d ", each line
// ended by "\n" (CR LF on disk). Line L covers columns 252-4L .. 255-4L, number N of a
// line rows 4N .. 4N+3 counted from the top: the picture turned a quarter turn
// counter-clockwise.
std::string TextRendering(const CDib& image);

// Writes the text rendering to `path`, replacing the file only when complete.
bool SaveAsText(const CDib& image, const std::string& path, std::string* reason = nullptr);
