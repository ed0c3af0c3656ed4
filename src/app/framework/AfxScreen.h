// Keeping windows on the screen: the specified places hold where they fit, and a
// window that would reach past the screen's usable area is moved onto it.
#pragma once

#include <QRect>

class QWidget;

// `rect` moved the least distance that puts it inside `available`; unchanged when it
// is inside already. Its size stays: a rect larger than `available` starts at its
// left or top edge.
QRect AfxFitRect(const QRect& rect, const QRect& available);

// `rect` (screen coordinates, device-independent pixels) fitted to the usable area of
// the screen under its centre, or of the primary screen when none is.
QRect AfxFitOnScreen(const QRect& rect);

// Moves a shown top-level window so that its frame, borders and caption included, is
// on the screen; a window that is already there stays.
void AfxKeepOnScreen(QWidget* window);
