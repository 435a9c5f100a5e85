#include "workbench.h"

#include "watchdog.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>

namespace testsupport {

Workbench::Workbench()
{
    const StepBound bound(QStringLiteral("opening the window"), kClickBound);
    main = std::make_unique<MainWindow>();
    main->show();
}

Workbench::~Workbench()
{
    // Closing cancels the transfers in flight and waits for them.
    const StepBound bound(QStringLiteral("closing the window"), kClickBound);
    main.reset();
}

QPushButton *Workbench::button(const QString &buttonText) const
{
    // The text must match whole and in case; if two buttons read the same, the first one found is
    // taken.
    for (QPushButton *b : main->findChildren<QPushButton *>()) {
        if (b->text() == buttonText)
            return b;
    }
    qFatal("no button reads \"%s\"", qPrintable(buttonText));
}

void Workbench::click(const QString &buttonText)
{
    QPushButton *b = button(buttonText);
    const StepBound bound(QStringLiteral("the click of \"%1\"").arg(buttonText), kClickBound);
    QTest::mouseClick(b, Qt::LeftButton);
}

QComboBox *Workbench::list(const QString &which) const
{
    const char *name = which == QLatin1String("devices")    ? "comboBox"
                     : which == QLatin1String("interfaces") ? "comboBox_2"
                     : which == QLatin1String("endpoints")  ? "comboBox_3"
                                                            : nullptr;
    QComboBox *box = name ? main->findChild<QComboBox *>(QLatin1String(name)) : nullptr;
    if (!box)
        qFatal("no list \"%s\"", qPrintable(which));
    return box;
}

QStringList Workbench::entries(const QString &which) const
{
    QComboBox *box = list(which);
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out.append(box->itemText(i));
    return out;
}

QString Workbench::current(const QString &which) const
{
    return list(which)->currentText();
}

void Workbench::pick(const QString &which, int row)
{
    list(which)->setCurrentIndex(row);
}

bool Workbench::pickContaining(const QString &which, const QString &needle)
{
    QComboBox *box = list(which);
    for (int i = 0; i < box->count(); ++i) {
        if (box->itemText(i).contains(needle)) {
            box->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

bool Workbench::pickDevice(uint16_t vendorId, uint16_t productId)
{
    // Hex digits are lower case and unpadded, as in the entries: 0x1209 and 0x0001 give "Vendor
    // ID: 0x1209,Product ID: 0x1".
    const QString text = QStringLiteral("Vendor ID: 0x%1,Product ID: 0x%2").arg(vendorId, 0, 16).arg(productId, 0, 16);
    QComboBox *box = list(QStringLiteral("devices"));
    for (int i = 0; i < box->count(); ++i) {
        const QString entry = box->itemText(i);
        // Drops the position prefix, such as "12:", and compares the rest whole, because "0x1" is
        // also the beginning of "0x10".
        if (entry.mid(entry.indexOf(QLatin1Char(':')) + 1) == text) {
            box->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

void Workbench::type(const QString &data)
{
    main->findChild<QTextEdit *>(QStringLiteral("textEdit"))->setPlainText(data);
}

QStringList Workbench::logPane() const
{
    const QString text = main->findChild<QTextBrowser *>(QStringLiteral("textBrowser"))->toPlainText();
    // Splitting an empty string would give a list with one empty line, not an empty list.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QStringList Workbench::logMessages() const
{
    QStringList out;
    for (const QString &line : logPane())
        out.append(line.mid(line.indexOf(QStringLiteral("-->")) + 3));
    return out;
}

} // namespace testsupport
