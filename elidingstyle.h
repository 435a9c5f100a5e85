// Draws a list box's closed box and its open list through the application's
// style, but where an entry is wider than the room for it, the text drawn ends
// in an ellipsis: a cut entry must not read as another value ("Class: 2" for
// "Class: 255"). The entries themselves stay whole; only what is drawn is cut.
// Where the style draws the open list's entries as menu items, each asks for
// the room its text needs, so that the list holds its longest entry whole.
#pragma once

#include <QProxyStyle>

class ElidingStyle : public QProxyStyle
{
public:
    // Draws as the application's style does at the time it is made.
    ElidingStyle();

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget = nullptr) const override;
};
