#include "screenfit.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

void fitToScreen(QWidget *window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame is known where the platform knows it before the window
    // appears (not under every window manager): then it counts too.
    const QWindow *handle = window->windowHandle();
    const QSize room = area.size().shrunkBy(handle ? handle->frameMargins() : QMargins());
    if (window->width() <= room.width() && window->height() <= room.height())
        return;
    window->resize(window->size().boundedTo(room));
    window->move(area.topLeft()); // a window's position is its frame's
}

// The window's first show is the first time it has both the screen it is
// placed on and a platform window that may know its frame; later shows (after
// minimising, say) keep what the user made of it.
class OnFirstShow : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            watched->removeEventFilter(this);
            deleteLater();
            fitToScreen(static_cast<QWidget *>(watched));
        }
        return false;
    }
};

} // namespace

void keepWithinScreen(QWidget *window)
{
    window->installEventFilter(new OnFirstShow(window));
}
