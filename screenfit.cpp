#include "screenfit.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

// Acts on the first show, once the window knows its screen and before it
// appears; later shows (after minimising, say) keep what the user made of it.
class ScreenFit : public QObject
{
public:
    explicit ScreenFit(QWidget *window)
        : QObject(window)
        , window(window)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != window || event->type() != QEvent::Show)
            return false;
        fit();
        window->removeEventFilter(this);
        deleteLater();
        return false;
    }

private:
    void fit()
    {
        const QScreen *screen = window->screen();
        if (!screen)
            return;
        const QRect area = screen->availableGeometry();
        // The frame is known where the platform knows it before the window
        // appears (not under every window manager): then it counts too.
        const QMargins frame = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
        const QSize room = area.size().shrunkBy(frame);
        if (window->width() <= room.width() && window->height() <= room.height())
            return;
        window->resize(window->size().boundedTo(room));
        window->move(area.topLeft());
    }

    QWidget *window;
};

} // namespace

void keepWithinScreen(QWidget *window)
{
    window->installEventFilter(new ScreenFit(window));
}
