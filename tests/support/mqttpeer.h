/*
 * Wraps one MqttClient pointed at loopback. Its message signal fills a list, while the waiting
 * methods run the Qt event loop so that the signal can arrive. connect() opens the session that
 * subscribe() and publish() then use.
 */
#pragma once

// A bare MQTT peer for tests: publishes hand-written messages and records what it
// receives, with bounded waits.

#include "mqttclient.h"
#include "testwait.h"

#include <QList>
#include <QPair>
#include <QTest>

class MqttPeer
{
public:
    explicit MqttPeer(quint16 port, const QString &id = QStringLiteral("peer"))
    {
        m_client.setHostname(QStringLiteral("127.0.0.1"));
        m_client.setPort(port);
        m_client.setClientId(id);
        QObject::connect(
            &m_client, &MqttClient::messageReceived, [this](const QByteArray &payload, const QString &topic) {
                received.append({ topic, payload });
            });
    }

    bool connect()
    {
        m_client.connectToHost();
        return QTest::qWaitFor([this] { return m_client.state() == MqttClient::Connected; }, TestWait::Timeout);
    }
    bool subscribe(const QString &filter)
    {
        const int id = m_client.subscribe(filter, 1);
        // A negative id fails at once, without waiting.
        return id >= 0
            && QTest::qWaitFor(
                [&] { return m_client.subscriptionState(id) == MqttClient::Subscribed; }, TestWait::Timeout);
    }
    bool publish(const QString &topic, const QByteArray &payload, bool retain = false)
    {
        // True means the client took the message; no acknowledgement from the broker is awaited.
        return m_client.publish(topic, payload, 1, retain) >= 0;
    }
    /// Waits for the next message the peer receives.
    bool waitMessage(int count = 1)
    {
        // The count is the list's total, not new arrivals: with one message already there,
        // waitMessage(1) returns at once and the next one needs waitMessage(2).
        return QTest::qWaitFor([&] { return received.size() >= count; }, TestWait::Timeout);
    }

    MqttClient &client() { return m_client; }

    QList<QPair<QString, QByteArray>> received;

private:
    MqttClient m_client;
};
