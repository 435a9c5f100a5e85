// Drives the program's real window as a user does: clicks buttons by their
// text, picks list entries, types data, and reads back what the window shows.
#pragma once

#include "mainwindow.h"

#include <QStringList>

#include <cstdint>
#include <memory>

class QComboBox;
class QPushButton;

namespace testsupport {

class Workbench
{
public:
    Workbench(); // the testbed and its devices must exist already
    ~Workbench();

    MainWindow &window() { return *main; }

    // Buttons by the text a user reads on them, e.g. "Refresh".
    void click(const QString &buttonText);
    QPushButton *button(const QString &buttonText) const;

    // The three lists: "devices", "interfaces", "endpoints".
    QComboBox *list(const QString &which) const;
    QStringList entries(const QString &which) const;
    QString current(const QString &which) const;
    void pick(const QString &which, int row);
    // Makes the entry whose text contains needle current; false when none does.
    bool pickContaining(const QString &which, const QString &needle);

    // Makes the device entry with these identifiers current; false when none has them.
    bool pickDevice(uint16_t vendorId, uint16_t productId);

    void type(const QString &data);  // replaces the data field's text
    QStringList logPane() const;     // its paragraphs; empty when the pane is empty
    QStringList logMessages() const; // the same without their timestamps

private:
    std::unique_ptr<MainWindow> main;
};

} // namespace testsupport
