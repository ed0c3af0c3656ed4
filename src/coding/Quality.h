// Comparing images.
#pragma once

#include <cstdint>

class CDib;

// The sum of the squared differences of two coding images over all 65536 pixels.
std::uint64_t SquaredErrorSum(const CDib& a, const CDib& b);

// Whether two coding images hold the same 65536 pixels.
bool IdenticalPixels(const CDib& a, const CDib& b);

// Mean squared error of two coding images over all 65536 pixels.
double MeanSquaredError(const CDib& a, const CDib& b);
// PSNR in dB as measure::Psnr gives it: +infinity for identical images.
double Psnr(const CDib& a, const CDib& b);
