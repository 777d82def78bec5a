#pragma once

#include "checkedspy.h"
#include "framewire.h"
#include "simconfig.h"
#include "simserver.h"
#include "testwait.h"

#include <QImage>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QVector>
#include <QWebSocket>
#include <QtEndian>

#include <memory>

// Shared by the simulator's tests: a loopback configuration, a started simulator with
// its log, the receiver's way of opening a channel, and a reader of the frame messages
// the simulator sends.

inline const QString SimTestToken = QStringLiteral("t0k3n");

inline SimConfig simTestConfig()
{
    SimConfig config;
    config.httpPort = 0;
    config.udpPort = 0;
    config.token = SimTestToken;
    config.rooms = { QStringLiteral("1234") };
    return config;
}

/// Starts a simulator whose log lines are appended to log; null if it cannot listen.
inline std::unique_ptr<SimServer> startSimServer(const SimConfig &config, QStringList *log)
{
    auto server = std::make_unique<SimServer>(config);
    QObject::connect(server.get(), &SimServer::logLine, [log](const QString &line) { *log << line; });
    if (!server->start())
        return nullptr;
    return server;
}

/// For a test's cleanup(): the end of the simulator's log explains most failures.
inline void showLogIfFailed(const QStringList &log, int lastLines = 100)
{
    if (QTest::currentTestFailed())
        qInfo().noquote() << log.mid(qMax(0, int(log.size()) - lastLines)).join(QLatin1Char('\n'));
}

inline QNetworkRequest bearerRequest(const QUrl &url, const QString &token = SimTestToken)
{
    QNetworkRequest request(url);
    if (!token.isNull())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    return request;
}

inline QUrl channelUrl(quint16 port, const QString &path)
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(port).arg(path), QUrl::TolerantMode);
}

struct FrameRect
{
    int x = 0;
    int y = 0;
    QImage image;
};

/// The rectangle records of one frame message, each JPEG decoded; empty on a malformed record.
inline QVector<FrameRect> frameRects(const QByteArray &message, bool *ok = nullptr)
{
    QVector<FrameRect> rects;
    FrameHeader header;
    if (ok)
        *ok = false;
    if (!parseFrameHeader(message, &header))
        return rects;
    int offset = FrameHeaderSize;
    for (int i = 0; i < header.rectCount; ++i) {
        if (message.size() - offset < RectHeaderSize)
            return {};
        const char *p = message.constData() + offset;
        FrameRect rect;
        rect.x = qFromBigEndian<quint16>(p);
        rect.y = qFromBigEndian<quint16>(p + 2);
        const quint32 length = qFromBigEndian<quint32>(p + 4);
        offset += RectHeaderSize;
        if (length > quint32(message.size() - offset))
            return {};
        rect.image = QImage::fromData(message.mid(offset, int(length)), "JPEG");
        offset += int(length);
        rects << rect;
    }
    if (ok)
        *ok = offset == message.size();
    return rects;
}

/// Opens a receiver channel with the bearer header and waits for the connection or its refusal.
inline bool openChannel(QWebSocket &socket, const QUrl &url, const QString &token = SimTestToken)
{
    CheckedSpy connected(&socket, &QWebSocket::connected);
    CheckedSpy disconnected(&socket, &QWebSocket::disconnected);
    socket.open(bearerRequest(url, token));
    for (int waited = 0; waited < TestWait::Timeout && connected.isEmpty() && disconnected.isEmpty(); waited += 10)
        QTest::qWait(10);
    return !connected.isEmpty();
}

/// Waits until the socket is disconnected; false on timeout.
inline bool waitDisconnected(QWebSocket &socket)
{
    for (int waited = 0; waited < TestWait::Timeout && socket.state() != QAbstractSocket::UnconnectedState;
         waited += 10)
        QTest::qWait(10);
    return socket.state() == QAbstractSocket::UnconnectedState;
}
