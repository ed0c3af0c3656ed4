// Loading an image that the user picks in an open dialog.
#pragma once

#include <string>

#include "image/Dib.h"

// Shows the open dialog for BMP files, captioned `title`, and loads the chosen file
// into `image`. The file is read into a buffer of its own, which takes the place of
// `image` only once it has been read whole. True when `image` was replaced; false
// when the user cancelled or the file could not be read ("Read error", the file and
// the reason, shown in a message box); `image` is then as it was.
bool ChooseAndLoadImage(CDib& image, const std::string& title = "Open Image");

// What a command that cannot use `image` tells the user next: where to click (the
// window's title) to load a usable one. The requirement is named only when the
// image's own problem does not already name it.
std::string LoadHint(const CDib& image, const char* window);
