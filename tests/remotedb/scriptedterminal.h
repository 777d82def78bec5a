#pragma once

// A data-channel peer on loopback whose every frame the test writes by hand: it accepts the
// receiver's WebSocket, records each request, and sends whatever text the test gives it,
// in any order, late or twice. It stands for the session server with the terminal behind it.

#include "testwait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTest>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

class ScriptedTerminal
{
public:
    ScriptedTerminal()
        : m_server(QStringLiteral("terminal"), QWebSocketServer::NonSecureMode)
    {
        QObject::connect(&m_server, &QWebSocketServer::newConnection, &m_server, [this] {
            while (QWebSocket *socket = m_server.nextPendingConnection()) {
                m_client.reset(socket);
                ++m_connections;
                QObject::connect(socket, &QWebSocket::textMessageReceived, &m_server, [this](const QString &text) {
                    m_frames.append(text);
                    m_requests.append(QJsonDocument::fromJson(text.toUtf8()).object());
                });
            }
        });
        m_listening = m_server.listen(QHostAddress::LocalHost, 0);
    }

    bool listening() const { return m_listening; }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/receiver").arg(m_server.serverPort())); }
    int connections() const { return m_connections; }

    bool waitForConnection(int count = 1)
    {
        return QTest::qWaitFor([&] { return m_connections >= count && m_client; }, TestWait::Timeout);
    }

    /// Sends one text frame exactly as given.
    void sendText(const QString &text)
    {
        if (m_client)
            m_client->sendTextMessage(text);
    }
    void attach() { sendText(QStringLiteral(R"({"event":"sender_connected"})")); }
    void detach() { sendText(QStringLiteral(R"({"event":"sender_disconnected"})")); }
    /// Sends a reply written as JSON text with "%1" standing for the request id.
    void reply(const QJsonObject &request, const QString &textWithId)
    {
        sendText(textWithId.arg(request.value(QStringLiteral("id")).toInteger()));
    }

    /// Waits until count requests arrived since the last take.
    bool waitForRequests(int count)
    {
        return QTest::qWaitFor([&] { return m_requests.size() >= count; }, TestWait::Timeout);
    }
    /// The requests received so far, oldest first; they are forgotten here.
    QList<QJsonObject> take()
    {
        QList<QJsonObject> requests;
        requests.swap(m_requests);
        m_frames.clear();
        return requests;
    }
    /// Waits for exactly one more request and returns it (an empty object when none came).
    QJsonObject next()
    {
        if (!waitForRequests(1))
            return {};
        const QJsonObject request = m_requests.takeFirst();
        m_frames.removeFirst();
        return request;
    }
    QStringList frames() const { return m_frames; }
    int pendingCount() const { return int(m_requests.size()); }

private:
    QWebSocketServer m_server;
    std::unique_ptr<QWebSocket> m_client;
    QList<QJsonObject> m_requests;
    QStringList m_frames;
    int m_connections = 0;
    bool m_listening = false;
};
