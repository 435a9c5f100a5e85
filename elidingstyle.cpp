#include "elidingstyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QStyleFactory>
#include <QStyleOption>
#include <QtMath>

namespace {

// An entry of a list box's open list, where the style draws it as a menu item.
const QStyleOptionMenuItem *listEntry(const QStyleOption *option, const QWidget *widget)
{
    const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
    return item && qobject_cast<const QComboBox *>(widget) && item->menuItemType == QStyleOptionMenuItem::Normal
             ? item
             : nullptr;
}

// What the style puts around a menu item's text: measured on a text wider than
// the style's least item width, which an empty item would hold instead.
int aroundText(const QStyle *style, const QStyleOptionMenuItem *item, const QWidget *widget)
{
    QStyleOptionMenuItem bare = *item;
    bare.text.clear();
    const int height = item->rect.height();
    const int least = style->sizeFromContents(QStyle::CT_MenuItem, &bare, QSize(0, height), widget).width();
    return style->sizeFromContents(QStyle::CT_MenuItem, &bare, QSize(least, height), widget).width() - least;
}

} // namespace

ElidingStyle::ElidingStyle()
    : QProxyStyle(QStyleFactory::create(QApplication::style()->name()))
{
}

void ElidingStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                               const QWidget *widget) const
{
    // The closed box: the styles draw the current text clipped to the edit
    // field, 1 px in from each side, after the icon.
    if (const auto *box = qstyleoption_cast<const QStyleOptionComboBox *>(option);
        box && element == CE_ComboBoxLabel && !box->editable) {
        QRect room = subControlRect(CC_ComboBox, box, SC_ComboBoxEditField, widget).adjusted(1, 0, -1, 0);
        if (!box->currentIcon.isNull())
            room.setLeft(room.left() + box->iconSize.width() + 4);
        QStyleOptionComboBox elided = *box;
        elided.currentText = box->fontMetrics.elidedText(box->currentText, Qt::ElideRight, room.width());
        QProxyStyle::drawControl(element, &elided, painter, widget);
        return;
    }
    // The open list, where the style draws its entries as menu items (Fusion
    // does): the room is the item's width less what the style puts around a
    // text, and the cut is where the list's view cuts. Lists that the style
    // draws as item views elide by themselves.
    if (const auto *item = listEntry(option, widget); item && element == CE_MenuItem) {
        const auto *combo = static_cast<const QComboBox *>(widget);
        QStyleOptionMenuItem elided = *item;
        elided.text = item->fontMetrics.elidedText(item->text, combo->view()->textElideMode(),
                                                   item->rect.width() - aroundText(baseStyle(), item, widget));
        QProxyStyle::drawControl(element, &elided, painter, widget);
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

// The style's own measure of a menu item holds its text (as a menu asks for
// it); a list box's list asks with no text width, so that its list, sized to
// its items, would leave its longest entry no room.
QSize ElidingStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                                     const QWidget *widget) const
{
    if (const auto *item = listEntry(option, widget); item && type == CT_MenuItem) {
        // Whole pixels up: a text a fraction wider than its room is cut.
        const QSize text(qCeil(QFontMetricsF(item->font).horizontalAdvance(item->text)), 0);
        return QProxyStyle::sizeFromContents(type, option, size.expandedTo(text), widget);
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}
