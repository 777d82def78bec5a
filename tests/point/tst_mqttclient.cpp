// The MQTT client adapter against a real mosquitto: its states and errors, the last will
// on a dropped connection and none after a goodbye, the bound on message size, and a
// broker that takes the connection and then stops answering.
#include "checkedspy.h"
#include "mosquittobroker.h"
#include "mqttpeer.h"
#include "testwait.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {
/// A broker that takes connections and reads everything, and never answers anything but,
/// when asked to, the CONNACK: to the client, a peer that hangs or died without a close.
class SilentBroker
{
public:
    explicit SilentBroker(bool connack)
        : m_connack(connack)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                m_sockets.append(socket);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray bytes = socket->readAll();
                    received += bytes.size();
                    if (m_connack && !socket->property("connacked").toBool() && bytes.startsWith('\x10')) {
                        socket->setProperty("connacked", true);
                        socket->write(QByteArray("\x20\x02\x00\x00", 4));
                    }
                });
            }
        });
    }
    ~SilentBroker() { close(); }

    bool listen(quint16 port) { return m_server.listen(QHostAddress::LocalHost, port); }
    /// Stops listening and drops every connection.
    void close()
    {
        m_server.close();
        qDeleteAll(m_sockets);
        m_sockets.clear();
    }

    qint64 received = 0;

private:
    bool m_connack;
    QTcpServer m_server;
    QList<QTcpSocket *> m_sockets;
};

/// The longest time between two ticks of a 20 ms timer: how long the event loop stood still.
class LoopGaps
{
public:
    LoopGaps()
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_worstMs = std::max(m_worstMs, m_sinceTick.restart());
            ++ticks;
        });
        m_sinceTick.start();
        m_timer.start();
    }
    qint64 worstMs() const { return std::max(m_worstMs, m_sinceTick.elapsed()); }
    int ticks = 0;

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_worstMs = 0;
};
} // namespace

class TestMqttClient : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void statesAndLostConnection();
    void refusedConnection();
    void nothingSentWhileNotConnected();
    void willOnlyWithoutAGoodbye_data();
    void willOnlyWithoutAGoodbye();
    void oversizedMessagesAreDropped();
    void brokerThatStopsAnswering_data();
    void brokerThatStopsAnswering();

private:
    std::unique_ptr<MosquittoBroker> m_mosquitto;
};

void TestMqttClient::init()
{
    m_mosquitto = std::make_unique<MosquittoBroker>();
    QVERIFY(m_mosquitto->start());
}

void TestMqttClient::cleanup()
{
    m_mosquitto.reset();
    QVERIFY(QTest::qWaitFor([] { return MqttClient::activeConnections() == 0; }, TestWait::Timeout));
}

void TestMqttClient::statesAndLostConnection()
{
    MqttClient client;
    client.setHostname(QStringLiteral("127.0.0.1"));
    client.setPort(m_mosquitto->port());
    client.setClientId(QStringLiteral("states"));
    QList<MqttClient::ClientState> states;
    connect(&client, &MqttClient::stateChanged, this, [&](MqttClient::ClientState state) { states << state; });
    client.connectToHost();
    QCOMPARE(states, QList<MqttClient::ClientState> { MqttClient::Connecting });
    client.connectToHost(); // already on its way: ignored
    QVERIFY(QTest::qWaitFor([&] { return client.state() == MqttClient::Connected; }, TestWait::Timeout));
    QCOMPARE(client.error(), MqttClient::NoError);

    m_mosquitto->stop();
    QVERIFY(QTest::qWaitFor([&] { return client.state() == MqttClient::Disconnected; }, TestWait::Timeout));
    QCOMPARE(client.error(), MqttClient::TransportInvalid);
    QCOMPARE(states,
        (QList<MqttClient::ClientState> { MqttClient::Connecting, MqttClient::Connected, MqttClient::Disconnected }));

    // A new attempt starts clean.
    QVERIFY(m_mosquitto->start());
    client.connectToHost();
    QCOMPARE(client.error(), MqttClient::NoError);
    QVERIFY(QTest::qWaitFor([&] { return client.state() == MqttClient::Connected; }, TestWait::Timeout));
    client.disconnectFromHost();
    QCOMPARE(client.state(), MqttClient::Disconnected);
    QCOMPARE(client.error(), MqttClient::NoError);
}

void TestMqttClient::refusedConnection()
{
    const quint16 port = m_mosquitto->port();
    m_mosquitto->stop();
    MqttClient client;
    client.setHostname(QStringLiteral("127.0.0.1"));
    client.setPort(port);
    CheckedSpy errors(&client, &MqttClient::errorChanged);
    QVERIFY(errors.isValid());
    client.connectToHost();
    QVERIFY(QTest::qWaitFor([&] { return client.state() == MqttClient::Disconnected; }, TestWait::Timeout));
    QCOMPARE(client.error(), MqttClient::TransportInvalid);
    QCOMPARE(errors.count(), 1);

    // A name that does not resolve fails the same way, off this thread.
    client.setHostname(QStringLiteral("no-such-host.invalid"));
    client.connectToHost();
    QCOMPARE(client.state(), MqttClient::Connecting);
    QVERIFY(QTest::qWaitFor([&] { return client.state() == MqttClient::Disconnected; }, TestWait::Timeout));
    QCOMPARE(client.error(), MqttClient::TransportInvalid);
}

void TestMqttClient::nothingSentWhileNotConnected()
{
    MqttClient client;
    client.setHostname(QStringLiteral("127.0.0.1"));
    client.setPort(m_mosquitto->port());
    QCOMPARE(client.subscribe(QStringLiteral("a/b"), 1), -1);
    QCOMPARE(client.publish(QStringLiteral("a/b"), "x", 1), -1);
    client.connectToHost();
    QCOMPARE(client.subscribe(QStringLiteral("a/b"), 1), -1); // still connecting
    QCOMPARE(client.publish(QStringLiteral("a/b"), "x", 1), -1);
    QVERIFY(QTest::qWaitFor([&] { return client.state() == MqttClient::Connected; }, TestWait::Timeout));
    const int id = client.subscribe(QStringLiteral("a/b"), 1);
    QVERIFY(id > 0);
    QCOMPARE(client.subscriptionState(id), MqttClient::SubscriptionPending);
    QVERIFY(QTest::qWaitFor([&] { return client.subscriptionState(id) == MqttClient::Subscribed; }, TestWait::Timeout));
    QCOMPARE(client.subscribe(QStringLiteral("a/#/b"), 1), -1); // not a valid filter
    QVERIFY(client.publish(QStringLiteral("a/b"), "x", 1) > 0);
    QCOMPARE(client.publish(QStringLiteral("a/+"), "x", 1), -1); // not a topic
}

void TestMqttClient::willOnlyWithoutAGoodbye_data()
{
    QTest::addColumn<bool>("abort");
    QTest::addRow("dropped") << true;
    QTest::addRow("goodbye") << false;
}

void TestMqttClient::willOnlyWithoutAGoodbye()
{
    QFETCH(bool, abort);
    MqttPeer watcher(m_mosquitto->port(), QStringLiteral("watcher"));
    QVERIFY(watcher.connect());
    QVERIFY(watcher.subscribe(QStringLiteral("will/#")));

    MqttClient device;
    device.setHostname(QStringLiteral("127.0.0.1"));
    device.setPort(m_mosquitto->port());
    device.setClientId(QStringLiteral("device"));
    device.setWillTopic(QStringLiteral("will/device"));
    device.setWillMessage("gone");
    device.setWillQoS(1);
    device.setWillRetain(false);
    device.connectToHost();
    QVERIFY(QTest::qWaitFor([&] { return device.state() == MqttClient::Connected; }, TestWait::Timeout));
    QVERIFY(device.publish(QStringLiteral("will/device"), "here", 1) > 0);
    QVERIFY(watcher.waitMessage(1));

    if (abort)
        device.abortConnection();
    else
        device.disconnectFromHost();
    QCOMPARE(device.state(), MqttClient::Disconnected);
    QVERIFY(QTest::qWaitFor([] { return MqttClient::activeConnections() == 1; }, TestWait::Timeout)); // the watcher's
    // A marker through the same broker: what the will would have sent arrives before it.
    MqttPeer marker(m_mosquitto->port(), QStringLiteral("marker"));
    QVERIFY(marker.connect());
    QVERIFY(marker.publish(QStringLiteral("will/marker"), "end"));
    QVERIFY(QTest::qWaitFor(
        [&] { return watcher.received.last().first == QStringLiteral("will/marker"); }, TestWait::Timeout));
    QStringList payloads;
    for (const auto &message : std::as_const(watcher.received))
        payloads << QString::fromUtf8(message.second);
    QCOMPARE(payloads,
        abort ? (QStringList { QStringLiteral("here"), QStringLiteral("gone"), QStringLiteral("end") })
              : (QStringList { QStringLiteral("here"), QStringLiteral("end") }));
}

void TestMqttClient::oversizedMessagesAreDropped()
{
    MqttPeer receiver(m_mosquitto->port(), QStringLiteral("receiver"));
    QVERIFY(receiver.connect());
    QVERIFY(receiver.subscribe(QStringLiteral("big/#")));
    MqttPeer sender(m_mosquitto->port(), QStringLiteral("sender"));
    QVERIFY(sender.connect());
    // The sending side refuses to send more than it would accept.
    QCOMPARE(sender.client().publish(QStringLiteral("big/a"), QByteArray(MqttClient::MaxPayloadSize + 1, 'x'), 1), -1);
    QVERIFY(sender.publish(QStringLiteral("big/a"), QByteArray(MqttClient::MaxPayloadSize, 'x')));

    // A bare peer without the bound sends a larger one; it is dropped on arrival.
    QVERIFY(MosquittoBroker::publishRaw(
        m_mosquitto->port(), QStringLiteral("big/b"), QByteArray(MqttClient::MaxPayloadSize + 1, 'y')));
    QVERIFY(sender.publish(QStringLiteral("big/c"), "small"));
    QVERIFY(receiver.waitMessage(2));
    QTest::qWait(200);
    QCOMPARE(receiver.received.size(), 2);
    QCOMPARE(receiver.received.at(0).first, QStringLiteral("big/a"));
    QCOMPARE(receiver.received.at(0).second.size(), MqttClient::MaxPayloadSize);
    QCOMPARE(receiver.received.at(1).first, QStringLiteral("big/c"));
}

void TestMqttClient::brokerThatStopsAnswering_data()
{
    QTest::addColumn<bool>("connack");
    QTest::addRow("never answers CONNACK") << false;
    QTest::addRow("silent after CONNACK") << true;
}

void TestMqttClient::brokerThatStopsAnswering()
{
    QFETCH(bool, connack);
    constexpr int KeepAliveS = 5; // the least the library takes
    const quint16 port = m_mosquitto->port();
    m_mosquitto->stop();
    SilentBroker silent(connack);
    QVERIFY(silent.listen(port));

    MqttClient client;
    client.setHostname(QStringLiteral("127.0.0.1"));
    client.setPort(port);
    client.setClientId(QStringLiteral("patient"));
    client.setKeepAlive(KeepAliveS);
    LoopGaps gaps;
    client.connectToHost();
    QVERIFY(QTest::qWaitFor([&] { return silent.received > 0; }, TestWait::Timeout)); // the CONNECT
    if (connack) {
        QVERIFY(QTest::qWaitFor([&] { return client.state() == MqttClient::Connected; }, TestWait::Timeout));
        QVERIFY(client.subscribe(QStringLiteral("a/b"), 1) > 0); // never acknowledged
    }
    // Nothing comes back; once the keep-alive has passed unanswered (after a PING, when
    // connected) the connection is given up, and the event loop turned all along.
    QVERIFY(QTest::qWaitFor([&] { return client.state() == MqttClient::Disconnected; }, (3 * KeepAliveS + 5) * 1000));
    QCOMPARE(client.error(), MqttClient::TransportInvalid);
    QVERIFY2(
        gaps.worstMs() < 1000, qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(gaps.worstMs())));
    QVERIFY(gaps.ticks > KeepAliveS * 10);
    QCOMPARE(MqttClient::activeConnections(), 0);

    // A real broker back on the port: the next attempt gets through.
    silent.close();
    QVERIFY(m_mosquitto->start());
    client.connectToHost();
    QVERIFY(QTest::qWaitFor([&] { return client.state() == MqttClient::Connected; }, TestWait::Timeout));
    QCOMPARE(client.error(), MqttClient::NoError);
    const int id = client.subscribe(QStringLiteral("a/b"), 1);
    QVERIFY(id > 0);
    QVERIFY(QTest::qWaitFor([&] { return client.subscriptionState(id) == MqttClient::Subscribed; }, TestWait::Timeout));
}

QTEST_MAIN(TestMqttClient)
#include "tst_mqttclient.moc"
