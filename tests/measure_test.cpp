// PSNR and SSIM conventions, and the best file within a byte budget.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "coding/Quality.h"
#include "image/BmpWrite.h"
#include "image/Dib.h"
#include "measure/BdRate.h"
#include "measure/Budget.h"
#include "measure/Measure.h"
#include "picture/Picture.h"

namespace {

using picture::GrayImage;

GrayImage Noise(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    GrayImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height)};
    for (auto& p : image.pixels)
        p = static_cast<std::uint8_t>(random() % 256);
    return image;
}

TEST(MeasurePsnr, InfiniteForIdenticalPicturesAndPeak255)
{
    GrayImage a{4, 2, std::vector<std::uint8_t>(8, 100)};
    EXPECT_EQ(measure::Psnr(a, a), std::numeric_limits<double>::infinity());
    GrayImage b{4, 2, std::vector<std::uint8_t>(8, 101)};
    EXPECT_NEAR(*measure::Psnr(a, b), 20 * std::log10(255.0), 1e-12);  // MSE 1
    // Squared errors 81 and seven ones: MSE 11.
    b.pixels[0] = 100 + 9;
    EXPECT_NEAR(*measure::Psnr(a, b), 10 * std::log10(255.0 * 255.0 / 11.0), 1e-12);
    EXPECT_EQ(measure::SquaredError(a, b), 88u);
    // Colour: the mean over every sample of red, green and blue.
    picture::RgbImage c{2, 1, std::vector<std::uint8_t>(6, 50), false};
    picture::RgbImage d = c;
    d.rgb[5] = 56;  // one squared error of 36 in six samples: MSE 6
    EXPECT_NEAR(*measure::Psnr(c, d), 10 * std::log10(255.0 * 255.0 / 6.0), 1e-12);
    // Printed figures: identical pictures as 99 dB where a number must be finite.
    EXPECT_EQ(measure::FiniteDb(*measure::Psnr(a, a)), 99.0);
    EXPECT_EQ(measure::FiniteDb(*measure::Psnr(a, b)), *measure::Psnr(a, b));
    // The fixed-grid coder's images: the same figure.
    CDib x, y;
    MakeBlankImage(x);
    MakeBlankImage(y);
    y.PutPixel(3, 7, 10);
    EXPECT_EQ(Psnr(x, y), measure::PsnrOfSquaredError(100, 65536));
    EXPECT_TRUE(std::isinf(Psnr(x, x)));
}

// Nothing is compared in part: pictures of other sizes, other channels, or samples that
// are not a whole picture give no value.
TEST(MeasurePsnr, RefusesPicturesThatDoNotMatch)
{
    const GrayImage a = Noise(4, 2, 1);
    const std::vector<std::uint8_t> eight(8, 7), seven(7, 7), twentyFour(24, 7);
    const struct {
        const char* what;
        measure::Plane b;
    } cases[] = {
        {"same samples, other sides", measure::Plane(eight, 2, 4)},
        {"shorter", measure::Plane(seven, 4, 2)},
        {"other channels", measure::Plane(twentyFour, 4, 2, 3)},
        {"no pixels", measure::Plane(std::span<const std::uint8_t>(), 0, 0)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(measure::Psnr(a, c.b).has_value()) << c.what;
        EXPECT_FALSE(measure::Psnr(c.b, a).has_value()) << c.what;
        EXPECT_FALSE(measure::SquaredError(a, c.b).has_value()) << c.what;
        EXPECT_FALSE(measure::Ssim(Noise(12, 12, 2), c.b).has_value()) << c.what;
    }
    // A plane whose samples are not its width x height.
    const GrayImage broken{4, 2, seven};
    EXPECT_FALSE(measure::Psnr(broken, broken).has_value());
}

// The window's weights: the one-dimensional Gaussian of sigma 1.5 over -5..5, summing to 1.
double CentreWeight()
{
    double total = 0;
    for (int k = -5; k <= 5; ++k)
        total += std::exp(-k * k / (2 * 1.5 * 1.5));
    return 1 / total;
}

TEST(MeasureSsim, OneForIdenticalPicturesAndKnownValuesOfOneWindow)
{
    const GrayImage noise = Noise(40, 23, 3);
    EXPECT_EQ(measure::Ssim(noise, noise), 1.0);
    picture::RgbImage colour{20, 13, std::vector<std::uint8_t>(20 * 13 * 3), false};
    for (std::size_t i = 0; i < colour.rgb.size(); ++i)
        colour.rgb[i] = static_cast<std::uint8_t>(i * 37 % 251);
    EXPECT_EQ(measure::Ssim(colour, colour), 1.0);

    const double c1 = (0.01 * 255) * (0.01 * 255);
    const double c2 = (0.03 * 255) * (0.03 * 255);
    // Two flat 11 x 11 pictures: one window, no variance, luminance alone.
    const GrayImage flat100{11, 11, std::vector<std::uint8_t>(121, 100)};
    const GrayImage flat110{11, 11, std::vector<std::uint8_t>(121, 110)};
    EXPECT_NEAR(*measure::Ssim(flat100, flat110), (2 * 100.0 * 110 + c1) / (100.0 * 100 + 110.0 * 110 + c1), 1e-12);
    // Flat against columns 128 - 20 left of the centre, 128 + 20 right of it and 128 in
    // it: the same weighted mean, variance 20^2 (1 - w0) with w0 the centre column's
    // weight, no covariance.
    GrayImage columns{11, 11, std::vector<std::uint8_t>(121)};
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 11; ++x)
            columns.pixels[std::size_t(y) * 11 + x] = static_cast<std::uint8_t>(x < 5 ? 108 : x > 5 ? 148 : 128);
    const GrayImage flat128{11, 11, std::vector<std::uint8_t>(121, 128)};
    const double variance = 400 * (1 - CentreWeight());
    EXPECT_NEAR(*measure::Ssim(flat128, columns), c2 / (variance + c2), 1e-12);
    EXPECT_EQ(measure::Ssim(flat128, columns), measure::Ssim(columns, flat128));

    // Below one window nothing is measured; noise added lowers the figure.
    EXPECT_FALSE(measure::Ssim(Noise(10, 30, 4), Noise(10, 30, 5)).has_value());
    GrayImage noisier = noise;
    for (std::size_t i = 0; i < noisier.pixels.size(); i += 3)
        noisier.pixels[i] = static_cast<std::uint8_t>(255 - noisier.pixels[i]);
    EXPECT_LT(*measure::Ssim(noise, noisier), 0.9);
}

// A coder of made-up files: a size and PSNR for each quality, counting its calls.
struct Table {
    std::map<int, std::pair<std::size_t, double>> files;
    std::map<int, int> calls;
    measure::CodeAt Coder()
    {
        return [this](int q, measure::Point& p, std::string* reason) {
            ++calls[q];
            const auto f = files.find(q);
            if (f == files.end()) {
                *reason = "no file at " + std::to_string(q);
                return false;
            }
            p.bytes = f->second.first;
            p.psnr = f->second.second;
            return true;
        };
    }
};

TEST(BudgetSearch, ShortRangeTakesTheBestThatFitsEachQualityCodedOnce)
{
    // Sizes step back at 4; 3 and 5 tie on PSNR (the smaller file wins), 6 and 7 tie on
    // both (the lower quality wins).
    Table t;
    t.files = {{1, {100, 20}}, {2, {150, 24}}, {3, {210, 27}}, {4, {200, 26}},
               {5, {205, 27}}, {6, {300, 30}}, {7, {300, 30}}, {8, {400, 29}}};
    measure::BudgetSearch search(1, 8, t.Coder());
    const struct {
        std::size_t budget;
        int quality;  // 0: none fits
    } cases[] = {{99, 0}, {100, 1}, {199, 2}, {204, 4}, {209, 5}, {250, 5}, {300, 6}, {10000, 6}};
    for (const auto& c : cases) {
        std::optional<measure::Point> best;
        std::string reason;
        ASSERT_TRUE(search.BestWithin(c.budget, best, &reason)) << reason;
        EXPECT_EQ(best ? best->quality : 0, c.quality) << c.budget;
        if (best) {
            EXPECT_EQ(best->bytes, t.files[best->quality].first);
        }
    }
    for (const auto& [q, n] : t.calls)
        EXPECT_EQ(n, 1) << q;
    measure::Point p;
    ASSERT_TRUE(search.At(50, p, nullptr));  // clamped into the range
    EXPECT_EQ(p.quality, 8);
    // A coder that fails fails the search, with its reason.
    t.files.erase(8);
    measure::BudgetSearch broken(1, 8, t.Coder());
    std::optional<measure::Point> best;
    std::string reason;
    EXPECT_FALSE(broken.BestWithin(1000, best, &reason));
    EXPECT_EQ(reason, "no file at 8");
}

TEST(BudgetSearch, LongRangeHalvesToTheLargestThatFits)
{
    // 1..5000 with sizes that grow by 3 bytes a quality but step back every 10th, and a
    // PSNR that peaks two below each step back: the best lies near the largest fit.
    Table t;
    for (int q = 1; q <= 5000; ++q)
        t.files[q] = {std::size_t(3 * q - (q % 10 == 0 ? 5 : 0)), 10 + q * 0.001 + (q % 10 == 8 ? 0.05 : 0)};
    measure::BudgetSearch search(1, 5000, t.Coder());
    for (std::size_t budget : {std::size_t(3), std::size_t(1000), std::size_t(7777), std::size_t(14990)}) {
        std::optional<measure::Point> best;
        ASSERT_TRUE(search.BestWithin(budget, best, nullptr));
        ASSERT_TRUE(best.has_value()) << budget;
        // Every quality that fits, scanned: the search finds the same.
        int wanted = 0;
        for (const auto& [q, f] : t.files)
            if (f.first <= budget && (!wanted || f.second > t.files[wanted].second))
                wanted = q;
        EXPECT_EQ(best->quality, wanted) << budget;
    }
    EXPECT_LT(t.calls.size(), 200u);  // a few dozen qualities coded, not 5000
    std::optional<measure::Point> none;
    ASSERT_TRUE(search.BestWithin(1, none, nullptr));
    EXPECT_FALSE(none.has_value());
}

// Rates that are a curve's scaled by k, at the same PSNRs, are k times the bits at
// every quality: (k - 1) x 100 % whatever the curve's shape; shifted in PSNR, only the
// shared interval counts.
TEST(BdRate, ExactForScaledCurvesAndEmptyWithoutASharedInterval)
{
    const std::vector<measure::RatePoint> curve = {{0.125, 27.1}, {0.25, 29.9}, {0.5, 33.0}, {0.75, 35.2}, {1.0, 36.4}};
    auto scaled = [&](double k, double shift) {
        std::vector<measure::RatePoint> out;
        for (const measure::RatePoint& p : curve)
            out.push_back({p.rate * k, p.psnr + shift});
        return out;
    };
    EXPECT_NEAR(measure::BdRate(curve, scaled(2.0, 0)).value(), 100.0, 1e-9);
    EXPECT_NEAR(measure::BdRate(curve, scaled(0.5, 0)).value(), -50.0, 1e-9);
    EXPECT_NEAR(measure::BdRate(curve, curve).value(), 0.0, 1e-12);
    EXPECT_NEAR(measure::BdRate(scaled(2.0, 0), curve).value(), -50.0, 1e-9);

    // log10(rate) linear in PSNR: shifting by 3 dB is a factor 10^(3 a) exactly.
    std::vector<measure::RatePoint> line;
    for (double db : {26.0, 28.0, 31.0, 33.0, 36.0})
        line.push_back({std::pow(10.0, 0.05 * db - 2.0), db});
    std::vector<measure::RatePoint> later;
    for (const measure::RatePoint& p : line)
        later.push_back({p.rate, p.psnr - 3.0});  // the same bits give 3 dB less
    EXPECT_NEAR(measure::BdRate(line, later).value(), (std::pow(10.0, 0.15) - 1) * 100, 1e-9);

    // Fewer than four usable points (an infinite PSNR, a zero rate are left out), or
    // no shared PSNR interval: nothing.
    std::vector<measure::RatePoint> three = {curve[0], curve[1], curve[2],
                                             {1.5, std::numeric_limits<double>::infinity()}, {0, 40}};
    EXPECT_FALSE(measure::BdRate(curve, three).has_value());
    EXPECT_FALSE(measure::BdRate(curve, scaled(1.0, 20.0)).has_value());
    EXPECT_FALSE(measure::BdRate({}, curve).has_value());
}

}  // namespace
