// The encoder's rate-distortion decisions over the searched nodes, exposed for the
// rate control, the tests and the quality tools.
#pragma once

#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "adaptive/Codec.h"
#include "adaptive/Search.h"

namespace adaptive {

// The coder's settings for a quality 0..100.
struct Setting {
    double lambda = 0;  // squared error per bit
    int meanStep = 2;
    int minLog2 = 2;    // smallest blocks 4 x 4, or 2 x 2 (a version 4 file)
    int scaleLog2 = 2;  // scale k / 2^scaleLog2, |k| <= scaleMax
    int scaleMax = 5;
    // The 2 x 2 blocks' candidates from the near search (kBudgetFineWindow), not the
    // one as far as the larger blocks'.
    bool nearFine = false;
};
// From this quality up the blocks go down to 2 x 2, and quality Q has the multiplier of
// quality 2 Q - 100 (so 75 starts again where 50 is, and 100 stays 100).
inline constexpr double kFineQuality = 75;
// The (multiplier's) qualities from which the scale quantiser is twice and four times
// as fine.
inline constexpr double kFinerScaleQuality = 80;
inline constexpr double kFinestScaleQuality = 90;
// The rate control's qualities go below 0 (SettingAt only): the multiplier keeps its
// formula and the mean step grows from 8 with its square root, to 32 at -30.
inline constexpr double kLowestQuality = -40;
// A budget's first fit searches the 2 x 2 blocks' domains this many lattice steps (of 2
// pixels) each way, not 24 as for the larger blocks and the qualities: four pixels find a
// close fit nearby, and a near domain block costs fewer bits. Where that fit ends at
// kWideFineQuality or more (most blocks 2 x 2) the budget is fitted again from there with
// the wide search. On camera, chelsea and astronaut at 0.5 and 1 bpp (qualities 37 to 57)
// 3 steps gave the PSNR of 24 (-0.07 to +0.06 dB) for an eighth of the search's time; at
// 1.5 bpp (qualities 59 to 68) they lost up to 0.6 dB, at 2 bpp 1.3.
inline constexpr int kBudgetFineWindow = 3;
inline constexpr double kWideFineQuality = 58;
// Where the rate control starts for a budget of `bpp` bits per pixel: about the quality
// that fits it on photographs.
double StartQuality(double bpp);
// The setting of a quality 0..100 in user terms.
Setting SettingOf(double quality);
// The multiplier of quality kLowestQuality..100 (as SettingOf from 0 to kFineQuality) with
// 4 x 4 or, when `fine`, 2 x 2 smallest blocks.
Setting SettingAt(double quality, bool fine);

// Whether a picture of `width` x `height` may be coded: its sides from kMinSide to
// kMaxSide, its pixels within limits::MaxPixels(); the reason when not.
bool CheckCodingSize(int width, int height, std::string* reason);
// About the most bytes that coding a `width` x `height` plane takes at once, with 4 x 4
// smallest blocks alone or with 2 x 2 ones as well (`fine`): a rate for each pixel of the
// padded plane (see Encoder.cpp). The few tens of MB of working copies and threads that
// any picture takes are not counted.
std::int64_t CodingBytes(int width, int height, bool fine);
// Whether coding that takes `bytes` is within limits::MemoryBudget(); the reason when not.
bool CheckCodingMemory(std::int64_t bytes, std::string* reason);

// The base parameters of an image (all but the mean step, the scale quantiser, the
// smallest block and deblocking).
Parameters BaseParameters(int width, int height);

// The choices at one quality before deblocking: the parameters, the leaves and their payload.
struct Plan {
    Parameters p;
    std::vector<Leaf> leaves;
    Coefficients coefficients;  // the leaves' residuals
    std::vector<std::uint8_t> payload;
    // The file's size with deblocking off (the filter taps do not change it).
    std::size_t FileBytes() const { return kHeaderBytes + (p.residualStep > 0 ? 1 : 0) + payload.size(); }
};

// How Encoder::Fit plans (see there).
struct FitOptions {
    bool fine = false;
    bool nearFine = false;
    double start = NAN;
    // Where the fitting plan fills less than kTrimFill of the budget, the smallest plan
    // that did not fit trimmed to the budget (Encoder::Trim) is taken instead when its
    // decoded PSNR (before deblocking) is higher.
    bool trim = false;
};
// The share of the budget below which a fit tries the trimmed plan.
inline constexpr double kTrimFill = 0.97;

// One encoder for one image: searches once, then codes at any setting. Its calls do not
// change it, so several qualities may be planned at once from different threads.
class Encoder {
public:
    Encoder(const picture::GrayImage& image, int threads);
    // The choices at a quality, or a setting.
    Plan Choose(double quality) const { return Choose(SettingOf(quality)); }
    Plan Choose(const Setting& setting) const;
    // The file of a plan (the deblocking strength chosen by the decoded PSNR when
    // `chooseDeblock` is set, that PSNR then in `psnr`; else off).
    std::vector<std::uint8_t> Finish(Plan plan, bool chooseDeblock, double* psnr = nullptr) const;
    std::vector<std::uint8_t> Code(double quality, bool chooseDeblock) const
    {
        return Finish(Choose(quality), chooseDeblock);
    }
    // The plan at about the largest quality whose file fits `budget` bytes, searched as
    // FitQuality (Bisection.h) does over kLowestQuality..100, planned one quality at a time
    // (each plan on all the threads); false when even kLowestQuality does not fit, with
    // `plan` then at that quality. The qualities are those of SettingAt(quality, fine),
    // with the near 2 x 2 search when `nearFine`; the search starts at `start` (NaN:
    // StartQuality of the budget).
    bool Fit(double budget, Plan& plan, const FitOptions& options = {}, double* quality = nullptr) const;
    // A plan too large for `budget` bytes made to fit it by dropping, one leaf at a time,
    // the parts that cost the least error for their bits: a leaf's residual, or the fit of
    // a leaf without one (its scale set to 0, the mean alone kept). The leaves are ranked
    // by the error that this adds to the decoded image over the bits it is expected to
    // save, and the fewest of them dropped whose real payload fits. False (`plan` as it
    // was) when even all of them do not make it fit.
    bool Trim(double budget, Plan& plan) const;
    // Drops the near 2 x 2 search's nodes (not while plans are made).
    void DropNearSearch();
    const Parameters& Base() const { return m_base; }

private:
    // The block sizes and search of a smallest block (4 x 4 or 2 x 2); those of the 2 x 2
    // blocks searched on first use.
    struct Searched {
        Geometry geometry;
        Nodes nodes;
    };
    const Searched& SearchedFor(int minLog2, bool nearFine) const;
    // The node search's options: the encoder's threads and the base's largest scale.
    SearchOptions NodeSearchOptions() const;
    // Each mapped leaf fitted again against the decoded image: its domain block, isometry
    // and scale chosen again among the search's candidates. With `coefficients` the image
    // is decoded with them, the leaves that have a residual stay as they are and the
    // others choose among their own domain block, the search's kRefitAgain best and the
    // nearby ones.
    void Refit(const Searched& searched, const Parameters& p, double lambda, const BitCosts& costs, const Maps& maps,
               std::vector<Leaf>& leaves, const Coefficients* coefficients = nullptr) const;
    std::vector<Leaf> Decide(const Searched& searched, const Parameters& p, double lambda, const BitCosts& costs,
                             const Maps& maps) const;
    // The residual of each leaf's 4 x 4 blocks chosen again against the decoded image
    // (with the residuals so far): coded where it pays for its bits.
    void ChooseResiduals(const Searched& searched, const Parameters& p, double lambda, const BitCosts& costs,
                         std::vector<Leaf>& leaves, Coefficients& coefficients) const;

    const picture::GrayImage& m_image;
    int m_threads = 0;
    Parameters m_base;
    Source m_source;
    Searched m_coarse;
    mutable std::once_flag m_fineOnce;
    mutable Searched m_fine;
    mutable std::once_flag m_nearOnce;
    mutable Searched m_near;
};

// The loop filter taps (see Format.h) that bring a decoded padded image in fixed point
// closest to the `width` x `height` picture at the top left of the padded `source`.
void FitFilter(const Geometry& g, const std::vector<std::int16_t>& decoded, const std::vector<std::uint8_t>& source,
               int width, int height, int (&taps)[kFilterTaps]);

// The PSNR (measure::Psnr: +infinity when equal) of a fixed-point image `stride` wide,
// rounded to 8 bits as ToBytes does, against the picture at its top left.
double PsnrOfFixed(const std::vector<std::int16_t>& image, int stride, const picture::GrayImage& reference);

}  // namespace adaptive
