// Comparing images.
#pragma once

class CDib;

// Mean squared error of two coding images over all 65536 pixels.
double MeanSquaredError(const CDib& a, const CDib& b);
// Peak signal-to-noise ratio in dB for peak 255; +infinity for identical images.
double Psnr(const CDib& a, const CDib& b);
