// Loading an image that the user picks in an open dialog.
#pragma once

#include "image/Dib.h"

// Shows the open dialog for BMP files and loads the chosen file into `image`. The
// file is read into a buffer of its own, which takes the place of `image` only once
// it has been read whole. True when `image` was replaced; false when the user
// cancelled or the file could not be read ("Read error", the file and the reason,
// shown in a message box); `image` is then as it was.
bool ChooseAndLoadImage(CDib& image);
