#pragma once

// The terminal's end of the data channel, as far as a snapshot needs it: a WebSocket
// server on loopback that says the terminal is attached as soon as the receiver comes,
// records what it asks and sends whatever frames the test builds.

#include "terminalrequests.h"

#include <QStringList>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

class TerminalPeer : public TerminalRequests
{
public:
    TerminalPeer();

    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/receiver").arg(m_server.serverPort())); }

    void sendText(const QJsonObject &object) override;
    void sendBinary(const QByteArray &bytes) { m_socket->sendBinaryMessage(bytes); }
    /// Breaks the connection without a close frame.
    void drop() { m_socket->abort(); }

    /// Acknowledgements as "transferId:index", in arrival order, taken from the messages;
    /// waits until there are count of them.
    QStringList acks(int count);

private:
    QWebSocketServer m_server;
    std::unique_ptr<QWebSocket> m_socket;
};
