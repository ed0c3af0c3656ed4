// Loading an image that the user picks in an open dialog.
#pragma once

#include <string>

#include "image/Dib.h"

// Shows the open dialog for BMP files, captioned `title`, and loads the chosen file into `image`. False
// when the user cancelled (nothing changed). A file that cannot be read is reported
// ("Read error", the file and the reason) and leaves `image` empty; that still counts
// as a choice and returns true.
bool ChooseAndLoadImage(CDib& image, const std::string& title = "Open Image");
