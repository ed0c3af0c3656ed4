// The rd command: rate and distortion of the fractal coders and of standard codecs.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace cli {

// For each image (any picture the picture library reads, as gray): the fixed-grid
// coder's transform documents (default and refined search, parent level 3, at each
// child level whose document lies within 0.1..1.5 bits per pixel; 256 x 256 images
// only), decoded by kRdIterations iterations from black; then every coder
// at the best PSNR whose file fits each of those documents' sizes and each rate of
// 0.1, 0.125, 0.2, 0.25, 0.3, 0.4, ..., 1.5 bits per pixel. Prints the table to `out` (with a mean section
// for more than one image) and, when `plotPath` is not empty, writes the
// rate-distortion plot there as SVG through the one save path.
//
// Every image is loaded before anything is coded. Returns 0, or 1 after one line
// "FILE: reason" on `err` when an image cannot be read or coded or the plot cannot be
// written (nothing is printed to `out` then and no file changes).
//
// `colour`: each image in red, green and blue, coded by the adaptive coder in colour and
// by every codec's colour search, the PSNR over the three channels, at the rates alone
// (no fixed-grid rows). Both end, when the adaptive coder is built in, with its
// Bjontegaard delta rate against each codec over the rates 0.125..1.
int RunRd(const std::vector<std::string>& images, bool colour, const std::string& plotPath, std::ostream& out,
          std::ostream& err);

// Iterations from black that decode a fixed-grid document: on the sample photographs
// the PSNR no longer moves by 0.001 dB after them (at child level 4 the default
// search's documents still gain 0.5 dB between the 10th and the 20th iterate).
inline constexpr int kRdIterations = 30;

}  // namespace cli
