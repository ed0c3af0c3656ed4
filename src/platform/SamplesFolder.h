// Where the bundled sample images are, installed or in the source tree.
#pragma once

#include <string>

// <executable>/../share/korvane/samples when it holds camera.bmp, otherwise the source
// tree's samples folder. The executable is found through /proc/self/exe, or from
// `programPath` (argv[0]) where that cannot be read.
std::string FindSamplesFolder(const std::string& programPath);
