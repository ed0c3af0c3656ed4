// The coder's target as the image buffer: the BMP files the desktop's windows load
// their target from.
#pragma once

#include <string>

#include "image/ImageLoad.h"

namespace picture {

// Loads the BMP at `path` into `image` through the image buffer's BMP reader: the
// results and reasons of LoadCodingImage. `loaded` for a coding image; `unsuitable`
// with the image held and the reason CDib::CodingImageProblem gives; `unreadable` with
// `image` empty and the reader's reason.
CodingImageLoad LoadBmpTarget(CDib& image, const std::string& path, std::string* reason);

}  // namespace picture
