// Records the messages that go through Qt's message output (qDebug and kin)
// while it lives, and restores the handler that was installed before.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace testsupport {

class QtMessages
{
public:
    struct Message {
        QtMsgType type;
        QString text;
    };

    QtMessages();
    ~QtMessages();
    QtMessages(const QtMessages &) = delete;
    QtMessages &operator=(const QtMessages &) = delete;

    QList<Message> all() const;
    QStringList debug() const; // the texts of the debug-type messages, in order

private:
    QtMessageHandler previous;
};

} // namespace testsupport
