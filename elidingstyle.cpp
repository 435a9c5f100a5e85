#include "elidingstyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QStyleFactory>
#include <QStyleOption>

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
    const auto *combo = qobject_cast<const QComboBox *>(widget);
    if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        item && combo && element == CE_MenuItem && item->menuItemType == QStyleOptionMenuItem::Normal) {
        QStyleOptionMenuItem bare = *item;
        bare.text.clear();
        const int around = sizeFromContents(CT_MenuItem, &bare, QSize(0, item->rect.height()), widget).width();
        QStyleOptionMenuItem elided = *item;
        elided.text = item->fontMetrics.elidedText(item->text, combo->view()->textElideMode(),
                                                   item->rect.width() - around);
        QProxyStyle::drawControl(element, &elided, painter, widget);
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}
