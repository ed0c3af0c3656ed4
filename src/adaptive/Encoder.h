// The encoder's rate-distortion decisions over the searched nodes, exposed for the
// rate control, the tests and the quality tools.
#pragma once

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
// The domain window of the 2 x 2 blocks' search for a budget of `bpp` bits per pixel, in
// lattice steps (of 2 pixels) each way: 3 up to 1 bpp, else as far as the larger blocks
// (24, as a quality searches them). The four pixels of a 2 x 2 block find a close fit
// nearby, and a near domain block costs fewer bits: at 0.5 and 1 bpp 3 steps gave the
// PSNR of 24 (-0.07 to +0.06 dB) with an eighth of the search's time; from 1.5 bpp, where
// most blocks are 2 x 2, they lost up to 0.6 dB (camera at 1.5 bpp), 1.3 at 2 bpp.
inline constexpr int kBudgetFineWindow = 3;
inline constexpr double kBudgetFineWindowBpp = 1.0;
int BudgetFineWindow(double bpp);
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
    std::vector<std::uint8_t> payload;
    // The file's size with deblocking off (the filter taps do not change it).
    std::size_t FileBytes() const { return kHeaderBytes + payload.size(); }
};

// One encoder for one image: searches once, then codes at any setting. Its calls do not
// change it, so several qualities may be planned at once from different threads.
class Encoder {
public:
    // `fineWindow`: the domain window of the 2 x 2 blocks' search (SearchOptions::window).
    Encoder(const picture::GrayImage& image, int threads, int fineWindow = SearchOptions{}.window);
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
    // `plan` then at that quality. The qualities are those of SettingAt(quality, fine).
    // `plans` (if given) gets the number of plans made.
    bool Fit(double budget, Plan& plan, bool fine = false, double* quality = nullptr, int* plans = nullptr) const;
    const Parameters& Base() const { return m_base; }

private:
    // The block sizes and search of a smallest block (4 x 4 or 2 x 2); those of the 2 x 2
    // blocks searched on first use.
    struct Searched {
        Geometry geometry;
        Nodes nodes;
    };
    const Searched& SearchedFor(int minLog2) const;
    // The node search's options: the encoder's threads and the base's largest scale.
    SearchOptions NodeSearchOptions() const;
    // Each mapped leaf fitted again against the decoded image: its domain block, isometry
    // and scale chosen again among the search's candidates.
    void Refit(const Searched& searched, const Parameters& p, double lambda, const BitCosts& costs, const Maps& maps,
               std::vector<Leaf>& leaves) const;
    std::vector<Leaf> Decide(const Searched& searched, const Parameters& p, double lambda, const BitCosts& costs,
                             const Maps& maps) const;

    const picture::GrayImage& m_image;
    int m_threads = 0;
    int m_fineWindow = 0;
    Parameters m_base;
    Source m_source;
    Searched m_coarse;
    mutable std::once_flag m_fineOnce;
    mutable Searched m_fine;
};

// The loop filter taps (see Format.h) that bring a decoded padded image in fixed point
// closest to the `width` x `height` picture at the top left of the padded `source`.
void FitFilter(const Geometry& g, const std::vector<std::int16_t>& decoded, const std::vector<std::uint8_t>& source,
               int width, int height, int (&taps)[kFilterTaps]);

// The PSNR (measure::Psnr: +infinity when equal) of a fixed-point image `stride` wide,
// rounded to 8 bits as ToBytes does, against the picture at its top left.
double PsnrOfFixed(const std::vector<std::int16_t>& image, int stride, const picture::GrayImage& reference);

}  // namespace adaptive
