// PSNR values as the tool, the desktop and compare-search print them.
#pragma once

#include <string>

// `db` with `decimals` digits after the point ("%.*f"): "inf" for identical images.
std::string FormatPsnr(double db, int decimals);
