#include "fullentries.h"

#include "elidingstyle.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHelpEvent>
#include <QLayout>
#include <QScreen>
#include <QToolTip>
#include <QWindow>

namespace {

// However long an entry, the open list ends at the screen's edge: Qt would
// otherwise honour the view's width hint past it.
void fitListToScreen(QComboBox *box)
{
    const QScreen *screen = box->screen();
    if (!screen)
        return;
    // The list's frame is the view's parent, the popup itself.
    QWidget *popup = box->view()->parentWidget();
    QMargins frame = popup->contentsMargins();
    if (popup->layout())
        frame += popup->layout()->contentsMargins();
    box->view()->setMaximumWidth(screen->availableGeometry().width() - frame.left() - frame.right());
}

// Answers tool-tip requests with the text under the pointer, read from the
// entry when asked: the entries carry no tool-tip data of their own. Also
// keeps the open list within the screen the box is shown on, and the one its
// window is moved to later.
class EntryToolTips : public QObject
{
public:
    EntryToolTips(QComboBox *box)
        : QObject(box)
        , box(box)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == box && event->type() == QEvent::Show) {
            fitList();
            // The window has its platform window once it shows.
            if (QWindow *window = box->window()->windowHandle())
                connect(window, &QWindow::screenChanged, this, &EntryToolTips::fitList, Qt::UniqueConnection);
        }
        if (event->type() != QEvent::ToolTip)
            return false;
        const auto *help = static_cast<QHelpEvent *>(event);
        QString text;
        QRect area;
        if (watched == box) {
            text = box->currentText();
        } else {
            const QModelIndex index = box->view()->indexAt(help->pos());
            text = index.data(Qt::DisplayRole).toString();
            area = box->view()->visualRect(index);
        }
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, static_cast<QWidget *>(watched), area);
        return true;
    }

private:
    void fitList() { fitListToScreen(box); }

    QComboBox *box;
};

} // namespace

void showEntriesInFull(QComboBox *box)
{
    QAbstractItemView *view = box->view();
    // The open list takes its width from the view's size hint, which then
    // covers the widest entry; it is measured when the list opens, not at each
    // refill; fitListToScreen() caps it at the screen's width.
    view->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    view->setSizePolicy(QSizePolicy::Minimum, view->sizePolicy().verticalPolicy());

    fitListToScreen(box);
    // An entry wider than the screen is cut at its end, as in the closed box,
    // so that its key and its beginning read the same in both.
    view->setTextElideMode(Qt::ElideRight);
    // The box's child, made after its list (view() made that), so that it
    // outlives the list, which draws with it.
    auto *style = new ElidingStyle;
    style->setParent(box);
    box->setStyle(style);

    auto *tips = new EntryToolTips(box);
    box->installEventFilter(tips);
    view->viewport()->installEventFilter(tips);
}
