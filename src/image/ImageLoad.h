// Loading images from files, without any message: the caller reports the reason.
#pragma once

#include <string>

#include "image/Dib.h"
#include "platform/File.h"

// Loads `path` into `image`; false with the reason in words and `image` empty.
bool LoadBmpFile(CDib& image, const std::string& path, std::string* reason);

// How a load of an image for the coder ended.
enum class CodingImageLoad {
    loaded,      // `image` holds a coding image (see CDib::IsCodingImage)
    unreadable,  // no BMP was read: `image` is empty and the reason is the reader's
    unsuitable,  // a BMP was read that the coder cannot work on: `image` holds it and
                 // the reason is CDib::CodingImageProblem
};

// Loads the BMP at `path` for coding; `reason` (when given) says why it did not end in
// `loaded`. Used by the tool, the desktop, compare-search and the benchmarks.
CodingImageLoad LoadCodingImage(CDib& image, const std::string& path, std::string* reason);
// The same from a file already opened for reading, at its start.
CodingImageLoad LoadCodingImage(CDib& image, CFile& file, std::string* reason);
