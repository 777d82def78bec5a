#pragma once

// What every hand-written terminal peer of the data channel shares, whatever carries its
// frames: the requests the receiver sent, taken one op at a time with a bounded wait, and
// replies that name the request they answer.

#include "testwait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTest>

class TerminalRequests : public QObject
{
public:
    /// Sends one JSON text message as it is.
    virtual void sendText(const QJsonObject &object) = 0;

    /// Waits for the next received message with that op that was not taken yet; an empty
    /// object after the wait.
    QJsonObject take(const QString &op)
    {
        QJsonObject found;
        const bool ok = QTest::qWaitFor(
            [&] {
                for (qsizetype i = 0; i < messages.size(); ++i) {
                    if (messages[i].value("op").toString() == op) {
                        found = messages.takeAt(i);
                        return true;
                    }
                }
                return false;
            },
            TestWait::Timeout);
        return ok ? found : QJsonObject();
    }

    void reply(const QJsonObject &request, QJsonObject reply)
    {
        reply.insert("id", request.value("id"));
        sendText(reply);
    }

    /// Every message received and not taken, in arrival order.
    QList<QJsonObject> messages;
};
