#include "emptypaste.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextEdit>

namespace {

bool holdsNothing(QClipboard::Mode mode)
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(mode);
    return !data || data->formats().isEmpty();
}

// The field pastes on its paste keys (Ctrl+V, Shift+Insert) and, where the
// platform has a selection to paste (X11), on a middle click in its viewport.
class EmptyPasteFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            return static_cast<QKeyEvent *>(event)->matches(QKeySequence::Paste) && holdsNothing(QClipboard::Clipboard);
        case QEvent::MouseButtonRelease:
            return static_cast<QMouseEvent *>(event)->button() == Qt::MiddleButton
                && QGuiApplication::clipboard()->supportsSelection() && holdsNothing(QClipboard::Selection);
        default:
            return false;
        }
    }
};

} // namespace

void ignoreEmptyPaste(QTextEdit *field)
{
    auto *filter = new EmptyPasteFilter(field);
    field->installEventFilter(filter);
    field->viewport()->installEventFilter(filter);
}
