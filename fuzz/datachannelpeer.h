#pragma once

// A data channel attached to a real peer on loopback, for the fuzz targets that feed it
// frames: the peer only accepts the connection, says the sender is attached and drops
// whatever the channel sends. The frames under test go in through the channel's own entry
// points, so that an input does not depend on the timing of a socket.

#include "datachannel.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdio>
#include <cstdlib>

class DataChannelPeer
{
public:
    DataChannelPeer()
        : m_server(QStringLiteral("terminal"), QWebSocketServer::NonSecureMode)
    {
        QObject::connect(&m_server, &QWebSocketServer::newConnection, &m_server, [this] {
            while (QWebSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(&m_server);
                socket->sendTextMessage(QStringLiteral(R"({"event":"sender_connected"})"));
            }
        });
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            abortWith("cannot listen on loopback");
        channel.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/receiver").arg(m_server.serverPort())));
        for (int i = 0; i < 1000 && !channel.isReady(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!channel.isReady())
            abortWith("the data channel did not attach");
    }

    /// Brings the sender back after an input detached it, and lets the peer read what the
    /// channel wrote, so that nothing piles up across runs.
    void settle()
    {
        QCoreApplication::processEvents();
        // Outside a running event loop, objects the channel let go of wait for this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!channel.isReady())
            channel.deliverTextMessage(QStringLiteral(R"({"event":"sender_connected"})"));
        if (!channel.isReady())
            abortWith("the data channel lost its connection");
    }

    /// The id the channel gives its next request: they are numbered from 1 in order, and
    /// only the target makes requests.
    quint32 nextId() const { return m_nextId; }
    /// Counts a request that the channel numbered (it was ready when asked).
    void countRequest() { ++m_nextId; }

    DataChannel channel { nullptr };

private:
    [[noreturn]] static void abortWith(const char *text)
    {
        std::fprintf(stderr, "%s\n", text);
        std::abort();
    }

    QWebSocketServer m_server;
    quint32 m_nextId = 1;
};
