// The window itself: its form, its three list boxes and its log pane.
#include "console.h"
#include "fixedzone.h"
#include "qtmessages.h"
#include "testmain.h"
#include "usbhandler.h"
#include "workbench.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMetaMethod>
#include <QMimeData>
#include <QPaintEngine>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolBar>
#include <QToolTip>

#include <optional>

using namespace testsupport;

namespace {

using ListingMap = QMap<int, QString>;

// The time now in the zone this many hours east of UTC.
QString now(int offsetHours)
{
    return QDateTime::currentDateTimeUtc()
        .toOffsetFromUtc(offsetHours * 3600)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Emits the handler's own signal, so a listing reaches the window without a device behind it. A
// name other than the first two goes to the end point list. The map stays the caller's: callers
// pass one on the stack and look at the boxes right after, with no event loop run in between.
void emitListing(UsbHandler *handler, const QString &which, ListingMap *map)
{
    if (which == QLatin1String("devices"))
        emit handler->productListUpdate(map);
    else if (which == QLatin1String("interfaces"))
        emit handler->interfaceListUpdate(map);
    else
        emit handler->endPointListUpdate(map);
}

bool offscreen()
{
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

// The screen of this name, of tests/screens.json on the offscreen platform.
QScreen *screenNamed(const QString &name)
{
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}

constexpr char kScreens[] = "the tests run with QT_QPA_PLATFORM=offscreen:configfile=tests/screens.json";

// The X11 root window's _NET_WORKAREA, what a desktop's panels leave of the
// screen, for the time this lives. Qt learns of each change from the X server:
// both are waited for, so that the next window fits the screen as it is.
class RootWorkArea
{
public:
    explicit RootWorkArea(QScreen *screen)
        : screen(screen)
    {
    }
    ~RootWorkArea()
    {
        if (!isSet)
            return;
        if (!xprop({QStringLiteral("-remove"), QStringLiteral("_NET_WORKAREA")})
            || !QTest::qWaitFor([this] { return screen->availableGeometry() == screen->geometry(); }))
            qWarning("the desktop's panels stay: later windows fit the screen less them");
    }
    RootWorkArea(const RootWorkArea &) = delete;
    RootWorkArea &operator=(const RootWorkArea &) = delete;

    bool set(const QRect &area)
    {
        isSet = xprop({QStringLiteral("-f"), QStringLiteral("_NET_WORKAREA"), QStringLiteral("32c"),
                       QStringLiteral("-set"), QStringLiteral("_NET_WORKAREA"),
                       QStringLiteral("%1, %2, %3, %4").arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height())});
        return isSet && QTest::qWaitFor([this, area] { return screen->availableGeometry() == area; });
    }

private:
    static bool xprop(QStringList arguments)
    {
        QProcess process;
        process.start(QStringLiteral("xprop"), QStringList{QStringLiteral("-root")} + arguments);
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    QScreen *screen;
    bool isSet = false;
};

// The application's style for the time it lives. Under some styles Qt opens
// a list box's list only as wide as the box; under others as wide as its entries.
class StyleFor
{
public:
    // The style's name is kept rather than a pointer to it, because QApplication owns its style
    // and deletes the old one when another is set.
    explicit StyleFor(const QString &name)
        : previous(QApplication::style()->name())
    {
        QApplication::setStyle(QStyleFactory::create(name));
    }
    // Builds the earlier style anew from its name. Tests declare their StyleFor before the
    // Workbench, so it is destroyed after the bench and the style changes back last.
    ~StyleFor() { QApplication::setStyle(QStyleFactory::create(previous)); }
    // A copy would put the earlier style back a second time, at the end of its own life.
    StyleFor(const StyleFor &) = delete;
    StyleFor &operator=(const StyleFor &) = delete;

private:
    QString previous;
};

// The text of a tool tip asked for at pos of widget, as a user's pointer resting there asks.
QString toolTipAt(QWidget *widget, QPoint pos)
{
    // The event is sent directly, so the answer is there on return, without the delay a resting
    // pointer has. It carries the position twice, in the widget's coordinates and in the screen's.
    QHelpEvent help(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &help);
    // Qt shows one tool tip for the whole application, so a tip still up from an earlier call
    // counts here too. A caller that expects none must first wait until the old one is gone.
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// A paint device that keeps the texts drawn on it, one per line of text (the
// pieces drawn at one baseline joined, as a fallback font may draw "…"), in
// the order drawn, as a user sees them: only the characters that lie whole
// within the painter's clip. Everything else drawn is dropped.
class PaintedText : public QPaintDevice
{
public:
    struct Line {
        qreal baseline;
        qreal left;
        qreal right;
        QString text;
    };

    explicit PaintedText(QSize size)
        : size(size)
    {
    }
    ~PaintedText() override
    {
        // The engine is a member and dies with the device, so the painter must have ended by now.
        // QWidget::render ends its painter before it returns.
        Q_ASSERT(!paintingActive());
    }

    const QList<Line> &drawn() const { return engine.drawn; }
    QStringList lines() const
    {
        QStringList texts;
        for (const Line &line : engine.drawn)
            texts.append(line.text);
        return texts;
    }
    // The right end of the rightmost text drawn.
    qreal right() const
    {
        qreal end = 0;
        for (const Line &line : engine.drawn)
            end = qMax(end, line.right);
        return end;
    }

    QPaintEngine *paintEngine() const override { return &engine; }

protected:
    // QPainter and the styles ask the device for its size and resolution through this. The size is
    // the one given to the constructor, in pixels.
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
            return size.width();
        case PdmHeight:
            return size.height();
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        // At a ratio of 1 a device pixel is a widget pixel, so right() can be compared with a
        // widget's width as it is.
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // The same ratio of 1, in the fixed-point form Qt uses for fractional ratios.
            return int(devicePixelRatioFScale());
        default:
            return QPaintDevice::metric(m);
        }
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        Engine()
            : QPaintEngine(AllFeatures)
        {
        }
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &state) override
        {
            if (state.state() & DirtyTransform)
                transform = state.transform();
        }
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        // The base class draws every other shape as one of these two.
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath &) override {}
        void drawTextItem(const QPointF &at, const QTextItem &item) override
        {
            const QPointF start = transform.map(at);
            const QString text = item.text();
            // Where each character ends, in the proportions of the font's
            // advances, scaled to the width drawn.
            const QFontMetricsF metrics(item.font(), paintDevice());
            const qreal scale = metrics.horizontalAdvance(text) > 0 ? item.width() / metrics.horizontalAdvance(text) : 0;
            QRectF clip(-1e9, -1e9, 2e9, 2e9);
            if (painter()->hasClipping())
                clip = transform.mapRect(painter()->clipBoundingRect()).adjusted(-0.5, -0.5, 0.5, 0.5);
            QString seen;
            qreal left = 0;
            qreal right = 0;
            if (clip.top() <= start.y() && start.y() <= clip.bottom()) {
                for (int i = 0; i < text.size(); ++i) {
                    const qreal from = start.x() + scale * metrics.horizontalAdvance(text.left(i));
                    const qreal to = start.x() + scale * metrics.horizontalAdvance(text.left(i + 1));
                    if (from < clip.left() || to > clip.right())
                        continue;
                    if (seen.isEmpty())
                        left = from;
                    seen += text[i];
                    right = to;
                }
            }
            if (seen.isEmpty())
                return;
            if (!drawn.isEmpty() && qFuzzyCompare(drawn.last().baseline, start.y())) {
                drawn.last().text += seen;
                drawn.last().right = right;
            } else {
                drawn.append({start.y(), left, right, seen});
            }
        }
        Type type() const override { return User; }

        // Grows for the whole life of the engine and is not cleared, so each rendering needs a
        // PaintedText of its own, as paintedLines gives it.
        QList<Line> drawn;
        QTransform transform;
    };

    QSize size;
    // Mutable because paintEngine() is const in QPaintDevice yet has to hand out a pointer through
    // which the painter changes the engine.
    mutable Engine engine;
};

// What the box and its open list draw of their entries, line by line.
QList<PaintedText::Line> paintedText(QWidget *widget)
{
    PaintedText painted(widget->size());
    widget->render(&painted);
    return painted.drawn();
}

// What the box and its open list draw of their entries.
QStringList paintedLines(QWidget *widget, qreal *right = nullptr)
{
    // Sized like the widget, so the recorded positions are the widget's own coordinates. The
    // rendering is done when render() returns, and a caller that doesn't need the right end leaves
    // the pointer null.
    PaintedText painted(widget->size());
    widget->render(&painted);
    if (right)
        *right = painted.right();
    return painted.lines();
}

// True when shown is the entry whole, or a beginning of it followed by "…".
bool showsWholeOrMarked(const QString &shown, const QString &entry)
{
    if (shown == entry)
        return true;
    // For the entry "0:Vendor", "0:Ven…" passes, while "0:Ven" fails for want of the mark. The
    // minimum of two characters rejects a lone "…": with that chopped off the rest is empty, and
    // every entry starts with an empty text.
    return shown.size() >= 2 && shown.endsWith(QChar(0x2026)) && entry.startsWith(shown.chopped(1));
}

// The rows of a test of what the lists draw: each list under the default
// style and under the two that draw their open lists differently, Fusion as
// menu items and Windows as an item view.
void everyStyleAndList()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("which");
    for (const char *style : {"", "Fusion", "Windows"}) {
        for (const char *which : {"devices", "interfaces", "endpoints"})
            QTest::addRow("%s %s", *style ? style : "default", which)
                << QString::fromLatin1(style) << QString::fromLatin1(which);
    }
}

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void theForm()
    {
        // Declared before the bench here and in the other tests, so it is still there while the
        // bench is destroyed.
        usbemu::Testbed testbed;
        Workbench bench;
        MainWindow &w = bench.window();
        QCOMPARE(w.objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(w.windowTitle(), QStringLiteral("MainWindow"));
        QCOMPARE(w.size(), QSize(814, 613));
        QCOMPARE(w.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(w.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(w.centralWidget()->objectName(), QStringLiteral("centralwidget"));
        // QMainWindow::statusBar() creates a bar when there is none, so it is the object name that
        // shows this one was made by the form.
        QCOMPARE(w.statusBar()->objectName(), QStringLiteral("statusbar"));
        QVERIFY(w.statusBar()->currentMessage().isEmpty());
        // Looked up as a child because QMainWindow::menuBar() would create the very menu bar whose
        // absence is checked.
        QVERIFY(!w.findChild<QMenuBar *>());
        QVERIFY(w.findChildren<QToolBar *>().isEmpty());

        auto *grid = qobject_cast<QGridLayout *>(w.centralWidget()->layout());
        QVERIFY(grid);
        QCOMPARE(grid->objectName(), QStringLiteral("gridLayout"));

        // name, class, row, column, row span, column span, text; in creation order.
        struct Cell {
            // A null name marks a spacer, which has no widget to look up. A null text means the
            // widget has no caption to compare.
            const char *name;
            const char *cls;
            int row, column, rowSpan, columnSpan;
            const char *text;
        };
        // The order matters: entry i is compared with the layout's item i, and a grid layout
        // numbers its items in the order they were added.
        const Cell cells[] = {
            {"comboBox", "QComboBox", 1, 1, 1, 1, nullptr},
            {"textBrowser", "QTextBrowser", 12, 0, 1, 4, nullptr},
            {"pushButton", "QPushButton", 0, 0, 1, 4, "Refresh"},
            {"pushButton_4", "QPushButton", 8, 2, 1, 2, "Send ViaBulkTrans"},
            {"pushButton_2", "QPushButton", 5, 2, 1, 2, "Send ViaControlTrans"},
            {"pushButton_3", "QPushButton", 10, 2, 1, 2, "send ViaAsyncTrans"},
            {"comboBox_3", "QComboBox", 4, 1, 1, 1, nullptr},
            {nullptr, "spacer", 9, 2, 1, 1, nullptr},
            {"label", "QLabel", 1, 0, 1, 1, "Device List:"},
            {"pushButton_8", "QPushButton", 3, 2, 1, 2, "Check"},
            {"textEdit", "QTextEdit", 5, 0, 6, 2, nullptr},
            {"pushButton_7", "QPushButton", 4, 2, 1, 2, "Close"},
            {"pushButton_6", "QPushButton", 1, 2, 1, 2, "Open"},
            {"label_2", "QLabel", 11, 1, 1, 1, "LOG"},
            {"label_4", "QLabel", 4, 0, 1, 1, "EndPoint List:"},
            {"comboBox_2", "QComboBox", 3, 1, 1, 1, nullptr},
            {"label_3", "QLabel", 3, 0, 1, 1, "Interface List:"},
            {"pushButton_5", "QPushButton", 13, 3, 1, 1, "Clear"},
            {nullptr, "spacer", 6, 3, 1, 1, nullptr},
        };
        // Checked before the loop, which then can't index past the table.
        QCOMPARE(grid->count(), int(std::size(cells)));
        for (int i = 0; i < grid->count(); ++i) {
            const Cell &cell = cells[i];
            int row, column, rowSpan, columnSpan;
            grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
            const QString where = QStringLiteral("item %1").arg(i);
            QVERIFY2(row == cell.row && column == cell.column && rowSpan == cell.rowSpan
                         && columnSpan == cell.columnSpan,
                     qPrintable(where));
            QCOMPARE(grid->itemAt(i)->alignment(), Qt::Alignment());
            if (!cell.name) {
                QSpacerItem *spacer = grid->itemAt(i)->spacerItem();
                QVERIFY2(spacer, qPrintable(where));
                QCOMPARE(spacer->sizeHint(), QSize(20, 40));
                QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
                QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
                continue;
            }
            QWidget *widget = grid->itemAt(i)->widget();
            QVERIFY2(widget, qPrintable(where));
            QCOMPARE(widget->objectName(), QLatin1String(cell.name));
            // QCOMPARE compares two C strings by their characters, not their addresses.
            QCOMPARE(widget->metaObject()->className(), cell.cls);
            QCOMPARE(widget->parent(), w.centralWidget());
            if (auto *button = qobject_cast<QPushButton *>(widget))
                QCOMPARE(button->text(), QLatin1String(cell.text));
            if (auto *label = qobject_cast<QLabel *>(widget))
                QCOMPARE(label->text(), QLatin1String(cell.text));
        }

        auto *interfaces = w.findChild<QComboBox *>(QStringLiteral("comboBox_2"));
        QCOMPARE(interfaces->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
        QCOMPARE(interfaces->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        // A size policy built from its two directions alone has the type DefaultType, whereas
        // QComboBox gives itself the type ComboBox. The value therefore tells whether a policy was
        // set on this box.
        QCOMPARE(interfaces->sizePolicy().controlType(), QSizePolicy::DefaultType);
        // The other two keep a combo box's own policy.
        QCOMPARE(w.findChild<QComboBox *>(QStringLiteral("comboBox"))->sizePolicy().controlType(),
                 QSizePolicy::ComboBox);
        QVERIFY(w.findChild<QTextBrowser *>(QStringLiteral("textBrowser"))->isReadOnly());
    }

    // The window keeps the form's size where that, frame included, fits its
    // screen's available area, and starts as large as the area allows, at the
    // area's top left corner, where it does not. It is put on its screen away
    // from that corner. On the offscreen platform: the screens of
    // tests/screens.json, whose available area is the whole screen. Under
    // X11: a 1024 x 768 screen less the desktop's panels, which is what the
    // root window's _NET_WORKAREA says; with no window manager, no frame; and
    // at a fractional scale factor, where the area's logical size may stand
    // for one pixel more than the screen has. Under Wayland (weston's desktop
    // shell, with its 32 px panel at the top, tests/wayland_run.sh): a window
    // that does not fit starts maximised, which the compositor sizes to what
    // the panel leaves; the title bar is Qt's own, part of the frame.
    void windowFitsItsScreen_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("screen"); // of tests/screens.json, offscreen
        QTest::addColumn<QSize>("pixels");   // the one screen's size in its own pixels, elsewhere
        QTest::addColumn<QRect>("workArea"); // what the panels leave of it, in the same pixels
        QTest::addColumn<qreal>("scale");    // QT_SCALE_FACTOR
        QTest::addColumn<QSize>("size");     // none: maximised
        const QString offscreen = QStringLiteral("offscreen");
        const QString xcb = QStringLiteral("xcb");
        const QString wayland = QStringLiteral("wayland");
        const QSize design(1024, 768);
        QTest::newRow("1024 x 768") << offscreen << QStringLiteral("design") << QSize() << QRect() << 1.0 << QSize(814, 613);
        // The offscreen platform's frame is 2 px on each side.
        QTest::newRow("800 x 600") << offscreen << QStringLiteral("small") << QSize() << QRect() << 1.0 << QSize(796, 596);
        QTest::newRow("640 x 480") << offscreen << QStringLiteral("tiny") << QSize() << QRect() << 1.0 << QSize(636, 476);
        QTest::newRow("1024 x 600, too short only")
            << offscreen << QStringLiteral("netbook") << QSize() << QRect() << 1.0 << QSize(814, 596);
        QTest::newRow("X11, panels round an area that fits")
            << xcb << QString() << design << QRect(0, 40, 1024, 700) << 1.0 << QSize(814, 613);
        QTest::newRow("X11, a top panel leaves too little height")
            << xcb << QString() << design << QRect(0, 200, 1024, 568) << 1.0 << QSize(814, 568);
        QTest::newRow("X11, a side panel leaves too little width")
            << xcb << QString() << design << QRect(300, 0, 724, 768) << 1.0 << QSize(724, 613);
        // 1024 x 768 pixels are 682.7 x 512 at 1.5, which Qt rounds to 683
        // wide, and 683 to 1025 pixels.
        QTest::newRow("X11 at scale 1.5, no panel")
            << xcb << QString() << design << QRect(QPoint(0, 0), design) << 1.5 << QSize(682, 512);
        QTest::newRow("Wayland 1024 x 768, a top panel: fits")
            << wayland << QString() << design << QRect(0, 32, 1024, 736) << 1.0 << QSize(814, 613);
        // The content fits; the title bar Qt draws does not.
        QTest::newRow("Wayland 1024 x 640, a top panel")
            << wayland << QString() << QSize(1024, 640) << QRect(0, 32, 1024, 608) << 1.0 << QSize();
        QTest::newRow("Wayland 1024 x 600, a top panel")
            << wayland << QString() << QSize(1024, 600) << QRect(0, 32, 1024, 568) << 1.0 << QSize();
        QTest::newRow("Wayland 800 x 600, a top panel")
            << wayland << QString() << QSize(800, 600) << QRect(0, 32, 800, 568) << 1.0 << QSize();
    }

    void windowFitsItsScreen()
    {
        QFETCH(QString, platform);
        QFETCH(QString, screen);
        QFETCH(QSize, pixels);
        QFETCH(QRect, workArea);
        QFETCH(qreal, scale);
        QFETCH(QSize, size);
        if (QGuiApplication::platformName() != platform)
            QSKIP(qPrintable(QStringLiteral("runs with QT_QPA_PLATFORM=%1").arg(platform)));
        QScreen *target = QGuiApplication::primaryScreen();
        const qreal ratio = target->devicePixelRatio();
        if (!qFuzzyCompare(ratio, scale))
            QSKIP(qPrintable(QStringLiteral("runs with QT_SCALE_FACTOR=%1").arg(scale)));
        std::optional<RootWorkArea> panels;
        if (platform == QLatin1String("offscreen")) {
            target = screenNamed(screen);
            QVERIFY2(target, kScreens);
        } else if (QGuiApplication::screens().size() != 1 || target->geometry() != QRect(QPoint(0, 0), pixels / ratio)) {
            QSKIP(qPrintable(QStringLiteral("runs on one screen of %1 x %2").arg(pixels.width()).arg(pixels.height())));
        } else if (platform == QLatin1String("xcb") && workArea != QRect(QPoint(0, 0), pixels)) {
            panels.emplace(target);
            QVERIFY2(panels->set(workArea), "xprop (x11-utils) sets the root window's _NET_WORKAREA, which Qt reads");
        }
        if (platform == QLatin1String("wayland")) {
            // The compositor's own answer first: a window maximised once the
            // shell's panel has taken its room gets what the panel leaves.
            QWidget probe;
            probe.setWindowState(Qt::WindowMaximized);
            probe.show();
            QVERIFY(QTest::qWaitForWindowExposed(&probe));
            QTRY_VERIFY2(probe.frameGeometry().size() == workArea.size(),
                         "weston's desktop shell never gave its panel room");
        }
        const QRect area = target->availableGeometry();
        usbemu::Testbed testbed;
        MainWindow w;
        const QPoint placed = area.topLeft() + QPoint(30, 20);
        w.move(placed);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.screen(), target);
        QRect frame = w.frameGeometry();
        if (platform == QLatin1String("wayland")) {
            // A Wayland client knows its size, never its place: the frame
            // within the room the panel leaves, where the compositor puts it.
            if (size.isValid()) {
                QCOMPARE(w.size(), size);
                QVERIFY(!w.isMaximized());
            } else {
                QTRY_COMPARE(w.frameGeometry().size(), workArea.size());
                QVERIFY(w.isMaximized());
            }
            frame = QRect(workArea.topLeft(), w.frameGeometry().size());
        } else {
            QCOMPARE(w.size(), size);
            // Where it fits it stays where it was put.
            QCOMPARE(frame.topLeft(), size == QSize(814, 613) ? placed : area.topLeft());
        }
        const auto inPixels = [ratio](const QRect &r) {
            return QRect(QPoint(qRound(r.x() * ratio), qRound(r.y() * ratio)),
                         QSize(qRound(r.width() * ratio), qRound(r.height() * ratio)));
        };
        const QRect room = platform == QLatin1String("offscreen") ? area : workArea;
        QVERIFY2(room.contains(inPixels(frame)),
                 qPrintable(QStringLiteral("frame %1,%2 %3 x %4 pixels").arg(inPixels(frame).x()).arg(inPixels(frame).y()).arg(inPixels(frame).width()).arg(inPixels(frame).height())));
        // "Clear", in the bottom right corner, is on the screen.
        auto *clear = w.findChild<QPushButton *>(QStringLiteral("pushButton_5"));
        const QRect onScreen(clear->mapTo(&w, QPoint(0, 0)) + w.geometry().topLeft() - w.frameGeometry().topLeft() + frame.topLeft(),
                             clear->size());
        QVERIFY(room.contains(inPixels(onScreen)));

        // A later show keeps what the user made of it.
        w.setWindowState(Qt::WindowNoState);
        w.resize(700, 500);
        w.hide();
        w.show();
        QTRY_COMPARE(w.size(), QSize(700, 500));
    }

    void everyButtonHasItsSlot()
    {
        usbemu::Testbed testbed;
        // Set up before the bench so that warnings given while the window is being built are
        // caught.
        QtMessages messages;
        Workbench bench;
        // connectSlotsByName warns about any slot without its button.
        QCOMPARE(messages.all().size(), 0);

        const QMetaObject *meta = bench.window().metaObject();
        // Signatures as moc normalizes them: no spaces, and a const reference written as the plain
        // type. The order is that of the class's meta-object, so moving a slot in the declaration
        // changes which entry it is compared with.
        const QList<QByteArray> expected = {
            "on_pushButton_clicked()",
            "comboxUpdate(QMap<int,QString>*)",
            "comboxUpdate_interface(QMap<int,QString>*)",
            "comboxUpdate_endpoint(QMap<int,QString>*)",
            "onLogPrint(QString)",
            "on_pushButton_6_clicked()",
            "on_pushButton_7_clicked()",
            "on_pushButton_2_clicked()",
            "on_pushButton_8_clicked()",
            "on_pushButton_4_clicked()",
            "on_pushButton_3_clicked()",
            "on_pushButton_5_clicked()",
        };
        // methodOffset() is the index of the class's first own method, so the difference leaves
        // out what it inherits from QMainWindow and above.
        QCOMPARE(meta->methodCount() - meta->methodOffset(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            const QMetaMethod method = meta->method(meta->methodOffset() + i);
            QCOMPARE(method.methodSignature(), expected[i]);
            QCOMPARE(method.access(), QMetaMethod::Private);
        }
        // Parameter names come from the declaration moc read. Offset 1 is comboxUpdate, and offset
        // 4 below is onLogPrint.
        QCOMPARE(meta->method(meta->methodOffset() + 1).parameterNames(),
                 QList<QByteArray>{"__productList"});
        QCOMPARE(meta->method(meta->methodOffset() + 4).parameterNames(), QList<QByteArray>{"err"});
    }

    void refillsOneBoxInKeyOrder_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("devices") << QStringLiteral("devices");
        QTest::newRow("interfaces") << QStringLiteral("interfaces");
        QTest::newRow("endpoints") << QStringLiteral("endpoints");
    }

    void refillsOneBoxInKeyOrder()
    {
        QFETCH(QString, which);
        usbemu::Testbed testbed;
        Workbench bench;
        auto *handler = bench.window().findChild<UsbHandler *>();
        QVERIFY(handler);

        // Inserted out of order, and QMap hands them back by key. The key 12 tells numbers from
        // text: sorted as text, "12:" would come before "2:". The entry with a colon of its own
        // must come through uncut.
        ListingMap first;
        first.insert(2, QStringLiteral("c"));
        first.insert(0, QStringLiteral("a"));
        first.insert(12, QStringLiteral("text: with a colon"));
        first.insert(1, QStringLiteral("b"));
        // Started just before the signal, so what it returns is the output of this one listing.
        ConsoleCapture console;
        emitListing(handler, which, &first);
        QCOMPARE(console.stop(), QStringList{QStringLiteral("list length is 4")});
        QCOMPARE(bench.entries(which), (QStringList{QStringLiteral("0:a"), QStringLiteral("1:b"),
                                                    QStringLiteral("2:c"),
                                                    QStringLiteral("12:text: with a colon")}));
        QCOMPARE(bench.current(which), QStringLiteral("0:a"));
        // The signal of one list must not fill another.
        for (const char *other : {"devices", "interfaces", "endpoints"}) {
            if (which != QLatin1String(other))
                QVERIFY(bench.entries(QLatin1String(other)).isEmpty());
        }

        // One entry after four: the new listing has to replace the old one, not add to it.
        ListingMap second{{0, QStringLiteral("z")}};
        emitListing(handler, which, &second);
        QCOMPARE(bench.entries(which), QStringList{QStringLiteral("0:z")});

        // An empty listing empties the box, which then has the current index -1 and an empty
        // current text.
        ListingMap empty;
        ConsoleCapture again;
        emitListing(handler, which, &empty);
        QCOMPARE(again.stop(), QStringList{QStringLiteral("list length is 0")});
        QVERIFY(bench.entries(which).isEmpty());
        QCOMPARE(bench.list(which)->currentIndex(), -1);
        QCOMPARE(bench.current(which), QString());
    }

    void openListIsAsWideAsItsLongestEntry_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("which");
        for (const char *style : {"Fusion", "Windows"}) {
            for (const char *which : {"devices", "interfaces", "endpoints"})
                QTest::addRow("%s %s", style, which) << QString::fromLatin1(style) << QString::fromLatin1(which);
        }
    }

    void openListIsAsWideAsItsLongestEntry()
    {
        QFETCH(QString, style);
        QFETCH(QString, which);
        // Set before the window is built, so its widgets are made under this style.
        StyleFor styled(style);
        usbemu::Testbed testbed;
        Workbench bench;
        auto *handler = bench.window().findChild<UsbHandler *>();
        // An interface with two alternate settings: one long text.
        const QString setting = QStringLiteral("Interface #[0]: 0, Class: 8, SubClass: 6, Protocol: 80");
        ListingMap map{{0, QStringLiteral("Vendor ID: 0x1209,Product ID: 0x1")},
                       {1, setting + setting},
                       {2, QStringLiteral("Endpoint 0x81 (IN, Bulk), MaxPacketSize: 512")}};
        emitListing(handler, which, &map);
        QComboBox *box = bench.list(which);
        QAbstractItemView *view = box->view();
        // The box puts the key and a colon before each text, so the prefix is part of the width
        // measured.
        const QString longest = QStringLiteral("1:") + setting + setting;
        const int textWidth = view->fontMetrics().horizontalAdvance(longest);
        // A guard for the test itself: if the box were wide enough, the list would fit its entries
        // without being widened.
        QVERIFY2(box->width() < textWidth, "the box itself is narrower than its longest entry");

        box->showPopup();
        QVERIFY(view->isVisible());
        // Every entry fits whole: the cell the view's delegate asks for, and the text.
        QVERIFY2(view->viewport()->width() >= view->sizeHintForColumn(0),
                 qPrintable(QStringLiteral("list %1 px, widest entry %2 px")
                                .arg(view->viewport()->width())
                                .arg(view->sizeHintForColumn(0))));
        QVERIFY(view->viewport()->width() >= textWidth);
        QVERIFY(view->window()->width() <= box->screen()->availableGeometry().width());
        box->hidePopup();

        // A shorter listing opens a narrower list again, though never narrower than the box.
        ListingMap shorter{{0, QStringLiteral("Endpoint 0x81 (IN, Bulk), MaxPacketSize: 512")}};
        emitListing(handler, which, &shorter);
        box->showPopup();
        // Narrower than the earlier longest text, so the width has to be worked out again for each
        // listing.
        QVERIFY(view->window()->width() < textWidth);
        QVERIFY(view->window()->width() >= box->width());
        QVERIFY(view->viewport()->width() >= view->sizeHintForColumn(0));
        box->hidePopup();

        // An entry wider than the screen: the list ends at the screen's edge.
        ListingMap huge{{0, QString(4000, QLatin1Char('W'))}};
        emitListing(handler, which, &huge);
        box->showPopup();
        QCOMPARE(view->window()->width(), box->screen()->availableGeometry().width());
        box->hidePopup();
    }

    // However long an entry, the open list ends at the edge of the screen the
    // box is on, which may be narrower than the first: where the window is
    // shown, and where it is moved to after. Under the Windows style the list
    // takes the entries' width; Fusion's popup keeps within the screen itself.
    void openListEndsAtItsScreensEdge_data()
    {
        QTest::addColumn<bool>("movedThere");
        QTest::newRow("shown on a narrower screen") << false;
        QTest::newRow("moved to a narrower screen") << true;
    }

    void openListEndsAtItsScreensEdge()
    {
        QFETCH(bool, movedThere);
        if (!offscreen())
            QSKIP("runs on the offscreen platform's several screens");
        StyleFor styled(QStringLiteral("Windows"));
        QScreen *first = QGuiApplication::screens().constFirst();
        QScreen *narrow = screenNamed(QStringLiteral("tiny"));
        QVERIFY2(narrow, kScreens);
        QVERIFY(narrow->availableGeometry().width() < first->availableGeometry().width());
        usbemu::Testbed testbed;
        MainWindow w;
        const QPoint there = narrow->availableGeometry().topLeft() + QPoint(30, 20);
        w.move(movedThere ? first->availableGeometry().topLeft() + QPoint(30, 20) : there);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        if (movedThere) {
            QCOMPARE(w.screen(), first);
            w.move(there);
        }
        QTRY_COMPARE(w.screen(), narrow);

        ListingMap huge{{0, QString(4000, QLatin1Char('W'))}};
        emit w.findChild<UsbHandler *>()->productListUpdate(&huge);
        auto *box = w.findChild<QComboBox *>(QStringLiteral("comboBox"));
        box->showPopup();
        QWidget *list = box->view()->window();
        QVERIFY(list->isVisible());
        const QRect shown = list->frameGeometry();
        box->hidePopup();
        QCOMPARE(shown.width(), narrow->availableGeometry().width());
        QVERIFY2(narrow->availableGeometry().contains(shown),
                 qPrintable(QStringLiteral("list %1,%2 %3 x %4").arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())));
    }

    void cutEntriesEndInAnEllipsis_data() { everyStyleAndList(); }

    // At the window's design size (a 1024 x 768 screen) the boxes are narrower
    // than a device or an interface entry: what they draw must not read as
    // another value, in the closed box as in the open list.
    void cutEntriesEndInAnEllipsis()
    {
        QFETCH(QString, style);
        QFETCH(QString, which);
        // Filled only when a style is named. StyleFor can't be copied, so it is built in place.
        std::optional<StyleFor> styled;
        if (!style.isEmpty())
            styled.emplace(style);
        usbemu::Testbed testbed;
        Workbench bench;
        // Which entries are cut depends on the width of the boxes, so the window's size is made
        // sure of first.
        QCOMPARE(bench.window().size(), QSize(814, 613));
        auto *handler = bench.window().findChild<UsbHandler *>();
        const QString setting = QStringLiteral("Interface #[0]: 0, Class: 255, SubClass: 0, Protocol: 0");
        // Wider than the screen, so cut in the open list too.
        QString everySetting;
        // The setting has 55 characters, so twelve of them make 660.
        for (int i = 0; i < 12; ++i)
            everySetting += setting;
        // The keys run from 0 without a gap, so each key is also its row. Below, row 2 is the
        // short entry and row 3 the one too wide for the screen.
        ListingMap map{{0, QStringLiteral("Vendor ID: 0x1209,Product ID: 0x1")},
                       {1, setting},
                       {2, QStringLiteral("a")},
                       {3, everySetting},
                       {4, QStringLiteral("Endpoint 0x81 (IN, Bulk), MaxPacketSize: 512")}};
        emitListing(handler, which, &map);
        QComboBox *box = bench.list(which);
        const QStringList entries = bench.entries(which);

        int cut = 0;
        for (int row = 0; row < entries.size(); ++row) {
            bench.pick(which, row);
            qreal right = 0;
            const QStringList shown = paintedLines(box, &right);
            // The closed box draws its current entry and no other text.
            QCOMPARE(shown.size(), 1);
            QVERIFY2(showsWholeOrMarked(shown[0], entries[row]), qPrintable(shown[0] + " for " + entries[row]));
            // PaintedText ignores clipping and would record an entry whole even when the box cuts
            // it off at its edge. The right end shows that the text really fits.
            QVERIFY2(right <= box->width(), qPrintable(QStringLiteral("text ends at %1 px, box %2 px").arg(right).arg(box->width())));
            if (shown[0] != entries[row])
                ++cut;
            // The entry itself, which the actions read, stays whole.
            QCOMPARE(box->currentText(), entries[row]);
        }
        // The short entry fits; the longest is cut.
        bench.pick(which, 2);
        QCOMPARE(paintedLines(box), QStringList{QStringLiteral("2:a")});
        QVERIFY(cut >= 1);
        bench.pick(which, 3);
        QVERIFY(paintedLines(box)[0].endsWith(QChar(0x2026)));

        // The open list, as wide as the screen allows: every entry but the
        // widest is whole, and that one is marked.
        box->showPopup();
        QAbstractItemView *view = box->view();
        QVERIFY(view->isVisible());
        qreal right = 0;
        // Rendered while the list is open and at its full width. The list is closed again before
        // the checks, as a failing one returns at once and would leave it open.
        const QStringList listed = paintedLines(view->viewport(), &right);
        box->hidePopup();
        // One line per entry, in row order, so the loop can compare by index. An entry scrolled
        // out of view would be missing here.
        QCOMPARE(listed.size(), entries.size());
        for (int row = 0; row < entries.size(); ++row) {
            if (row == 3) {
                QVERIFY2(listed[row] != entries[row] && showsWholeOrMarked(listed[row], entries[row]),
                         qPrintable(listed[row]));
            } else {
                QCOMPARE(listed[row], entries[row]);
            }
        }
        QVERIFY2(right <= view->viewport()->width(),
                 qPrintable(QStringLiteral("text ends at %1 px, list %2 px").arg(right).arg(view->viewport()->width())));
    }

    void everyEntryThatFitsIsShownWhole_data() { everyStyleAndList(); }

    // Entries as devices give them, none wider than the screen, entry by
    // entry against the room that each shows them in: the closed box's, left
    // of its arrow, and the open list's, as wide as its longest entry. What is
    // drawn lies within that room, and an entry is cut, with "…", only where
    // its whole text would not fit.
    void everyEntryThatFitsIsShownWhole()
    {
        QFETCH(QString, style);
        QFETCH(QString, which);
        std::optional<StyleFor> styled;
        if (!style.isEmpty())
            styled.emplace(style);
        usbemu::Testbed testbed;
        Workbench bench;
        auto *handler = bench.window().findChild<UsbHandler *>();
        ListingMap map;
        if (which == QLatin1String("devices")) {
            for (int product = 1; product <= 8; ++product)
                map.insert(product - 1, QStringLiteral("Vendor ID: 0x1209,Product ID: 0x%1").arg(product));
        } else if (which == QLatin1String("interfaces")) {
            const QString vendor = QStringLiteral("Interface #[0]: 0, Class: 255, SubClass: 0, Protocol: 0");
            const QString storage = QStringLiteral("Interface #[0]: 1, Class: 8, SubClass: 6, Protocol: 80");
            // Two alternate settings make one text.
            map = {{0, vendor}, {1, storage}, {2, QStringLiteral("Interface #[1]: 2, Class: 1, SubClass: 2, Protocol: 0") + vendor}};
        } else {
            map = {{0, QStringLiteral("Endpoint 0x01 (OUT, Bulk), MaxPacketSize: 512")},
                   {1, QStringLiteral("Endpoint 0x81 (IN, Bulk), MaxPacketSize: 512")},
                   {2, QStringLiteral("Endpoint 0x83 (IN, Interrupt), MaxPacketSize: 8")}};
        }
        emitListing(handler, which, &map);
        // The window as a user meets it: shown, and laid out as its event loop turns.
        QVERIFY(QTest::qWaitForWindowExposed(&bench.window()));
        QCoreApplication::processEvents();
        QComboBox *box = bench.list(which);
        const QStringList entries = bench.entries(which);
        const QFontMetricsF metrics(box->font());
        const auto report = [&metrics](const PaintedText::Line &line, const QString &entry, qreal room) {
            return QStringLiteral("\"%1\" drawn from %2 to %3 px for \"%4\" (%5 px) in %6 px")
                .arg(line.text)
                .arg(line.left)
                .arg(line.right)
                .arg(entry)
                .arg(metrics.horizontalAdvance(entry))
                .arg(room);
        };

        // The closed box: its text shows left of the arrow, in the edit field.
        QStyleOptionComboBox option;
        option.initFrom(box);
        option.subControls = QStyle::SC_All;
        const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
        for (int row = 0; row < entries.size(); ++row) {
            bench.pick(which, row);
            const QList<PaintedText::Line> shown = paintedText(box);
            QCOMPARE(shown.size(), 1);
            const PaintedText::Line &line = shown[0];
            const QString why = report(line, entries[row], field.x() + field.width());
            QVERIFY2(showsWholeOrMarked(line.text, entries[row]), qPrintable(why));
            QVERIFY2(field.left() <= line.left && line.right <= field.x() + field.width(), qPrintable(why));
            if (line.text != entries[row])
                QVERIFY2(line.left + metrics.horizontalAdvance(entries[row]) > field.right() - 1, qPrintable(why));
        }

        // The open list: every entry fits, so each is whole, with as much
        // room after it as before it at least.
        box->showPopup();
        QAbstractItemView *view = box->view();
        QVERIFY(view->isVisible());
        const QList<PaintedText::Line> listed = paintedText(view->viewport());
        const int width = view->viewport()->width();
        box->hidePopup();
        QCOMPARE(listed.size(), entries.size());
        for (int row = 0; row < entries.size(); ++row) {
            const PaintedText::Line &line = listed[row];
            const QString why = report(line, entries[row], width);
            QVERIFY2(line.left >= 0 && line.right <= width, qPrintable(why));
            QVERIFY2(line.left + metrics.horizontalAdvance(entries[row]) <= width - line.left, qPrintable(why));
            QVERIFY2(line.text == entries[row], qPrintable(why));
        }
    }

    void entryToolTipIsItsText()
    {
        usbemu::Testbed testbed;
        Workbench bench;
        auto *handler = bench.window().findChild<UsbHandler *>();
        const QString setting = QStringLiteral("Interface #[0]: 0, Class: 255, SubClass: 0, Protocol: 0");
        ListingMap map{{0, setting}, {1, setting + setting}};
        emit handler->interfaceListUpdate(&map);
        QComboBox *box = bench.list(QStringLiteral("interfaces"));
        const QStringList entries = bench.entries(QStringLiteral("interfaces"));

        box->showPopup();
        QAbstractItemView *view = box->view();
        for (int row = 0; row < entries.size(); ++row) {
            // visualRect() gives viewport coordinates, so the event goes to the viewport and not
            // to the view.
            const QRect cell = view->visualRect(box->model()->index(row, 0));
            QCOMPARE(toolTipAt(view->viewport(), cell.center()), entries[row]);
        }
        box->hidePopup();
        // The closed box tells its current entry.
        bench.pick(QStringLiteral("interfaces"), 1);
        QCOMPARE(toolTipAt(box, box->rect().center()), entries[1]);

        // No entry, no tool tip.
        ListingMap empty;
        emit handler->interfaceListUpdate(&empty);
        QToolTip::hideText();
        // A tip is hidden with a short delay, so this waits for it. Otherwise toolTipAt would find
        // the previous tip still visible and return its text.
        QTRY_VERIFY(!QToolTip::isVisible());
        QCOMPARE(toolTipAt(box, box->rect().center()), QString());

        // The entries themselves still carry no data: no user data, no tool tip of their own.
        emit handler->interfaceListUpdate(&map);
        // With no tool tip stored on the entries, the texts found above must be supplied when the
        // tip is asked for.
        for (int row = 0; row < box->count(); ++row) {
            QVERIFY(!box->itemData(row, Qt::UserRole).isValid());
            QVERIFY(!box->itemData(row, Qt::ToolTipRole).isValid());
        }
    }

    // Each line is stamped on the 24-hour clock of the local time zone: here
    // one where it is afternoon now and that is not UTC.
    void logPaneLinesAndClear()
    {
        const int offset = afternoonOffsetHours();
        const FixedZone zone(offset);
        usbemu::Testbed testbed;
        Workbench bench;
        auto *handler = bench.window().findChild<UsbHandler *>();
        bench.type(QStringLiteral("42"));
        ListingMap devices{{0, QStringLiteral("Vendor ID: 0x1,Product ID: 0x2")}};
        emit handler->productListUpdate(&devices);

        bench.click(QStringLiteral("Clear")); // on an empty pane
        QVERIFY(bench.logPane().isEmpty());

        const QString before = now(offset);
        ConsoleCapture console;
        emit handler->errorOccurred(QStringLiteral("Failed to get USB device list."));
        emit handler->errorOccurred(QString());
        const QString after = now(offset);
        QStringList pane = bench.logPane();
        QCOMPARE(pane.size(), 2);
        static const QRegularExpression line(QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)-->(.*)$"));
        for (const QString &text : pane) {
            const auto m = line.match(text);
            QVERIFY2(m.hasMatch(), qPrintable(text));
            QVERIFY2(before <= m.captured(1) && m.captured(1) <= after, qPrintable(before + " " + text + " " + after));
        }
        QCOMPARE(line.match(pane[0]).captured(2), QStringLiteral("Failed to get USB device list."));
        QCOMPARE(line.match(pane[1]).captured(2), QString());

        bench.click(QStringLiteral("Clear"));
        QVERIFY(bench.logPane().isEmpty());
        emit handler->errorOccurred(QStringLiteral("Invalid device index."));
        pane = bench.logPane();
        QCOMPARE(pane.size(), 1);
        QVERIFY(pane[0].endsWith(QLatin1String("-->Invalid device index.")));

        // The pane writes nothing to the console; "Clear" leaves the rest alone.
        QVERIFY(console.stop().isEmpty());
        QCOMPARE(bench.entries(QStringLiteral("devices")).size(), 1);
        QCOMPARE(bench.window().findChild<QTextEdit *>(QStringLiteral("textEdit"))->toPlainText(),
                 QStringLiteral("42"));
    }

    void pasteIntoTheDataField_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("nothingCopied");
        for (const char *way : {"Ctrl+V", "Shift+Insert", "middle click"}) {
            QTest::addRow("%s, nothing copied", way) << QString::fromLatin1(way) << true;
            QTest::addRow("%s, empty data", way) << QString::fromLatin1(way) << false;
        }
    }

    // A paste of an empty clipboard inserts nothing (and the program goes
    // on); a paste of a text inserts it where the cursor is.
    void pasteIntoTheDataField()
    {
        QFETCH(QString, way);
        QFETCH(bool, nothingCopied);
        const bool middle = way == QLatin1String("middle click");
        const QClipboard::Mode mode = middle ? QClipboard::Selection : QClipboard::Clipboard;
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (middle && !clipboard->supportsSelection())
            QSKIP("no selection to paste on this platform (the real display's pass has one)");
        usbemu::Testbed testbed;
        Workbench bench;
        auto *field = bench.window().findChild<QTextEdit *>(QStringLiteral("textEdit"));
        bench.type(QStringLiteral("42"));
        field->setFocus();
        field->moveCursor(QTextCursor::End);
        const auto paste = [&] {
            if (way == QLatin1String("Ctrl+V"))
                QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
            else if (way == QLatin1String("Shift+Insert"))
                QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier);
            else
                QTest::mouseClick(field->viewport(), Qt::MiddleButton, {}, field->cursorRect().center());
        };

        if (nothingCopied)
            clipboard->clear(mode);
        else
            clipboard->setMimeData(new QMimeData, mode);
        paste();
        QCOMPARE(field->toPlainText(), QStringLiteral("42"));

        clipboard->setText(QStringLiteral("7"), mode);
        field->moveCursor(QTextCursor::End);
        paste();
        QCOMPARE(field->toPlainText(), QStringLiteral("427"));
        clipboard->clear(mode);
    }

    void aLongPasteLeavesTheFieldAnswering_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("before"); // the field's text, the cursor after its first character
        QTest::addColumn<int>("pasted");     // characters pasted there
        QTest::addColumn<QString>("after");  // the field's text, its runs of 7 given as "7 x N"
        QTest::addColumn<QString>("typed");  // and after Backspace and 1
        for (const char *way : {"Ctrl+V", "Shift+Insert", "middle click", "the context menu's Paste"}) {
            QTest::addRow("%s, 1,000,000 into an empty field", way)
                << QString::fromLatin1(way) << QString() << 1000000 << QStringLiteral("7 x 100000")
                << QStringLiteral("7 x 99999, 1");
        }
        for (const char *way : {"Ctrl+V", "the context menu's Paste"}) {
            QTest::addRow("%s, 100,000 between two digits: the rest of the text stays", way)
                << QString::fromLatin1(way) << QStringLiteral("12") << 100000 << QStringLiteral("1, 7 x 99998, 2")
                << QStringLiteral("1, 7 x 99997, 1, 2");
        }
        QTest::newRow("Ctrl+V, 99,998 between two digits: all of it")
            << QStringLiteral("Ctrl+V") << QStringLiteral("12") << 99998 << QStringLiteral("1, 7 x 99998, 2")
            << QStringLiteral("1, 7 x 99997, 1, 2");
    }

    // A keystroke after a paste of a long number comes back (it took more
    // than 300 s after 1,000,000 digits, laid out again at each keystroke),
    // and the field holds at most 100,000 characters: what a paste brings
    // beyond them is cut off at its end, and a keystroke into the full field
    // adds nothing.
    void aLongPasteLeavesTheFieldAnswering()
    {
        QFETCH(QString, way);
        QFETCH(QString, before);
        QFETCH(int, pasted);
        QFETCH(QString, after);
        QFETCH(QString, typed);
        const bool middle = way == QLatin1String("middle click");
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (middle && !clipboard->supportsSelection())
            QSKIP("no selection to paste on this platform (the real display's pass has one)");
        usbemu::Testbed testbed;
        Workbench bench;
        QVERIFY(QTest::qWaitForWindowExposed(&bench.window()));
        auto *field = bench.window().findChild<QTextEdit *>(QStringLiteral("textEdit"));
        bench.type(before);
        field->setFocus();
        QTextCursor cursor = field->textCursor();
        cursor.setPosition(qMin(1, int(before.size())));
        field->setTextCursor(cursor);
        const QClipboard::Mode mode = middle ? QClipboard::Selection : QClipboard::Clipboard;
        clipboard->setText(QString(pasted, QLatin1Char('7')), mode);
        // Not a timing: a bound for a hang, some 1,000 times what a keystroke takes.
        const QDeadlineTimer hang(60000);
        if (way == QLatin1String("Ctrl+V"))
            QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        else if (way == QLatin1String("Shift+Insert"))
            QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier);
        else if (middle)
            QTest::mouseClick(field->viewport(), Qt::MiddleButton, {}, field->cursorRect().center());
        else
            field->paste(); // what the context menu's Paste does
        QCoreApplication::processEvents();
        QVERIFY2(!hang.hasExpired(), "the paste did not come back within 60 s");
        const auto shown = [field] {
            const QString text = field->toPlainText();
            QStringList parts;
            int i = 0;
            while (i < text.size()) {
                int run = 1;
                while (i + run < text.size() && text[i + run] == text[i])
                    ++run;
                parts.append(text[i] == QLatin1Char('7') ? QStringLiteral("7 x %1").arg(run) : text.mid(i, run));
                i += run;
            }
            return parts.join(QStringLiteral(", "));
        };
        QCOMPARE(shown(), after);
        // An undo takes the paste back whole, a redo brings back what the field kept of it.
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        QCoreApplication::processEvents();
        QCOMPARE(field->toPlainText(), before);
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCoreApplication::processEvents();
        QCOMPARE(shown(), after);

        const QDeadlineTimer again(60000);
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClick(field, Qt::Key_1);
        QCoreApplication::processEvents();
        QVERIFY2(!again.hasExpired(), "two keystrokes after the paste did not come back within 60 s");
        QCOMPARE(shown(), typed);
        QTest::keyClick(field, Qt::Key_5);
        QCoreApplication::processEvents();
        QCOMPARE(shown(), typed);
        clipboard->clear(mode);
    }
};

// The class has Q_OBJECT and is defined in this source file rather than a header, so moc's output
// for it is included at the end.
USBWB_TEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
