#include "datafield.h"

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

} // namespace

void keepDataFieldAnswering(QTextEdit *field)
{
    field->setWordWrapMode(QTextOption::WrapAnywhere);
    QTextDocument *document = field->document();
    // The cut waits for the edit to end: the document does not take a change
    // of its own while it reports one.
    QObject::connect(document, &QTextDocument::contentsChange, field,
                     [field, document](int from, int, int added) {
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
                                 const int start = qMax(from, end - excess);
                                 QTextCursor cut(document);
                                 cut.setPosition(start);
                                 cut.setPosition(end, QTextCursor::KeepAnchor);
                                 cut.removeSelectedText();
                             },
                             Qt::QueuedConnection);
                     });
}
