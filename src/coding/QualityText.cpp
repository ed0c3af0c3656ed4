// Formats PSNR values for reports and views.
#include "coding/QualityText.h"

#include <cstdio>

std::string FormatPsnr(double db, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, db);
    return text;
}
