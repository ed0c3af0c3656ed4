// The one way between the image buffer and the base's planes (platform/Plane.h): a
// gray plane into an 8-bit image with the gray ramp, and an image of any bit depth the
// BMP reader leaves back out as a plane.
#pragma once

#include <string>

#include "image/Dib.h"
#include "platform/Plane.h"

// `plane` as an 8-bit image with the 256-entry gray ramp, rows stored bottom-up and
// padded to 4 bytes. A 256 x 256 plane gives a coding image (CDib::IsCodingImage), the
// same bytes as MakeBlankImage with every pixel put. Raises CMemoryException when the
// buffer cannot be allocated.
void GrayPlaneToDib(const GrayPlane& plane, CDib& out);

// The pixel values of an 8-bit image, rows top first: the gray levels the coder works
// on, whatever the colour table holds. Empty (0 x 0) when the buffer holds no 8-bit
// image.
GrayPlane GrayPlaneOfDib(const CDib& image);

// The colours of an image as BMP reading leaves it (1, 2, 4 and 8 bits with a colour
// table, 16 bits of 5-5-5, 24 and 32 bits, rows bottom-up) as red, green and blue; a
// colour index past the table is black. False with the reason in words ("a BMP of 3
// bits per pixel is not supported", the limits' reason, ...) and `out` unchanged when
// it cannot. Throws std::bad_alloc when memory runs out.
bool DibToRgbPlane(const CDib& dib, RgbPlane& out, std::string* reason);
