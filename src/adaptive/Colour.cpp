// Colour files: the Y'CbCr conversions, the three planes coded by the gray coder at one
// shared rate, and decoding them back to red, green and blue.
#include "adaptive/Colour.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "adaptive/Bisection.h"
#include "adaptive/Encoder.h"
#include "adaptive/Format.h"
#include "measure/Measure.h"
#include "platform/Failure.h"

namespace adaptive {

namespace {

// Floor of a / 2^shift for any sign (>> of a negative number rounds down).
constexpr std::int64_t FloorShift(std::int64_t a, int shift) { return a >> shift; }

std::uint8_t Clamp255(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255)); }

// PSNR over red, green and blue of a colour file decoded against `image`.
double RgbPsnr(const std::vector<std::uint8_t>& file, const picture::RgbImage& image)
{
    picture::RgbImage decoded;
    if (!DecodeColour(file, 1, decoded, nullptr))
        return 0;
    return measure::Psnr(decoded, image).value_or(0);
}

// The weights of Cb and Cr in 1/65536; each row adds to 0, so gray has no chroma.
constexpr int kChromaWeights[2][3] = {{-11059, -21709, 32768}, {32768, -27439, -5329}};

// The three coders of one picture, each searched once.
struct PlaneCoders {
    using Plans = std::array<Plan, 3>;

    ColourPlanes planes;
    std::unique_ptr<Encoder> coders[3];
    ColourTuning tuning;

    PlaneCoders(const picture::RgbImage& image, const ColourTuning& tuning, int threads)
        : planes(ToPlanes(image)), tuning(tuning)
    {
        coders[0] = std::make_unique<Encoder>(planes.luma, threads);
        for (int c = 0; c < 2; ++c)
            coders[c + 1] = std::make_unique<Encoder>(planes.chroma[c], threads);
    }

    // The quality plane `c` is coded at for the luma's `quality`.
    double QualityOf(int c, double quality) const
    {
        return c == 0 ? quality : std::min(100.0, quality + (c == 1 ? tuning.cbOffset : tuning.crOffset));
    }

    // The setting of plane `c` at the luma's `quality`: as that quality's in user terms
    // (2 x 2 blocks from kFineQuality), or with 2 x 2 smallest blocks over the whole range
    // (their near search when `nearFine`).
    Setting SettingFor(int c, double quality, bool fine, bool nearFine = false) const
    {
        if (!fine)
            return SettingOf(QualityOf(c, quality));
        Setting s = SettingAt(QualityOf(c, quality), true);
        s.nearFine = nearFine;
        return s;
    }

    // The three planes' choices at a luma quality, one plane after another, each on
    // the threads by itself.
    Plans Choose(double quality) const
    {
        Plans plans;
        for (int c = 0; c < 3; ++c)
            plans[static_cast<std::size_t>(c)] = coders[c]->Choose(SettingFor(c, quality, false));
        return plans;
    }

    std::vector<std::uint8_t> Finish(Plans plans, bool chooseDeblock) const
    {
        std::vector<std::uint8_t> files[3];
        for (int c = 0; c < 3; ++c)
            files[c] = coders[c]->Finish(std::move(plans[static_cast<std::size_t>(c)]), chooseDeblock);
        return WriteColourFile(files);
    }

    // The colour file's length (its header, then the three payloads, each after its
    // residual step when a plane has the residual layer).
    static std::size_t FileBytes(const Plans& plans)
    {
        std::size_t bytes = kColourHeaderBytes;
        bool residual = false;
        for (const Plan& plan : plans) {
            bytes += plan.payload.size();
            residual |= plan.p.residualStep > 0;
        }
        return bytes + (residual ? 3 : 0);
    }

    // The planes' choices at about the largest luma quality whose whole file fits
    // `budget` bytes, searched as for gray (Encoder::Fit) over kLowestQuality..100 from
    // `start` (NaN: StartQuality of the budget), one quality at a time, its planes one
    // after another, each on the threads by itself, with 2 x 2 smallest blocks when `fine`
    // (their near search when `nearFine`), else 4 x 4 ones. False when even the lowest
    // quality does not fit, with `best` then at that quality; `fitted` gets the luma's
    // quality.
    bool Fit(double budget, Plans& best, bool fine, bool nearFine, double start, double* fitted) const
    {
        QualitySearch search;
        search.lowest = kLowestQuality;
        const double bpp = budget * 8 / (static_cast<double>(planes.luma.width) * planes.luma.height);
        search.start = std::clamp(std::isnan(start) ? StartQuality(bpp) : start, kLowestQuality, 100.0);
        return FitQuality(
            budget, search,
            [&](double quality) {
                Plans plans;
                for (int c = 0; c < 3; ++c)
                    plans[static_cast<std::size_t>(c)] =
                        coders[c]->Choose(fine ? SettingFor(c, quality, true, nearFine)
                                               : SettingAt(QualityOf(c, quality), false));
                return plans;
            },
            [](const Plans& plans) { return FileBytes(plans); }, best, fitted);
    }
};

}  // namespace

ColourPlanes ToPlanes(const picture::RgbImage& image)
{
    const int width = image.width;
    const int height = image.height;
    ColourPlanes out;
    out.luma = picture::ToGray(image);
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
    if (!CheckCodingSize(image.width, image.height, reason))
        return false;
    if (image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3)
        return Fail(reason, "the image's pixels do not match its size");
    if (IsGray(image))  // luma of a gray pixel is its value
        return Encode(picture::ToGray(image), options, file, reason);
    // The three planes' searches live together. A plane has 2 x 2 blocks from
    // kFineQuality of its own quality, and with a budget every plane has them.
    std::int64_t bytes = 0;
    for (int c = 0; c < 3; ++c) {
        const double offset = c == 0 ? 0 : c == 1 ? tuning.cbOffset : tuning.crOffset;
        const bool fine = options.bpp > 0 || std::min(100.0, options.quality + offset) >= kFineQuality;
        bytes += c == 0 ? CodingBytes(image.width, image.height, fine)
                        : CodingBytes(ChromaSide(image.width), ChromaSide(image.height), fine);
    }
    if (!CheckCodingMemory(bytes, reason))
        return false;
    PlaneCoders coders(image, tuning, options.threads);
    if (options.bpp <= 0) {
        file = coders.Finish(coders.Choose(options.quality), true);
        return true;
    }
    const double budget = options.bpp * image.width * image.height / 8.0;
    // A budget is fitted with 2 x 2 blocks open in every plane, at every rate.
    PlaneCoders::Plans plans;
    double quality = 0;
    if (!coders.Fit(budget, plans, true, true, NAN, &quality))
        return Fail(reason, "even the lowest quality takes " + std::to_string(PlaneCoders::FileBytes(plans)) +
                                " bytes, more than the budget of " + std::to_string(static_cast<long>(budget)));
    file = coders.Finish(std::move(plans), true);
    double psnr = RgbPsnr(file, image);
    // Another fit's file replaces the one kept when its PSNR over red, green and blue is
    // better (on a tie when it is smaller).
    auto keepBetter = [&](PlaneCoders::Plans other) {
        std::vector<std::uint8_t> bytes = coders.Finish(std::move(other), true);
        const double otherPsnr = RgbPsnr(bytes, image);
        if (otherPsnr > psnr || (otherPsnr == psnr && bytes.size() < file.size())) {
            file = std::move(bytes);
            psnr = otherPsnr;
        }
    };
    // Fitted again from there with the wide 2 x 2 search where the luma's quality is
    // small enough for it to count, the better PSNR over red, green and blue kept (on a
    // tie the smaller file, then the first), as for gray.
    if (quality >= kWideFineQuality) {
        for (auto& coder : coders.coders)
            coder->DropNearSearch();
        PlaneCoders::Plans wide;
        if (coders.Fit(budget, wide, true, false, quality, nullptr))
            keepBetter(std::move(wide));
    }
    // And with 4 x 4 smallest blocks, whose leaves the residual layer reaches, as for gray.
    PlaneCoders::Plans coarse;
    if (coders.Fit(budget, coarse, false, false, NAN, nullptr))
        keepBetter(std::move(coarse));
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
        image = picture::ToRgb(gray);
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
