// The compare-search command: the default search and the refined one side by side.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// For each image (a 256 x 256 8-bit BMP file): runs the default search (both options
// on) and the refined search with its defaults, each on the default grid, decodes each
// transform from black, and prints one table row with the PSNR against the image
// after 10 and after 30 iterations and the time of each search; then a row of averages.
// All images are loaded before anything is searched or printed. Returns 0, or 1 after
// writing "FILE: reason" to `err` when an image cannot be loaded or searched (nothing
// is printed to `out` then), or when no image is given.
int RunCompareSearch(const std::vector<std::string>& images, std::ostream& out, std::ostream& err);
