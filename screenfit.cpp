#include "screenfit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <QtMath>

namespace {

// The largest logical extent whose native pixels stay within an area of this
// logical extent. Qt rounds each native extent to the nearest logical one and
// back, so that under a fractional scale factor the area's logical extent may
// stand for more native pixels than the screen has (1024 at 1.5 is 683, and
// 683 is 1025): count from the fewest native pixels it can stand for.
int nativeFit(int logical, qreal ratio)
{
    const int native = qCeil((logical - 0.5) * ratio);
    int fit = logical;
    while (fit > 0 && qRound(fit * ratio) > native)
        --fit;
    return fit;
}

bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void fitToScreen(QWidget *window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame is known where the platform knows it before the window
    // appears (not under every window manager): then it counts too.
    const QWindow *handle = window->windowHandle();
    const QMargins frame = handle ? handle->frameMargins() : QMargins();
    QSize room = area.size().shrunkBy(frame);
    const qreal ratio = screen->devicePixelRatio();
    room = QSize(nativeFit(room.width(), ratio), nativeFit(room.height(), ratio));
    if (window->width() <= room.width() && window->height() <= room.height())
        return;
    // Under Wayland the area is the whole screen, panels included, and a
    // position is the compositor's to choose: only a maximised window gets
    // the room the panels leave.
    if (onWayland()) {
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
        return;
    }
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
            auto *window = static_cast<QWidget *>(watched);
            fitToScreen(window);
            // Qt's Wayland platform makes the title bar it draws once the
            // window shows: its frame is known a moment later, and maximising
            // then still gives the room the panels leave.
            if (onWayland() && !window->isMaximized())
                QMetaObject::invokeMethod(
                    window, [window] { fitToScreen(window); }, Qt::QueuedConnection);
        }
        return false;
    }
};

} // namespace

void keepWithinScreen(QWidget *window)
{
    window->installEventFilter(new OnFirstShow(window));
}
