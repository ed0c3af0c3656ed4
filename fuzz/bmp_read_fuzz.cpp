// BMP bytes from anywhere, through the reader alone: loading and its promises, without
// drawing, searching or decoding, so that the reader sees many inputs a second. The
// deep target (bmp_fuzz.cpp) takes each loaded image further.
#include <cstdio>
#include <cstdlib>

#include "FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CDib dib;
    const std::string broken = fuzzcheck::CheckBmpLoad(data, size, dib);
    if (!broken.empty()) {
        std::fprintf(stderr, "broken promise: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
