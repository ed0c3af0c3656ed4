// The limits every picture the program reads, decodes or writes is held to: the sides,
// the pixel count and the memory a decoder may take for one picture. They are checked
// before anything of the picture's size is allocated.
//
// A user or an administrator may lower the pixel count (never raise it): the tool's
// --max-pixels N, or KORVANE_MAX_PIXELS=N in the environment; the smaller of the two
// holds. The memory budget follows the pixel count.
#pragma once

#include <cstdint>
#include <string>

namespace limits {

// The largest side of a picture, in pixels.
inline constexpr int kMaxSide = 16384;
// The most pixels of one picture (16384 x 8192), and so of a decoded or scaled output.
inline constexpr std::int64_t kMaxPixels = std::int64_t{1} << 27;
// Bytes a reader or decoder may allocate for each pixel of the limit: 32, so 4 GiB at
// 2^27 pixels. Coding such a picture takes about 24 bytes a pixel.
inline constexpr std::int64_t kBudgetBytesPerPixel = 32;
// The environment variable that lowers the pixel count.
inline constexpr const char* kMaxPixelsVariable = "KORVANE_MAX_PIXELS";

// The pixel count in force: kMaxPixels, or less where KORVANE_MAX_PIXELS or
// LowerMaxPixels said so.
std::int64_t MaxPixels();
// The memory budget in force, in bytes: kBudgetBytesPerPixel * MaxPixels().
std::int64_t MemoryBudget();
// The most a reader may hold at once of a picture's file or a library's tables: a quarter
// of the memory budget (1 GiB at the built-in pixel count), and 64 MiB however low the
// count, for a small picture with much else in its file.
std::int64_t ReaderBytes();
// Lowers the pixel count to `pixels` (at least 1); a value above the one in force
// changes nothing.
void LowerMaxPixels(std::int64_t pixels);
// Puts the pixel count back to what the environment says (for tests).
void ResetMaxPixels();

// Parses a pixel count as the option and the variable take it: a whole decimal number
// from 1 to kMaxPixels. False for anything else.
bool ParsePixelCount(const std::string& text, std::int64_t& pixels);

// Whether both sides of a `width` x `height` picture are from `least` to kMaxSide
// pixels (a coder may take no fewer than a few pixels a side).
constexpr bool SidesWithin(std::int64_t width, std::int64_t height, std::int64_t least = 1)
{
    return least <= width && width <= kMaxSide && least <= height && height <= kMaxSide;
}

// Whether a picture of `width` x `height` is within the limits; if not, `reason` (when
// given) says why in words ("the picture is 40000 x 40000 pixels, larger than 16384 on
// a side"). `what` names the thing ("the picture", "the decoded image").
bool PictureFits(std::int64_t width, std::int64_t height, std::string* reason, const char* what = "the picture");

}  // namespace limits
