#include "app/Job.h"

#include "image/BmpWrite.h"
#include "image/Dib.h"

void JobControl::Progress(int percent)
{
    if (m_last.exchange(percent) != percent && m_progress)
        m_progress(percent);
}

std::unique_ptr<CDib> CopyCodingImage(const CDib& image)
{
    auto copy = std::make_unique<CDib>();
    MakeBlankImage(*copy);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            copy->PutPixel(x, y, static_cast<int>(image.PixelAt(x, y)));
    return copy;
}
