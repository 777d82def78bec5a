#pragma once

#include "simtesthelpers.h"
#include "testwait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

// The simulator's data-channel tests: a loopback configuration for the data channel, and a
// bare receiver end of the channel that sends text frames exactly as given and keeps
// everything that arrives, in order.

inline SimConfig dataTestConfig()
{
    SimConfig config = simTestConfig();
    config.udpEnabled = false;
    config.senderAttachDelayMs = 20;
    config.backendSendDelayMs = 10;
    return config;
}

inline bool waitSocketClosed(QWebSocket &socket)
{
    return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, TestWait::Timeout);
}
class SimDataClient : public QObject
{
public:
    SimDataClient()
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
            texts << text;
            frames << QJsonDocument::fromJson(text.toUtf8()).object();
        });
        QObject::connect(
            &socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &data) { binaries << data; });
    }

    /// Opens the data channel of a room and waits for "sender_connected".
    bool connectAndAttach(quint16 port, const QString &code = QStringLiteral("1234"))
    {
        socket.open(bearerRequest(channelUrl(port, QStringLiteral("/ws/%1/data/receiver").arg(code))));
        return waitForEvent(QStringLiteral("sender_connected"));
    }

    void sendRaw(const QByteArray &json) { socket.sendTextMessage(QString::fromUtf8(json)); }
    void send(const QJsonObject &object)
    {
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }

    /// The first reply with this id that arrived from position from on; empty after the timeout.
    QJsonObject waitForReply(qint64 id, int timeout = TestWait::Timeout)
    {
        QJsonObject found;
        const bool arrived = QTest::qWaitFor(
            [&] {
                for (const QJsonObject &frame : std::as_const(frames)) {
                    if (frame.contains(QStringLiteral("id")) && frame.value(QStringLiteral("id")).toInteger() == id) {
                        found = frame;
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return arrived ? found : QJsonObject();
    }

    /// Sends a request and waits for its reply.
    QJsonObject call(const QString &op, QJsonObject payload, qint64 id, int timeout = TestWait::Timeout)
    {
        payload.insert(QStringLiteral("op"), op);
        payload.insert(QStringLiteral("id"), id);
        send(payload);
        return waitForReply(id, timeout);
    }

    int countEvent(const QString &event) const
    {
        int count = 0;
        for (const QJsonObject &frame : frames)
            count += frame.value(QStringLiteral("event")).toString() == event ? 1 : 0;
        return count;
    }

    bool waitForEvent(const QString &event, int count = 1, int timeout = TestWait::Timeout)
    {
        return QTest::qWaitFor([&] { return countEvent(event) >= count; }, timeout);
    }

    int countReplies(qint64 id) const
    {
        int count = 0;
        for (const QJsonObject &frame : frames)
            count += frame.contains(QStringLiteral("id")) && frame.value(QStringLiteral("id")).toInteger() == id;
        return count;
    }

    QWebSocket socket;
    QStringList texts;
    QList<QJsonObject> frames;
    QList<QByteArray> binaries;
};
