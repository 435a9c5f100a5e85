#include "datafield.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>

namespace {

// The characters of the field, its final paragraph separator left out.
int length(const QTextDocument *document)
{
    return document->characterCount() - 1;
}

// A paste that would go beyond the limit puts in what fits itself, so that
// the field never lays the rest out: the paste keys (Ctrl+V, Shift+Insert)
// and, where the platform has a selection to paste (X11), a middle click in
// the viewport. A paste that fits is the field's own.
class LongPasteFilter : public QObject
{
public:
    explicit LongPasteFilter(QTextEdit *field)
        : QObject(field)
        , field(field)
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Paste))
            return pasteWhatFits(clipboard->text(QClipboard::Clipboard), field->textCursor());
        if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::MiddleButton
            && clipboard->supportsSelection() && !field->isReadOnly()) {
            const QPoint at = static_cast<QMouseEvent *>(event)->position().toPoint();
            return pasteWhatFits(clipboard->text(QClipboard::Selection), field->cursorForPosition(at));
        }
        return false;
    }

private:
    bool pasteWhatFits(const QString &text, QTextCursor cursor)
    {
        const int room = kDataFieldLimit - length(field->document()) + (cursor.selectionEnd() - cursor.selectionStart());
        if (text.size() <= room)
            return false;
        cursor.insertText(text.left(qMax(room, 0)));
        field->setTextCursor(cursor);
        field->ensureCursorVisible();
        return true;
    }

    QTextEdit *field;
};

} // namespace

void keepDataFieldAnswering(QTextEdit *field)
{
    field->setWordWrapMode(QTextOption::WrapAnywhere);
    auto *filter = new LongPasteFilter(field);
    field->installEventFilter(filter);
    field->viewport()->installEventFilter(filter);
    // Whatever else brings in more (a drop, the context menu's Paste) is cut
    // once the edit has ended: the document takes no change of its own while
    // it reports one.
    QTextDocument *document = field->document();
    QObject::connect(document, &QTextDocument::contentsChange, field, [field, document](int from, int, int added) {
        if (length(document) <= kDataFieldLimit || added <= 0)
            return;
        QMetaObject::invokeMethod(
            field,
            [document, from, added] {
                const int excess = length(document) - kDataFieldLimit;
                if (excess <= 0)
                    return;
                // The end of what came in, as far as the field still holds it.
                const int end = qMin(from + added, length(document));
                // One step with the edit it cuts, so that an undo takes back both.
                QTextCursor cut(document);
                cut.joinPreviousEditBlock();
                cut.setPosition(qMax(from, end - excess));
                cut.setPosition(end, QTextCursor::KeepAnchor);
                cut.removeSelectedText();
                cut.endEditBlock();
            },
            Qt::QueuedConnection);
    });
}
