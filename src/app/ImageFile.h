// Loading an image that the user picks in an open dialog.
#pragma once

#include <string>

#include "image/Dib.h"

// Shows the open dialog for BMP files, captioned `title`, and loads the chosen file into `image`. False
// when the user cancelled (nothing changed). A file that cannot be read is reported
// ("Read error", the file and the reason) and leaves `image` empty; that still counts
// as a choice and returns true.
bool ChooseAndLoadImage(CDib& image, const std::string& title = "Open Image");

// What a command that cannot use `image` tells the user next: where to click (the
// window's title) to load a usable one. The requirement is named only when the
// image's own problem does not already name it.
std::string LoadHint(const CDib& image, const char* window);
