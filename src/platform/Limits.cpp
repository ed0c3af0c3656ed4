// The picture limits in force: the built-in ones, lowered by the environment and the
// command line.
#include "platform/Limits.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>

namespace limits {

namespace {

std::int64_t FromEnvironment()
{
    std::int64_t pixels = kMaxPixels;
    const char* text = std::getenv(kMaxPixelsVariable);
    if (text && *text) {
        std::int64_t value = 0;
        // A value that is not a pixel count is taken as the smallest one, so that a
        // mistyped policy errs on the safe side.
        pixels = ParsePixelCount(text, value) ? value : 1;
    }
    return pixels;
}

// 0 until first asked: the environment is read once.
std::atomic<std::int64_t> g_maxPixels{0};

}  // namespace

std::int64_t MaxPixels()
{
    std::int64_t pixels = g_maxPixels.load(std::memory_order_relaxed);
    if (pixels == 0) {
        std::int64_t expected = 0;
        pixels = FromEnvironment();
        if (!g_maxPixels.compare_exchange_strong(expected, pixels))
            pixels = expected;
    }
    return pixels;
}

std::int64_t MemoryBudget()
{
    return kBudgetBytesPerPixel * MaxPixels();
}

std::int64_t ReaderBytes()
{
    return std::max<std::int64_t>(MemoryBudget() / 4, std::int64_t{64} << 20);
}

void LowerMaxPixels(std::int64_t pixels)
{
    if (pixels < 1)
        pixels = 1;
    std::int64_t current = MaxPixels();
    while (pixels < current && !g_maxPixels.compare_exchange_weak(current, pixels)) {
    }
}

void ResetMaxPixels()
{
    g_maxPixels.store(FromEnvironment());
}

bool ParsePixelCount(const std::string& text, std::int64_t& pixels)
{
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < 1 || value > kMaxPixels)
        return false;
    pixels = value;
    return true;
}

bool PictureFits(std::int64_t width, std::int64_t height, std::string* reason, const char* what)
{
    const auto size = [&] { return std::to_string(width) + " x " + std::to_string(height) + " pixels"; };
    std::string why;
    if (width <= 0 || height <= 0)
        why = "the width or height is not positive";
    else if (!SidesWithin(width, height))
        why = std::string(what) + " is " + size() + ", larger than " + std::to_string(kMaxSide) + " on a side";
    else if (width * height > MaxPixels())
        why = std::string(what) + " is " + size() + ", more than " + std::to_string(MaxPixels()) + " in all";
    if (why.empty())
        return true;
    if (reason)
        *reason = why;
    return false;
}

}  // namespace limits
