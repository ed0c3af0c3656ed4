// The program's pictures: icon 128 and the toolbar buttons, 16 x 15 pixels each.
#pragma once

#include <QIcon>

#include "platform/Types.h"

QIcon MainIcon();
// The picture of a toolbar command (New, Open, Save, Cut, Copy, Paste, Print, About).
QIcon ToolbarIcon(UINT id);
