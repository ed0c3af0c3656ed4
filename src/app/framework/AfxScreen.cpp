// Fitting window rectangles onto the available screens.
#include "app/framework/AfxScreen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

QRect AfxFitRect(const QRect& rect, const QRect& available)
{
    if (available.isEmpty() || available.contains(rect))
        return rect;
    auto place = [](int start, int length, int low, int room) {
        // The upper limit is applied first and the lower one last, so an oversized rect ends at
        // the low edge. With room 0 to 1920, start 1800 and length 400 give 1520; length 2500
        // gives a limit of -580, raised to 0.
        return std::max(low, std::min(start, low + room - length));
    };
    QRect fitted = rect;
    fitted.moveTo(place(rect.x(), rect.width(), available.x(), available.width()),
                  place(rect.y(), rect.height(), available.y(), available.height()));
    return fitted;
}

QRect AfxFitOnScreen(const QRect& rect)
{
    QScreen* screen = QGuiApplication::screenAt(rect.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return rect;
    return AfxFitRect(rect, screen->availableGeometry());
}

void AfxKeepOnScreen(QWidget* window)
{
    // A child widget's position is relative to its parent, so screen coordinates would misplace
    // it.
    if (!window || !window->isWindow())
        return;
    const QRect frame = window->frameGeometry();
    const QRect fitted = AfxFitOnScreen(frame);
    if (fitted != frame)
        window->move(window->pos() + (fitted.topLeft() - frame.topLeft()));
}
