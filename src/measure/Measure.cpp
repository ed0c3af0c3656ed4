// PSNR and SSIM of 8-bit samples.
#include "measure/Measure.h"

#include <array>
#include <limits>
#include <vector>

namespace measure {

// Compares two pictures of 8-bit samples. Both measures pass through Comparable first, so the
// loops can index the two sample spans alike without further tests. Psnr turns the exact integer
// sum of SquaredError into decibels. Ssim slides a window down each channel, filtering every row
// along x once with FilterRow and then combining the filtered rows along y. No state is kept
// between calls.
bool Plane::Whole() const
{
    if (width <= 0 || height <= 0 || channels <= 0)
        return false;
    // The product is formed in std::size_t because three int factors could overflow. The test
    // above comes first, as a negative side would convert to a huge value.
    return samples.size() == std::size_t(width) * std::size_t(height) * std::size_t(channels);
}

bool Comparable(const Plane& a, const Plane& b)
{
    return a.Whole() && b.Whole() && a.width == b.width && a.height == b.height && a.channels == b.channels;
}

std::optional<std::uint64_t> SquaredError(const Plane& a, const Plane& b)
{
    if (!Comparable(a, b))
        return std::nullopt;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < a.samples.size(); ++i) {
        const int d = int(a.samples[i]) - int(b.samples[i]);
        // d lies in -255..255, so d * d is at most 65025 and fits an int.
        sum += std::uint64_t(d * d);
    }
    return sum;
}

double PsnrOfSquaredError(std::uint64_t sum, std::uint64_t count)
{
    if (sum == 0)
        return std::numeric_limits<double>::infinity();
    // For example, a sum of 400 over 4 samples gives an MSE of 100 and about 28.13 dB. A sum of 0
    // has left already, so the next line never divides by zero.
    const double mse = double(sum) / double(count);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::optional<double> Psnr(const Plane& a, const Plane& b)
{
    const std::optional<std::uint64_t> sum = SquaredError(a, b);
    if (!sum)
        return std::nullopt;
    return PsnrOfSquaredError(*sum, a.samples.size());
}

namespace {

constexpr int kWindow = kSsimWindow;
// These two constants, about 6.5 and 58.5, keep the SSIM quotient defined where both windows are
// black or flat.
constexpr double kC1 = (0.01 * 255) * (0.01 * 255);
constexpr double kC2 = (0.03 * 255) * (0.03 * 255);

// The window's one-dimensional Gaussian weights, summing to 1; the window's weights are
// their products.
std::array<double, kWindow> GaussianWeights()
{
    std::array<double, kWindow> w{};
    double total = 0;
    for (int k = 0; k < kWindow; ++k) {
        const double d = k - kWindow / 2;
        w[k] = std::exp(-d * d / (2 * kSsimSigma * kSsimSigma));
        total += w[k];
    }
    // Without this division the means would be scaled, and a variance taken as the mean square
    // less the squared mean would be wrong.
    for (double& v : w)
        v /= total;
    return w;
}

// The weighted sums of a, b, a^2, b^2 and a b along one row, for every window start.
struct Moments {
    std::vector<double> a, b, aa, bb, ab;
    explicit Moments(std::size_t n) : a(n), b(n), aa(n), bb(n), ab(n) {}
};

// The size of m sets how many window starts are filtered; Ssim makes it width - 10, so x + k stays
// inside the row.
void FilterRow(const Plane& pa, const Plane& pb, int channel, int y, const std::array<double, kWindow>& w, Moments& m)
{
    const std::size_t row = std::size_t(y) * std::size_t(pa.width);
    const std::size_t n = m.a.size();
    for (std::size_t x = 0; x < n; ++x) {
        double a = 0, b = 0, aa = 0, bb = 0, ab = 0;
        for (int k = 0; k < kWindow; ++k) {
            // Samples are interleaved: pixel 7, channel 2 of a three-channel picture is sample 7 *
            // 3 + 2 = 23.
            const std::size_t i = (row + x + std::size_t(k)) * std::size_t(pa.channels) + std::size_t(channel);
            const double va = pa.samples[i];
            const double vb = pb.samples[i];
            a += w[k] * va;
            b += w[k] * vb;
            aa += w[k] * (va * va);
            bb += w[k] * (vb * vb);
            ab += w[k] * (va * vb);
        }
        m.a[x] = a;
        m.b[x] = b;
        m.aa[x] = aa;
        m.bb[x] = bb;
        m.ab[x] = ab;
    }
}

}  // namespace

std::optional<double> Ssim(const Plane& a, const Plane& b)
{
    if (!Comparable(a, b) || a.width < kWindow || a.height < kWindow)
        return std::nullopt;
    const std::array<double, kWindow> w = GaussianWeights();
    const std::size_t across = std::size_t(a.width - kWindow + 1);
    const int down = a.height - kWindow + 1;
    // The rows filtered along x, kept for the window's height: row y in slot y % kWindow.
    std::vector<Moments> rows(kWindow, Moments(across));
    double total = 0;
    for (int c = 0; c < a.channels; ++c) {
        // Fills the first 10 rows; the loop below adds the eleventh. This is repeated for each
        // channel because the slots still hold rows of the channel before.
        for (int y = 0; y < kWindow - 1; ++y)
            FilterRow(a, b, c, y, w, rows[y % kWindow]);
        for (int y = 0; y < down; ++y) {
            const int last = y + kWindow - 1;
            // The new row overwrites the one that has just left the window: at y = 1, row 11
            // replaces row 0 in slot 0.
            FilterRow(a, b, c, last, w, rows[last % kWindow]);
            for (std::size_t x = 0; x < across; ++x) {
                double ma = 0, mb = 0, eaa = 0, ebb = 0, eab = 0;
                for (int k = 0; k < kWindow; ++k) {
                    // Weight k belongs to picture row y + k, whichever slot holds it: at y = 3 and
                    // k = 9, row 12 is in slot 1.
                    const Moments& m = rows[(y + k) % kWindow];
                    ma += w[k] * m.a[x];
                    mb += w[k] * m.b[x];
                    eaa += w[k] * m.aa[x];
                    ebb += w[k] * m.bb[x];
                    eab += w[k] * m.ab[x];
                }
                const double va = eaa - ma * ma;
                const double vb = ebb - mb * mb;
                const double cov = eab - ma * mb;
                // For identical windows cov equals va and vb, so numerator and denominator agree
                // and the term is 1.
                total += ((2 * ma * mb + kC1) * (2 * cov + kC2)) / ((ma * ma + mb * mb + kC1) * (va + vb + kC2));
            }
        }
    }
    return total / (double(across) * double(down) * double(a.channels));
}

}  // namespace measure
