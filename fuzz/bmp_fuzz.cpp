// BMP bytes from anywhere: loaded, drawn offscreen as the image windows draw it, then
// through every operation a loaded image can reach.
#include <cstdio>
#include <cstdlib>

#include "FuzzChecks.h"

#ifdef KORVANE_FUZZ_DRAW
#include <QImage>
#include <QPainter>

#include "app/framework/QtDC.h"

namespace {

// The image windows paint the buffer at its own size; printing scales it into a page.
void Draw(CDib& dib)
{
    static QImage surface(256, 256, QImage::Format_RGB32);
    QPainter painter(&surface);
    CQtDC dc(painter);
    dib.RealizeInto(dc, FALSE);
    const CSize size = dib.Size();
    dib.Paint(dc, 0, 0, size.cx, size.cy);
    dib.Paint(dc, 3, 5, 97, 61);
}

}  // namespace
#define KORVANE_DRAW Draw
#else
#define KORVANE_DRAW nullptr
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string broken = fuzzcheck::CheckBmp(data, size, KORVANE_DRAW);
    if (!broken.empty()) {
        std::fprintf(stderr, "broken promise: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
