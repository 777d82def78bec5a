#pragma once

#include "simconfig.h"
#include "simserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

#include <memory>

// The simulator's data-channel tests: a loopback simulator with its log, and a bare
// receiver end of the data channel that sends text frames exactly as given and keeps
// everything that arrives, in order.

constexpr int DataTestTimeoutMs = 5000;
inline const QString DataTestToken = QStringLiteral("t0k3n");

inline SimConfig dataTestConfig()
{
    SimConfig config;
    config.httpPort = 0;
    config.udpEnabled = false;
    config.token = DataTestToken;
    config.rooms = { QStringLiteral("1234") };
    config.senderAttachDelayMs = 20;
    config.backendSendDelayMs = 10;
    return config;
}

/// A started simulator whose log lines go to log; null if it cannot listen.
inline std::unique_ptr<SimServer> startDataSim(const SimConfig &config, QStringList *log)
{
    auto server = std::make_unique<SimServer>(config);
    QObject::connect(server.get(), &SimServer::logLine, [log](const QString &line) { *log << line; });
    if (!server->start())
        return nullptr;
    return server;
}

/// For cleanup(): the end of the simulator's log explains most failures.
inline void showDataLogIfFailed(const QStringList &log)
{
    if (QTest::currentTestFailed())
        qInfo().noquote() << log.mid(qMax(0, int(log.size()) - 100)).join(QLatin1Char('\n'));
}

inline bool waitSocketClosed(QWebSocket &socket)
{
    return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, DataTestTimeoutMs);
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
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/%2/data/receiver").arg(port).arg(code)));
        request.setRawHeader("Authorization", "Bearer " + DataTestToken.toUtf8());
        socket.open(request);
        return waitForEvent(QStringLiteral("sender_connected"));
    }

    void sendRaw(const QByteArray &json) { socket.sendTextMessage(QString::fromUtf8(json)); }
    void send(const QJsonObject &object)
    {
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }

    /// The first reply with this id that arrived from position from on; empty after the timeout.
    QJsonObject waitForReply(qint64 id, int timeout = DataTestTimeoutMs)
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
    QJsonObject call(const QString &op, QJsonObject payload, qint64 id, int timeout = DataTestTimeoutMs)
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

    bool waitForEvent(const QString &event, int count = 1, int timeout = DataTestTimeoutMs)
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
