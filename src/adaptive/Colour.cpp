// Colour files: the Y'CbCr conversions, the three planes coded by the gray coder at one
// shared rate, and decoding them back to red, green and blue.
#include "adaptive/Colour.h"

#include <algorithm>
#include <memory>

#include "adaptive/Encoder.h"
#include "adaptive/Format.h"

namespace adaptive {

namespace {

bool Fail(std::string* reason, const std::string& text)
{
    if (reason)
        *reason = text;
    return false;
}

// Floor of a / 2^shift for any sign (>> of a negative number rounds down).
constexpr std::int64_t FloorShift(std::int64_t a, int shift) { return a >> shift; }

std::uint8_t Clamp255(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255)); }

// The weights of Cb and Cr in 1/65536; each row adds to 0, so gray has no chroma.
constexpr int kChromaWeights[2][3] = {{-11059, -21709, 32768}, {32768, -27439, -5329}};

// The three coders of one picture, each searched once.
struct PlaneCoders {
    ColourPlanes planes;
    std::unique_ptr<Encoder> coders[3];

    PlaneCoders(const picture::RgbImage& image, int threads) : planes(ToPlanes(image))
    {
        coders[0] = std::make_unique<Encoder>(planes.luma, threads);
        for (int c = 0; c < 2; ++c)
            coders[c + 1] = std::make_unique<Encoder>(planes.chroma[c], threads);
    }

    std::vector<std::uint8_t> Code(double quality, const ColourTuning& tuning, bool chooseDeblock)
    {
        std::vector<std::uint8_t> files[3];
        files[0] = coders[0]->Code(quality, chooseDeblock);
        files[1] = coders[1]->Code(std::min(100.0, quality + tuning.cbOffset), chooseDeblock);
        files[2] = coders[2]->Code(std::min(100.0, quality + tuning.crOffset), chooseDeblock);
        return WriteColourFile(files);
    }
};

}  // namespace

bool IsGray(const picture::RgbImage& image)
{
    for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3)
        if (image.rgb[i] != image.rgb[i + 1] || image.rgb[i + 1] != image.rgb[i + 2])
            return false;
    return true;
}

ColourPlanes ToPlanes(const picture::RgbImage& image)
{
    const int width = image.width;
    const int height = image.height;
    ColourPlanes out;
    out.luma.width = width;
    out.luma.height = height;
    out.luma.pixels.resize(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < out.luma.pixels.size(); ++i) {
        const unsigned r = image.rgb[3 * i];
        const unsigned g = image.rgb[3 * i + 1];
        const unsigned b = image.rgb[3 * i + 2];
        out.luma.pixels[i] = static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
    }
    const int cw = ChromaSide(width);
    const int ch = ChromaSide(height);
    // The samples that cover the picture; those beyond repeat the last.
    const int usedW = (width + 1) / 2;
    const int usedH = (height + 1) / 2;
    for (int c = 0; c < 2; ++c) {
        picture::GrayImage& plane = out.chroma[c];
        plane.width = cw;
        plane.height = ch;
        plane.pixels.resize(static_cast<std::size_t>(cw) * ch);
        const int* w = kChromaWeights[c];
        for (int j = 0; j < ch; ++j)
            for (int i = 0; i < cw; ++i) {
                const int si = std::min(i, usedW - 1);
                const int sj = std::min(j, usedH - 1);
                std::int64_t sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const int x = std::min(2 * si + dx, width - 1);
                        const int y = std::min(2 * sj + dy, height - 1);
                        const std::uint8_t* p = &image.rgb[3 * (static_cast<std::size_t>(y) * width + x)];
                        sum += w[0] * p[0] + w[1] * p[1] + w[2] * p[2];
                    }
                // 128 + sum / (4 * 65536), half up.
                plane.pixels[static_cast<std::size_t>(j) * cw + i] = Clamp255(128 + FloorShift(sum + (1 << 17), 18));
            }
    }
    return out;
}

picture::RgbImage FromPlanes(const picture::GrayImage& luma, const picture::GrayImage& cb,
                             const picture::GrayImage& cr)
{
    const int width = luma.width;
    const int height = luma.height;
    const int usedW = (width + 1) / 2;
    const int usedH = (height + 1) / 2;
    picture::RgbImage out;
    out.width = width;
    out.height = height;
    out.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    // Each pixel's nearest chroma sample and its next nearest along each axis (the
    // pixel sits a quarter of a sample from the first), kept inside the used samples.
    auto near = [](int at, int used, int& first, int& second) {
        first = at / 2;
        second = std::clamp(at % 2 ? first + 1 : first - 1, 0, used - 1);
    };
    for (int y = 0; y < height; ++y) {
        int j0 = 0;
        int j1 = 0;
        near(y, usedH, j0, j1);
        for (int x = 0; x < width; ++x) {
            int i0 = 0;
            int i1 = 0;
            near(x, usedW, i0, i1);
            // Chroma in 1/16, less 128.
            auto up = [&](const picture::GrayImage& plane) {
                auto at = [&](int i, int j) { return static_cast<int>(plane.pixels[static_cast<std::size_t>(j) * plane.width + i]); };
                return 9 * at(i0, j0) + 3 * at(i1, j0) + 3 * at(i0, j1) + at(i1, j1) - 16 * 128;
            };
            const std::int64_t u = up(cb);
            const std::int64_t v = up(cr);
            const std::int64_t l = luma.pixels[static_cast<std::size_t>(y) * width + x];
            // Weights in 1/65536 on chroma in 1/16: one rounding of 2^20.
            constexpr int kHalf = 1 << 19;
            std::uint8_t* p = &out.rgb[3 * (static_cast<std::size_t>(y) * width + x)];
            p[0] = Clamp255(l + FloorShift(91881 * v + kHalf, 20));
            p[1] = Clamp255(l + FloorShift(-22554 * u - 46802 * v + kHalf, 20));
            p[2] = Clamp255(l + FloorShift(116130 * u + kHalf, 20));
        }
    }
    return out;
}

bool EncodeColour(const picture::RgbImage& image, const EncodeOptions& options, const ColourTuning& tuning,
                  std::vector<std::uint8_t>& file, std::string* reason)
{
    if (image.width < kMinSide || image.width > kMaxSide || image.height < kMinSide || image.height > kMaxSide)
        return Fail(reason, "the image is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                                " pixels; the coder takes 8 to 16384 a side");
    if (image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3)
        return Fail(reason, "the image's pixels do not match its size");
    if (IsGray(image)) {
        picture::GrayImage gray{image.width, image.height, {}};
        gray.pixels.reserve(image.rgb.size() / 3);
        for (std::size_t i = 0; i < image.rgb.size(); i += 3)
            gray.pixels.push_back(image.rgb[i]);
        return Encode(gray, options, file, reason);
    }
    PlaneCoders coders(image, options.threads);
    if (options.bpp <= 0) {
        file = coders.Code(options.quality, tuning, true);
        return true;
    }
    // The largest luma quality whose whole file fits, by bisection as for gray.
    const double budget = options.bpp * image.width * image.height / 8.0;
    double low = 0;
    double high = 100;
    const std::vector<std::uint8_t> least = coders.Code(low, tuning, false);
    if (static_cast<double>(least.size()) > budget)
        return Fail(reason, "even the lowest quality takes " + std::to_string(least.size()) +
                                " bytes, more than the budget of " + std::to_string(static_cast<long>(budget)));
    if (static_cast<double>(coders.Code(high, tuning, false).size()) <= budget) {
        low = high;
    } else {
        for (int i = 0; i < 10; ++i) {
            const double mid = (low + high) / 2;
            if (static_cast<double>(coders.Code(mid, tuning, false).size()) <= budget)
                low = mid;
            else
                high = mid;
        }
    }
    file = coders.Code(low, tuning, true);
    return true;
}

bool EncodeColour(const picture::RgbImage& image, const EncodeOptions& options, std::vector<std::uint8_t>& file,
                  std::string* reason)
{
    return EncodeColour(image, options, ColourTuning{}, file, reason);
}

bool DecodeColour(const std::vector<std::uint8_t>& file, int scale, picture::RgbImage& image, std::string* reason)
{
    if (!IsColourFile(file)) {
        picture::GrayImage gray;
        if (!Decode(file, scale, gray, reason))
            return false;
        picture::RgbImage out;
        out.width = gray.width;
        out.height = gray.height;
        out.gray = true;
        out.rgb.resize(gray.pixels.size() * 3);
        for (std::size_t i = 0; i < gray.pixels.size(); ++i)
            out.rgb[3 * i] = out.rgb[3 * i + 1] = out.rgb[3 * i + 2] = gray.pixels[i];
        image = std::move(out);
        return true;
    }
    if (scale < 1 || scale > 8)
        return Fail(reason, "the scale " + std::to_string(scale) + " is outside 1..8");
    std::vector<std::uint8_t> planes[3];
    if (!ReadColourPlanes(file, scale, planes, reason))
        return false;
    picture::GrayImage decoded[3];
    for (int c = 0; c < 3; ++c)
        if (!Decode(planes[c], scale, decoded[c], reason))
            return false;
    image = FromPlanes(decoded[0], decoded[1], decoded[2]);
    return true;
}

bool IsColour(const std::vector<std::uint8_t>& file)
{
    return IsColourFile(file);
}

}  // namespace adaptive
