// The Bjontegaard delta rate of two rate-distortion curves: how many more bits (in
// per cent; negative: fewer) the test curve spends than the reference for the same
// quality, on average over the quality range both reach.
//
// For each curve, log10(rate) is fitted as a cubic polynomial of PSNR by least squares;
// both polynomials are integrated over the PSNR interval the two curves share (from the
// larger of their lowest PSNRs to the smaller of their highest), and the mean difference
// d = (test - reference) over that interval gives (10^d - 1) x 100 %.
#pragma once

#include <optional>
#include <vector>

namespace measure {

struct RatePoint {
    double rate = 0;  // bits per pixel, or any measure proportional to the bits
    double psnr = 0;  // dB
};

// None when either curve has fewer than 4 points of positive rate and finite PSNR
// (others are left out), when the curves share no PSNR interval of positive length, or
// when a curve's PSNRs are too few distinct values for the fit.
std::optional<double> BdRate(const std::vector<RatePoint>& reference, const std::vector<RatePoint>& test);

}  // namespace measure
