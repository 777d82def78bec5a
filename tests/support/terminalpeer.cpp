/*
 * Plays the terminal's side over a loopback WebSocket: each connection replaces the previous
 * socket, incoming text is parsed into the inherited messages list, and acks() later removes the
 * acknowledgements from it.
 */
#include "terminalpeer.h"
#include "testwait.h"

TerminalPeer::TerminalPeer()
    : m_server(QStringLiteral("terminal"), QWebSocketServer::NonSecureMode)
{
    // Port 0 lets the system pick a free port, which url() reads back from the server.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
        m_socket.reset(m_server.nextPendingConnection());
        connect(m_socket.get(), &QWebSocket::textMessageReceived, this,
            [this](const QString &text) { messages.append(QJsonDocument::fromJson(text.toUtf8()).object()); });
        m_socket->sendTextMessage(QStringLiteral(R"({"event":"sender_connected"})"));
    });
}

void TerminalPeer::sendText(const QJsonObject &object)
{
    // There is no socket until a receiver has connected, so a test must wait for that before
    // sending.
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

QStringList TerminalPeer::acks(int count)
{
    QStringList result;
    // Fewer than count is the caller's failure to see; the wait just stops.
    (void)QTest::qWaitFor(
        [&] {
            int seen = 0;
            for (const QJsonObject &m : std::as_const(messages))
                seen += m.value("op").toString() == "db.ack" ? 1 : 0;
            return seen >= count;
        },
        TestWait::Timeout);
    // The index advances past kept messages alone, because takeAt() shifts the next one into place
    // i.
    for (qsizetype i = 0; i < messages.size();) {
        if (messages[i].value("op").toString() == "db.ack") {
            const QJsonObject ack = messages.takeAt(i);
            result.append(QStringLiteral("%1:%2").arg(ack.value("transferId").toInt()).arg(ack.value("index").toInt()));
        } else {
            ++i;
        }
    }
    return result;
}
