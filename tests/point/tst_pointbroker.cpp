// The point broker against a real mosquitto on loopback: presence, the reconnect rule,
// login, subscription and TLS failures, and the command round trip with hand-written
// presence and reply JSON. Time-outs run on a clock driven by hand.
#include "checkedspy.h"
#include "pointbrokerfixture.h"
#include "testwait.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

// Checks a point broker from watch() to the end of a command: it becomes ready, presence messages
// fill its device list, a request publishes a command, and a reply or a time-out closes the
// request. Presence arrives either over real sockets from a peer or straight through
// deliverMessage(), which needs no waiting. Network results come in real time and are awaited with
// qWaitFor(), while reconnects and time-outs move only when a test advances m_clock. A test
// therefore waits for the network event first and advances the clock afterwards. RawBroker takes
// mosquitto's place where a test needs a refusal or silence on demand.
QByteArray presence(
    const QString &uuid, const QString &name, const QString &type = QStringLiteral("pos"), bool master = false)
{
    // The four-argument arg() fills the markers in one pass, so a "%1" inside a name is left
    // alone. %4 stands outside the quotes, which makes is_master a JSON bool and not a string. The
    // values go in unescaped, so callers pass names without quotes or backslashes.
    return QStringLiteral(R"({"uuid":"%1","name":"%2","type":"%3","version_code":"4.12.0","is_master":%4})")
        .arg(uuid, name, type, master ? QStringLiteral("true") : QStringLiteral("false"))
        .toUtf8();
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the content.
QStringList names(const QVariantList &devices)
{
    QStringList list;
    for (const QVariant &device : devices)
        list << device.toMap().value(QStringLiteral("name")).toString();
    return list;
}

// A node that is not listed gives an empty map. That makes isEmpty() the test for "not announced",
// but it also means that value("busy").toBool() reads false for a missing device as well as for an
// idle one.
QVariantMap deviceEntry(const PointBroker &broker, const QString &node)
{
    for (const QVariant &device : broker.devices()) {
        if (device.toMap().value(QStringLiteral("node")).toString() == node)
            return device.toMap();
    }
    return {};
}

/// A broker written by hand on a plain TCP server, for answers a real one will not give:
/// CONNACK refusals, a SUBACK that refuses every reply-topic subscription, and silence.
class RawBroker
{
public:
    // Port 0 lets the system pick a free port, which port() then reports. A given port lets this
    // server stand in for a mosquitto that was stopped there.
    bool listen(quint16 port = 0)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One newConnection signal may stand for several waiting connections, so the queue is
            // emptied.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // With the socket as context object the handler goes away together with it.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onData(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return m_server.listen(QHostAddress::LocalHost, port);
    }
    quint16 port() const { return m_server.serverPort(); }
    /// Stops listening and drops every connection, as a broker that goes away.
    void close()
    {
        // Listening ends first, so a client that retries at once is not accepted again. The
        // accepted sockets are children of the server, which is how they are found here. abort()
        // leads to deleteLater(), not to an immediate delete, so the list stays valid during the
        // loop.
        m_server.close();
        for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
            socket->abort();
    }

    // Return code of the CONNACK: 0 accepts the client, another value refuses it and closes the
    // connection. It is read when a CONNECT arrives, so it may be set after listen().
    quint8 connackCode = 0;
    bool silent = false; // reads everything, answers nothing
    // Tests compare this with zero, to learn that the client's first bytes have arrived.
    qint64 received = 0;
    QStringList filters; // of every SUBSCRIBE received

private:
    void onData(QTcpSocket *socket)
    {
        // TCP keeps no packet bounds: one read may bring half a packet or several. What is not yet
        // complete stays in this connection's buffer until the next readyRead.
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        received += buffer.size();
        if (silent) {
            buffer.clear();
            return;
        }
        // Each pass takes one whole packet off the front; the loop ends when the rest is
        // incomplete or a DISCONNECT was read.
        for (;;) {
            // Fixed header: type and flags, then the remaining length in 7-bit groups.
            int length = 0;
            int shift = 0;
            int at = 1;
            // The length takes one to four bytes, lowest group first, and a set top bit means that
            // another byte follows. For example 0xC1 0x02 gives 0x41 + (2 << 7) = 65 + 256 = 321,
            // and the break leaves at = 2, the last length byte, so the body starts at 3.
            for (; at < buffer.size() && at < 5; ++at) {
                length |= (quint8(buffer[at]) & 0x7f) << shift;
                shift += 7;
                if (!(quint8(buffer[at]) & 0x80))
                    break;
            }
            // The first test catches a length field cut short, the second a body that is still on
            // its way. Nothing has been removed by then, so the next call parses the same packet
            // again from its first byte. A PINGREQ, with length 0 and at = 1, needs just 2 bytes.
            if (at >= buffer.size() || buffer.size() < at + 1 + length)
                return;
            const quint8 type = quint8(buffer[0]) >> 4;
            const QByteArray body = buffer.mid(at + 1, length);
            // Once the packet is cut off, the next one starts at index 0, where the loop expects
            // it.
            buffer.remove(0, at + 1 + length);
            if (type == 1) { // CONNECT
                // The explicit size is needed because the literal holds a zero byte, at which a
                // plain C string would end. The return code completes the four bytes.
                socket->write(QByteArray("\x20\x02\x00", 3) + char(connackCode));
                // Unlike abort(), disconnectFromHost() sends what was written before it closes, so
                // the client gets to read the refusal code.
                if (connackCode != 0)
                    socket->disconnectFromHost();
            } else if (type == 8) { // SUBSCRIBE: packet id, then (length, filter, QoS) triples
                QByteArray granted;
                // p starts behind the two-byte packet id, and the condition makes sure both length
                // bytes can be read. For the filter "a/b" size is 3, so p moves from 2 to 2 + 2 +
                // 3 + 1 = 8, past the QoS byte.
                for (int p = 2; p + 2 <= body.size();) {
                    const int size = (quint8(body[p]) << 8) | quint8(body[p + 1]);
                    const QString filter = QString::fromUtf8(body.mid(p + 2, size));
                    filters << filter;
                    // 0x80 is the failure code of a SUBACK, 0x01 grants QoS 1. "/to/" occurs in
                    // the reply topic but not in the presence filter of the same point, so the
                    // client gets one subscription and loses the other.
                    granted += filter.contains(QStringLiteral("/to/")) ? char(0x80) : char(0x01);
                    p += 2 + size + 1;
                }
                // The SUBACK repeats the packet id of the request, by which the client matches it,
                // and carries one code for each filter in the order they came. The length is
                // written as a single byte, which holds up to 127, or 125 filters.
                socket->write(QByteArray(1, char(0x90)) + char(2 + granted.size()) + body.left(2) + granted);
            } else if (type == 12) { // PINGREQ
                // An answered ping keeps the client from giving up the connection at its
                // keep-alive.
                socket->write(QByteArray("\xd0\x00", 2));
            } else if (type == 14) { // DISCONNECT
                // A client sends nothing after its DISCONNECT, so parsing stops here.
                socket->disconnectFromHost();
                return;
            }
        }
    }

    // Owns the accepted sockets as their parent; close() relies on that.
    QTcpServer m_server;
    // Bytes received but not yet parsed, by connection.
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

} // namespace

// QObject has to be the first base for moc. The fixture supplies m_broker, m_settings, m_clock and
// m_mosquitto. Qt Test runs init() and cleanup() around every data row, not just around every test
// function, so rows do not build on one another.
class TestPointBroker : public QObject, private PointBrokerFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void clientIdAndTopics();
    void watchRefusesBadInput_data();
    void watchRefusesBadInput();
    void domainTakenLiterally_data();
    void domainTakenLiterally();
    void presenceEntries_data();
    void presenceEntries();
    void presenceIgnored_data();
    void presenceIgnored();
    void presenceThroughTheBroker();
    void localeAwareOrder();
    void deviceListIsBounded();
    void brokerRestartClearsAndReconnects();
    void retryUsesTheSettingsOfThen();
    void loginErrors_data();
    void loginErrors();
    void connackRefusals_data();
    void connackRefusals();
    void replySubscriptionRefused();
    void subscriptionRefusedAtOnce();
    void tls_data();
    void tls();
    void stopDuringConnectionAttempt();
    void silentBrokerThenARealOne();

    void commandMessage_data();
    void commandMessage();
    void oneRequestPerDevice();
    void replies_data();
    void replies();
    void timeoutAndLateReply();
    void sendDbBusyAndTimerStops();
    void publicationRefused();
    void requestsWhileNotReadyAreDropped();

private:
    // Turns the event loop until the status is exactly this text, and returns false at the
    // time-out. A text that comes and goes between two polls can be missed, so wait for one that
    // stays.
    bool waitStatus(const QString &text) const
    {
        return QTest::qWaitFor([&] { return m_broker->status() == text; }, TestWait::Timeout);
    }
    /// A device announced through the broker and listed by the receiver.
    bool announce(
        MqttPeer &peer, const QString &node, const QString &name, const QString &type = QStringLiteral("pos"));
    QJsonObject commandOf(MqttPeer &peer, int index);
    /// The peer connected and subscribed to the point's commands, and the receiver watching.
    bool listenAsDevice(MqttPeer &peer)
    {
        // The peer subscribes before the test can request anything, so the first command finds it
        // listening. The topic matches the domain and point that watchReady() uses by default.
        return peer.connect() && peer.subscribe(QStringLiteral("shop/point/7")) && watchReady();
    }
};

// Runs once before the first init(). The default locale holds for the whole process, and
// localeAwareOrder() depends on it.
void TestPointBroker::initTestCase()
{
    // Names are compared as an operator on a Russian desktop would see them.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
}

void TestPointBroker::init()
{
    // When this fails, Qt Test marks the test as failed and does not run its body, so tests can
    // take a started broker for granted.
    QVERIFY(startPointBroker());
}

void TestPointBroker::cleanup()
{
    // Also reached after a failed check, since QVERIFY and QCOMPARE merely return from the test
    // function.
    stopPointBroker();
}

// Publishes the presence retained and waits until the receiver lists the node, so the receiver
// must already be watching shop/point/7. For a node that is already listed the wait ends at once:
// a changed presence needs a wait of its own, on the changed value.
bool TestPointBroker::announce(MqttPeer &peer, const QString &node, const QString &name, const QString &type)
{
    return peer.publish(QStringLiteral("shop/point/7/presence/") + node, presence(node, name, type), true)
        && QTest::qWaitFor([&] { return !deviceEntry(*m_broker, node).isEmpty(); }, TestWait::Timeout);
}

// index counts from 0 while waitMessage() takes a number of messages, so index 1 waits for two. A
// time-out or a message on another topic gives an empty object. Its id then reads as an empty
// string, which is why callers check the id before they build a reply from it.
QJsonObject TestPointBroker::commandOf(MqttPeer &peer, int index)
{
    if (!peer.waitMessage(index + 1))
        return {};
    const auto &[topic, payload] = peer.received.at(index);
    if (topic != QStringLiteral("shop/point/7"))
        return {};
    return QJsonDocument::fromJson(payload).object().value(QStringLiteral("action")).toObject();
}

void TestPointBroker::clientIdAndTopics()
{
    QVERIFY(QRegularExpression(QStringLiteral("^rd-[0-9a-f]{16}$")).match(m_broker->clientId()).hasMatch());
    // Both objects share the same settings, yet their ids must differ. An MQTT broker drops the
    // older connection when a second client comes with the same id, and the id also ends the reply
    // topic, so replies would mix.
    PointBroker other(m_settings.get(), *m_clock);
    QVERIFY(other.clientId() != m_broker->clientId());

    QStringList statuses;
    connect(m_broker.get(), &PointBroker::statusChanged, this, [&] { statuses << m_broker->status(); });
    CheckedSpy readyChanged(m_broker.get(), &PointBroker::readyChanged);
    QVERIFY(readyChanged.isValid());
    // Spaces and the tab around the domain must be gone both from the saved setting and from the
    // topics.
    QVERIFY(watchReady(QStringLiteral("  shop \t"), 7));
    QCOMPARE(m_settings->lastDomain(), QStringLiteral("shop"));
    QCOMPARE(m_settings->lastPointId(), 7);
    QVERIFY(m_broker->watching());
    QCOMPARE(m_broker->replyTopic(), QStringLiteral("shop/point/7/to/") + m_broker->clientId());
    // The whole list is compared, so a status signalled twice or an extra one in between fails
    // too.
    QCOMPARE(statuses,
        (QStringList { QStringLiteral("Подключение к брокеру…"), QStringLiteral("Нет устройств точки на связи") }));
    QVERIFY(readyChanged.count() >= 2); // watching, then ready

    // The checks follow without turning the event loop: stop() has to clear everything before it
    // returns.
    m_broker->stop();
    QVERIFY(!m_broker->watching());
    QVERIFY(!m_broker->ready());
    QCOMPARE(m_broker->status(), QString());
    QVERIFY(m_broker->replyTopic().isEmpty());
}

void TestPointBroker::watchRefusesBadInput_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<int>("pointId");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("status");
    // Domain and point share one message. The last row has a good domain and point, so there only
    // the missing host can be the cause.
    const QString fill = QStringLiteral("Укажите домен и ID точки");
    QTest::addRow("empty domain") << QString() << 7 << QStringLiteral("127.0.0.1") << fill;
    QTest::addRow("blank domain") << QStringLiteral("   ") << 7 << QStringLiteral("127.0.0.1") << fill;
    QTest::addRow("point 0") << QStringLiteral("shop") << 0 << QStringLiteral("127.0.0.1") << fill;
    QTest::addRow("negative point") << QStringLiteral("shop") << -3 << QStringLiteral("127.0.0.1") << fill;
    QTest::addRow("no host") << QStringLiteral("shop") << 7 << QString()
                             << QStringLiteral("Укажите MQTT-брокер в настройках");
}

void TestPointBroker::watchRefusesBadInput()
{
    QFETCH(QString, domain);
    QFETCH(int, pointId);
    QFETCH(QString, host);
    QFETCH(QString, status);

    // A running watch goes on untouched.
    QVERIFY(watchReady(QStringLiteral("other"), 3));
    // This changes the setting alone; the connection already made to the old host stays up, which
    // is why ready() must still hold below.
    m_settings->setMqttHost(host);
    CheckedSpy readyChanged(m_broker.get(), &PointBroker::readyChanged);
    m_broker->watch(domain, pointId);
    // The refusal shows in the status although the old watch goes on.
    QCOMPARE(m_broker->status(), status);
    QVERIFY(m_broker->ready());
    // Not even a short drop and return of readiness is allowed.
    QCOMPARE(readyChanged.count(), 0);
    // "other/point/3/" is 14 characters long; the client id, which differs between objects,
    // follows it and is left out.
    QCOMPARE(m_broker->replyTopic().left(14), QStringLiteral("other/point/3/"));
    // A refused domain must not replace the remembered one.
    QCOMPARE(m_settings->lastDomain(), QStringLiteral("other"));
}

void TestPointBroker::domainTakenLiterally_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<int>("pointId");
    // These rows break a topic built with chained arg() calls. From the pattern "%1/point/%2", the
    // domain "x%2" first gives "x%2/point/%2", and the point 1 then fills both markers:
    // "x1/point/1". The domain "%1" with point 5 would end as "5/point/%2".
    QTest::addRow("second marker") << QStringLiteral("x%2") << 1;
    QTest::addRow("first marker") << QStringLiteral("%1") << 5;
    QTest::addRow("both markers") << QStringLiteral("a%2b%1") << 12;
    QTest::addRow("percent at the end") << QStringLiteral("shop100%") << 7;
}

void TestPointBroker::domainTakenLiterally()
{
    QFETCH(QString, domain);
    QFETCH(int, pointId);
    // Percent signs in a domain are the operator's text, never placeholders of the topic.
    const QString base = domain + QStringLiteral("/point/") + QString::number(pointId);
    QVERIFY(watchReady(domain, pointId));
    QCOMPARE(m_broker->replyTopic(), base + QStringLiteral("/to/") + m_broker->clientId());

    // The reply topic shows just one use of the domain. A presence that makes the round trip shows
    // that the subscription filter and the matching of incoming topics take it literally as well.
    MqttPeer peer(m_mosquitto->port());
    QVERIFY(peer.connect());
    QVERIFY(peer.publish(
        base + QStringLiteral("/presence/pos-a"), presence(QStringLiteral("pos-a"), QStringLiteral("Касса 1")), true));
    QVERIFY(QTest::qWaitFor([&] { return m_broker->devices().size() == 1; }, TestWait::Timeout));
    QCOMPARE(names(m_broker->devices()), QStringList { QStringLiteral("Касса 1") });
}

void TestPointBroker::presenceEntries_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QVariantMap>("entry");
    // Builds the complete expected map. The comparison is exact, so a key added to the device
    // entries has to be added here too. The node is fixed because presenceEntries() delivers to
    // the topic of pos-1, and nothing is busy because no request was made.
    auto entry = [](const QString &name, const QString &type, const QString &version, bool master) {
        return QVariantMap { { QStringLiteral("node"), QStringLiteral("pos-1") }, { QStringLiteral("name"), name },
            { QStringLiteral("type"), type }, { QStringLiteral("version"), version },
            { QStringLiteral("master"), master }, { QStringLiteral("busy"), false },
            { QStringLiteral("busyText"), QString() } };
    };
    QTest::addRow("full") << QByteArray(
        R"({"uuid":"pos-1","name":"Касса 1","type":"pos","version_code":"4.12.0","is_master":true})")
                          << entry(QStringLiteral("Касса 1"), QStringLiteral("pos"), QStringLiteral("4.12.0"), true);
    QTest::addRow("empty name lists the node")
        << QByteArray(R"({"uuid":"pos-1","name":"","type":"kiosk"})")
        << entry(QStringLiteral("pos-1"), QStringLiteral("kiosk"), QString(), false);
    QTest::addRow("no name") << QByteArray(R"({"uuid":"pos-1"})")
                             << entry(QStringLiteral("pos-1"), QString(), QString(), false);
    // A field of the wrong JSON type counts as absent and does not cost the device its place in
    // the list.
    QTest::addRow("numeric version") << QByteArray(R"({"uuid":"pos-1","name":"K","version_code":412})")
                                     << entry(QStringLiteral("K"), QString(), QString(), false);
    QTest::addRow("master not a bool") << QByteArray(R"({"uuid":"pos-1","name":"K","is_master":"yes"})")
                                       << entry(QStringLiteral("K"), QString(), QString(), false);
}

void TestPointBroker::presenceEntries()
{
    QFETCH(QByteArray, payload);
    QFETCH(QVariantMap, entry);
    QVERIFY(watchReady());
    CheckedSpy devicesChanged(m_broker.get(), &PointBroker::devicesChanged);
    QVERIFY(devicesChanged.isValid());
    // Handing the message over directly skips the network, so the results can be checked on the
    // next line.
    m_broker->deliverMessage(payload, QStringLiteral("shop/point/7/presence/pos-1"));
    QCOMPARE(devicesChanged.count(), 1);
    QCOMPARE(m_broker->devices(), QVariantList { entry });
    QCOMPARE(m_broker->status(), QString()); // the first device ends "no devices"
}

void TestPointBroker::presenceIgnored_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    // The node in the topic and the uuid in the payload have to agree; otherwise a device could be
    // listed under another one's node.
    QTest::addRow("uuid differs") << QStringLiteral("shop/point/7/presence/pos-1")
                                  << QByteArray(R"({"uuid":"pos-2","name":"K"})");
    QTest::addRow("uuid missing") << QStringLiteral("shop/point/7/presence/pos-1") << QByteArray(R"({"name":"K"})");
    // The topic ends in "1", so a uuid of 1 turned into text would match. The row shows that
    // nothing but a JSON string is taken.
    QTest::addRow("uuid not a string") << QStringLiteral("shop/point/7/presence/1") << QByteArray(R"({"uuid":1})");
    QTest::addRow("not json") << QStringLiteral("shop/point/7/presence/pos-1") << QByteArray("pos-1");
    QTest::addRow("array") << QStringLiteral("shop/point/7/presence/pos-1") << QByteArray(R"(["pos-1"])");
    // The uuid equals the rest of the topic, which leaves the slash as the one reason to refuse.
    QTest::addRow("node with a slash") << QStringLiteral("shop/point/7/presence/a/b")
                                       << QByteArray(R"({"uuid":"a/b","name":"K"})");
    QTest::addRow("empty node") << QStringLiteral("shop/point/7/presence/") << QByteArray(R"({"uuid":"","name":"K"})");
    // Point 70 begins with the digit of point 7, so a prefix compared without its closing slash
    // would let it through.
    QTest::addRow("other point") << QStringLiteral("shop/point/70/presence/pos-1")
                                 << QByteArray(R"({"uuid":"pos-1","name":"K"})");
    QTest::addRow("case differs") << QStringLiteral("Shop/point/7/presence/pos-1")
                                  << QByteArray(R"({"uuid":"pos-1","name":"K"})");
    // An empty payload removes a device. With nothing to remove there must be no change signal
    // either.
    QTest::addRow("empty payload, unknown node") << QStringLiteral("shop/point/7/presence/pos-9") << QByteArray();
}

void TestPointBroker::presenceIgnored()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QVERIFY(watchReady());
    CheckedSpy devicesChanged(m_broker.get(), &PointBroker::devicesChanged);
    m_broker->deliverMessage(payload, topic);
    QCOMPARE(devicesChanged.count(), 0);
    QVERIFY(m_broker->devices().isEmpty());
    QCOMPARE(m_broker->status(), QStringLiteral("Нет устройств точки на связи"));
}

void TestPointBroker::presenceThroughTheBroker()
{
    MqttPeer peer(m_mosquitto->port());
    QVERIFY(peer.connect());
    // Retained before the receiver comes: it learns the device on subscribing.
    QVERIFY(peer.publish(QStringLiteral("shop/point/7/presence/pos-a"),
        presence(QStringLiteral("pos-a"), QStringLiteral("Касса 1")), true));
    QVERIFY(watchReady());
    // Being ready does not mean the retained message has arrived yet, so the list gets its own
    // wait.
    QVERIFY(QTest::qWaitFor([&] { return m_broker->devices().size() == 1; }, TestWait::Timeout));
    QCOMPARE(m_broker->status(), QString());

    QVERIFY(announce(peer, QStringLiteral("pos-b"), QStringLiteral("Касса 2")));
    QCOMPARE(names(m_broker->devices()), (QStringList { QStringLiteral("Касса 1"), QStringLiteral("Касса 2") }));

    // A new presence replaces the entry of its node.
    QVERIFY(peer.publish(QStringLiteral("shop/point/7/presence/pos-a"),
        presence(QStringLiteral("pos-a"), QStringLiteral("Касса 3"), QStringLiteral("pos"), true), true));
    // announce() would not do here: pos-a is listed already, and its wait would end before the new
    // name arrives.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return deviceEntry(*m_broker, QStringLiteral("pos-a")).value(QStringLiteral("name"))
                == QStringLiteral("Касса 3");
        },
        TestWait::Timeout));
    // Still two devices: the entry was replaced, not added beside the old one.
    QCOMPARE(m_broker->devices().size(), 2);
    QCOMPARE(deviceEntry(*m_broker, QStringLiteral("pos-a")).value(QStringLiteral("master")).toBool(), true);

    // An empty retained payload removes it.
    QVERIFY(peer.publish(QStringLiteral("shop/point/7/presence/pos-a"), QByteArray(), true));
    QVERIFY(QTest::qWaitFor([&] { return m_broker->devices().size() == 1; }, TestWait::Timeout));
    QCOMPARE(names(m_broker->devices()), QStringList { QStringLiteral("Касса 2") });
}

void TestPointBroker::localeAwareOrder()
{
    QVERIFY(watchReady());
    // Node ids in the opposite order, and names whose code points sort differently.
    const QStringList inserted { QStringLiteral("яблоко"), QStringLiteral("касса 2"), QStringLiteral("Касса 10"),
        QStringLiteral("Ёлка"), QStringLiteral("Арбуз") };
    for (int i = 0; i < inserted.size(); ++i) {
        const QString node = QStringLiteral("n%1").arg(i);
        m_broker->deliverMessage(presence(node, inserted.at(i)), QStringLiteral("shop/point/7/presence/") + node);
    }
    // By code point "Ё" (U+0401) comes before "А" (U+0410), so "Ёлка" would lead the list. Digits
    // are compared one by one, not as numbers: "1" sorts before "2", which puts "Касса 10" ahead
    // of "касса 2" in spite of the capital letter.
    QCOMPARE(names(m_broker->devices()),
        (QStringList { QStringLiteral("Арбуз"), QStringLiteral("Ёлка"), QStringLiteral("Касса 10"),
            QStringLiteral("касса 2"), QStringLiteral("яблоко") }));
}

void TestPointBroker::deviceListIsBounded()
{
    QVERIFY(watchReady());
    // The last five nodes find the list full and are turned away.
    for (int i = 0; i < PointBroker::MaxDevices + 5; ++i) {
        const QString node = QStringLiteral("n%1").arg(i);
        m_broker->deliverMessage(presence(node, node), QStringLiteral("shop/point/7/presence/") + node);
    }
    QCOMPARE(m_broker->devices().size(), PointBroker::MaxDevices);
    // Known devices still update and leave, which makes room again.
    m_broker->deliverMessage(
        presence(QStringLiteral("n0"), QStringLiteral("renamed")), QStringLiteral("shop/point/7/presence/n0"));
    QCOMPARE(deviceEntry(*m_broker, QStringLiteral("n0")).value(QStringLiteral("name")).toString(),
        QStringLiteral("renamed"));
    // Leaves MaxDevices - 1 entries. Without this step "late" would be refused like the five
    // above.
    m_broker->deliverMessage(QByteArray(), QStringLiteral("shop/point/7/presence/n1"));
    m_broker->deliverMessage(
        presence(QStringLiteral("late"), QStringLiteral("late")), QStringLiteral("shop/point/7/presence/late"));
    QVERIFY(!deviceEntry(*m_broker, QStringLiteral("late")).isEmpty());
}

void TestPointBroker::brokerRestartClearsAndReconnects()
{
    MqttPeer peer(m_mosquitto->port());
    QVERIFY(peer.connect());
    QVERIFY(watchReady());
    QVERIFY(announce(peer, QStringLiteral("pos-a"), QStringLiteral("Касса 1")));

    // The spies start after the announcement, so they count the loss alone.
    CheckedSpy devicesChanged(m_broker.get(), &PointBroker::devicesChanged);
    CheckedSpy readyChanged(m_broker.get(), &PointBroker::readyChanged);
    m_mosquitto->stop();
    const QStringList lost { QStringLiteral("Брокер: нет соединения с брокером, переподключение…"),
        QStringLiteral("Нет связи с брокером, переподключение…") };
    QVERIFY(QTest::qWaitFor([&] { return lost.contains(m_broker->status()); }, TestWait::Timeout));
    // The list and the readiness must already be cleared when the status reports the loss.
    // watching() stays true: it tells that a watch is wanted, not that a connection exists.
    QVERIFY(m_broker->devices().isEmpty());
    QVERIFY(!m_broker->ready());
    QVERIFY(m_broker->watching());
    QCOMPARE(devicesChanged.count(), 1);
    QCOMPARE(readyChanged.count(), 1);

    // Nothing before the five seconds are up, even with the broker back.
    QVERIFY(m_mosquitto->start());
    // 4999 ms on the driven clock is one short of the five seconds. The real 200 ms that follow
    // turn the event loop, so a connection begun too early would have time to show.
    m_clock->advance(4999);
    QTest::qWait(200);
    QVERIFY(lost.contains(m_broker->status()));
    m_clock->advance(1);
    // The timer fires inside advance(), so the new status is there at once, before the network
    // does anything.
    QCOMPARE(m_broker->status(), QStringLiteral("Подключение к брокеру…"));
    QVERIFY(QTest::qWaitFor([&] { return m_broker->ready(); }, TestWait::Timeout));
    // The broker kept nothing (no persistence); the device announces itself again.
    MqttPeer again(m_mosquitto->port(), QStringLiteral("peer2"));
    // The first peer lost its connection along with the broker, so a new one does the announcing.
    QVERIFY(again.connect());
    QVERIFY(announce(again, QStringLiteral("pos-a"), QStringLiteral("Касса 1")));
    QCOMPARE(m_broker->status(), QString());
}

void TestPointBroker::retryUsesTheSettingsOfThen()
{
    MosquittoBroker second;
    QVERIFY(second.start());
    QVERIFY(watchReady());
    m_mosquitto->stop();
    QVERIFY(QTest::qWaitFor([&] { return !m_broker->ready(); }, TestWait::Timeout));
    // Changed while disconnected: the next attempt must read the port anew and not reuse the one
    // watch() began with. The first broker stays down, so readiness can come from the second
    // alone.
    m_settings->setMqttPort(second.port());
    m_clock->advance(PointBroker::ReconnectDelayMs);
    QVERIFY(QTest::qWaitFor([&] { return m_broker->ready(); }, TestWait::Timeout));
    QCOMPARE(m_broker->status(), QStringLiteral("Нет устройств точки на связи"));
    // A failed attempt schedules the next one in turn.
    second.stop();
    QVERIFY(QTest::qWaitFor([&] { return !m_broker->ready(); }, TestWait::Timeout));
    m_clock->advance(PointBroker::ReconnectDelayMs);
    QVERIFY(
        QTest::qWaitFor([&] { return m_broker->status().startsWith(QStringLiteral("Брокер: ")); }, TestWait::Timeout));
    // The one timer left is the reconnect of the next round.
    QVERIFY(m_clock->activeTimers() == 1);
}

void TestPointBroker::loginErrors_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("status");
    const QString refused = QStringLiteral("Брокер: неверный логин или пароль брокера, переподключение…");
    // The spaces around the password belong to it. Trimming them would fail this row, and the next
    // row, the same text without them, must be refused.
    QTest::addRow("right") << QStringLiteral("operator") << QStringLiteral(" s3cret ")
                           << QStringLiteral("Нет устройств точки на связи");
    QTest::addRow("wrong password") << QStringLiteral("operator") << QStringLiteral("s3cret") << refused;
    QTest::addRow("unknown user") << QStringLiteral("intruder") << QStringLiteral(" s3cret ") << refused;
    QTest::addRow("anonymous") << QString() << QString() << refused;
}

void TestPointBroker::loginErrors()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, status);
    MosquittoBroker guarded;
    QVERIFY(guarded.requirePassword(QStringLiteral("operator"), QStringLiteral(" s3cret ")));
    QVERIFY(guarded.start());
    m_settings->setMqttPort(guarded.port());
    m_settings->setMqttLogin(login);
    m_settings->setMqttPassword(password);
    m_broker->watch(QStringLiteral("shop"), 7);
    QVERIFY(waitStatus(status));
    if (!m_broker->ready()) {
        m_clock->advance(PointBroker::ReconnectDelayMs);
        // The status changes at once, so the second wait cannot be satisfied by the text of the
        // first refusal.
        QCOMPARE(m_broker->status(), QStringLiteral("Подключение к брокеру…"));
        QVERIFY(waitStatus(status));
    }
}

void TestPointBroker::connackRefusals_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("status");
    // A code without a wording of its own is shown by number, while 4 and 5 share one text.
    QTest::addRow("1") << 1 << QStringLiteral("Брокер: ошибка 1, переподключение…");
    QTest::addRow("2") << 2 << QStringLiteral("Брокер: брокер отклонил клиента, переподключение…");
    QTest::addRow("3") << 3 << QStringLiteral("Брокер: брокер недоступен, переподключение…");
    QTest::addRow("4") << 4 << QStringLiteral("Брокер: неверный логин или пароль брокера, переподключение…");
    QTest::addRow("5") << 5 << QStringLiteral("Брокер: неверный логин или пароль брокера, переподключение…");
}

void TestPointBroker::connackRefusals()
{
    QFETCH(int, code);
    QFETCH(QString, status);
    RawBroker raw;
    QVERIFY(raw.listen());
    // Set before watch(), hence before the CONNECT that reads it.
    raw.connackCode = quint8(code);
    m_settings->setMqttPort(raw.port());
    m_broker->watch(QStringLiteral("shop"), 7);
    QVERIFY(waitStatus(status));
}

void TestPointBroker::replySubscriptionRefused()
{
    RawBroker raw;
    QVERIFY(raw.listen());
    m_settings->setMqttPort(raw.port());
    m_broker->watch(QStringLiteral("shop"), 7);
    QVERIFY(waitStatus(QStringLiteral("Брокер отклонил подписку на ответы")));
    // The order counts: the presence filter first, then the reply topic. RawBroker grants the
    // first and refuses the second, so one granted subscription does not make the broker ready.
    QCOMPARE(raw.filters, (QStringList { QStringLiteral("shop/point/7/presence/+"), m_broker->replyTopic() }));
    // Time for a late change: neither readiness nor another status may replace the refusal.
    QTest::qWait(200);
    QVERIFY(!m_broker->ready());
    QCOMPARE(m_broker->status(), QStringLiteral("Брокер отклонил подписку на ответы"));
}

void TestPointBroker::subscriptionRefusedAtOnce()
{
    // A wildcard inside a level makes a filter the client cannot send.
    m_broker->watch(QStringLiteral("sh#op"), 7);
    // A different text from that of a SUBACK refusal, because here the client itself turns the
    // filter down.
    QVERIFY(waitStatus(QStringLiteral("Брокер не принял подписку")));
    QVERIFY(!m_broker->ready());
}

void TestPointBroker::tls_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("names"); // in the broker's certificate
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<bool>("connects");
    // Covers the typed name and the address alike, so the first three rows depend on the trust in
    // the CA and not on a name mismatch.
    const QByteArray both = "DNS:localhost,IP:127.0.0.1";
    QTest::addRow("untrusted CA") << QStringLiteral("127.0.0.1") << both << false << false;
    QTest::addRow("trusted CA, address") << QStringLiteral("127.0.0.1") << both << true << true;
    QTest::addRow("trusted CA, host name") << QStringLiteral("localhost") << both << true << true;
    // The name typed in the settings is checked, not the address it resolves to.
    QTest::addRow("certificate for the name, address typed")
        << QStringLiteral("127.0.0.1") << QByteArray("DNS:localhost") << true << false;
    QTest::addRow("certificate for another name")
        << QStringLiteral("localhost") << QByteArray("DNS:broker.example") << true << false;
}

void TestPointBroker::tls()
{
    QFETCH(QString, host);
    // Hides the names() function above within this test.
    QFETCH(QByteArray, names);
    QFETCH(bool, trusted);
    QFETCH(bool, connects);
    MosquittoBroker secure;
    QVERIFY(secure.useTls(names));
    QVERIFY(secure.start());
    m_settings->setMqttHost(host);
    m_settings->setMqttPort(secure.port());
    m_settings->setMqttSsl(true);
    // Set before watch(), so that the first handshake can use it. In the untrusted row the
    // broker's CA stays unknown and the handshake must fail.
    if (trusted)
        m_broker->setCaCertificatesFile(secure.caFile());
    m_broker->watch(QStringLiteral("shop"), 7);
    if (connects) {
        QVERIFY(QTest::qWaitFor([&] { return m_broker->ready(); }, TestWait::Timeout));
        return;
    }
    const QString failed = QStringLiteral("Брокер: нет соединения с брокером, переподключение…");
    QVERIFY(waitStatus(failed));
    // A TLS failure is retried like a lost connection, with the same delay.
    m_clock->advance(PointBroker::ReconnectDelayMs);
    QCOMPARE(m_broker->status(), QStringLiteral("Подключение к брокеру…"));
    QVERIFY(waitStatus(failed));

    // Plain MQTT to the TLS listener fails the same way.
    m_settings->setMqttSsl(false);
    m_clock->advance(PointBroker::ReconnectDelayMs);
    // The status already reads this text before advance(), but the attempt replaces it at once, as
    // checked above for the previous retry. The wait therefore sees the failure of the new
    // attempt.
    QVERIFY(QTest::qWaitFor([&] { return m_broker->status() == failed; }, TestWait::Timeout));
}

void TestPointBroker::stopDuringConnectionAttempt()
{
    m_broker->watch(QStringLiteral("shop"), 7);
    QCOMPARE(m_broker->status(), QStringLiteral("Подключение к брокеру…"));
    m_broker->stop();
    QCOMPARE(m_broker->status(), QString());
    QVERIFY(!m_broker->watching());
    // Two ways for leftovers to show: the real wait lets late network events of the dropped
    // attempt arrive, and the minute on the driven clock would fire a forgotten timer.
    QTest::qWait(300);
    m_clock->advance(60000);
    QCOMPARE(m_broker->status(), QString());
    QVERIFY(!m_broker->ready());
    QCOMPARE(m_clock->activeTimers(), 0);
    // The connection itself may end a little after stop(), so its count is awaited and not
    // compared at once.
    QVERIFY(QTest::qWaitFor([] { return MqttClient::activeConnections() == 0; }, TestWait::Timeout));
}

void TestPointBroker::silentBrokerThenARealOne()
{
    // A broker that takes the connection and never answers: the attempt waits without
    // holding the event loop, and once a real broker is back on the port the next attempt
    // gets ready.
    const quint16 port = m_mosquitto->port();
    m_mosquitto->stop();
    RawBroker silent;
    silent.silent = true;
    QVERIFY(silent.listen(port));
    QElapsedTimer sinceTick;
    qint64 worstGapMs = 0;
    QTimer ticker;
    ticker.setInterval(20);
    // Each tick measures the time since the one before. When the event loop is held up, the next
    // tick comes late and the gap records for how long; an idle loop gives about 20 ms.
    connect(&ticker, &QTimer::timeout, this, [&] { worstGapMs = std::max(worstGapMs, sinceTick.restart()); });
    sinceTick.start();
    ticker.start();

    m_broker->watch(QStringLiteral("shop"), 7);
    QVERIFY(QTest::qWaitFor([&] { return silent.received > 0; }, TestWait::Timeout)); // the CONNECT
    QTest::qWait(1000);
    QCOMPARE(m_broker->status(), QStringLiteral("Подключение к брокеру…"));
    QVERIFY(!m_broker->ready());
    QVERIFY2(worstGapMs < 1000, qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(worstGapMs)));

    // The drop ends the waiting attempt as a lost connection, which starts the usual reconnect
    // delay.
    silent.close();
    QVERIFY(waitStatus(QStringLiteral("Брокер: нет соединения с брокером, переподключение…")));
    QVERIFY(m_mosquitto->start());
    m_clock->advance(PointBroker::ReconnectDelayMs);
    QVERIFY(QTest::qWaitFor([&] { return m_broker->ready(); }, TestWait::Timeout));
    QCOMPARE(m_broker->status(), QStringLiteral("Нет устройств точки на связи"));
    // Checked again because dropping the connection and connecting anew must not hold the event
    // loop either.
    QVERIFY2(worstGapMs < 1000, qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(worstGapMs)));
}

void TestPointBroker::commandMessage_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("uuid");
    // The uuid is what follows the first hyphen: "pos-b-c" gives "b-c", not "c". A node without a
    // hyphen gives an empty uuid, and the command is sent all the same.
    QTest::addRow("one hyphen") << QStringLiteral("pos-1f2e") << QStringLiteral("1f2e");
    QTest::addRow("two hyphens") << QStringLiteral("pos-b-c") << QStringLiteral("b-c");
    QTest::addRow("no hyphen") << QStringLiteral("kassa7") << QString();
    QTest::addRow("leading hyphen") << QStringLiteral("-x") << QStringLiteral("x");
}

void TestPointBroker::commandMessage()
{
    QFETCH(QString, node);
    QFETCH(QString, uuid);
    MqttPeer peer(m_mosquitto->port());
    QVERIFY(listenAsDevice(peer));
    // The type differs from the default of announce(), so the "app" checked below can only come
    // from the presence.
    QVERIFY(announce(peer, node, QStringLiteral("Касса 1"), QStringLiteral("kiosk")));

    m_broker->requestRemote(node);
    QVERIFY(peer.waitMessage());
    const QByteArray payload = peer.received.at(0).second;
    // Searching the whole payload for spaces works because none of the values sent holds one; the
    // device name, which does, is not part of the command.
    QVERIFY(!payload.contains(' ') && !payload.contains('\n')); // compact
    const QJsonObject top = QJsonDocument::fromJson(payload).object();
    QCOMPARE(top.keys(), QStringList { QStringLiteral("action") });
    const QJsonObject action = top.value(QStringLiteral("action")).toObject();
    // QJsonObject returns its keys sorted, hence the alphabetical order here. The comparison also
    // rules out extra fields.
    QCOMPARE(action.keys(),
        (QStringList { QStringLiteral("app"), QStringLiteral("id"), QStringLiteral("reply_to"), QStringLiteral("type"),
            QStringLiteral("uuid") }));
    QCOMPARE(action.value(QStringLiteral("type")).toString(), QStringLiteral("remote-start"));
    QCOMPARE(action.value(QStringLiteral("uuid")).toString(), uuid);
    QCOMPARE(action.value(QStringLiteral("app")).toString(), QStringLiteral("kiosk"));
    QCOMPARE(
        action.value(QStringLiteral("reply_to")).toString(), QStringLiteral("shop/point/7/to/") + m_broker->clientId());
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                .match(action.value(QStringLiteral("id")).toString())
                .hasMatch());
    // The peer sends no reply, so the request stays open while the status and the busy marks are
    // read.
    QCOMPARE(m_broker->status(), QStringLiteral("«Касса 1»: запуск сеанса…"));
    QCOMPARE(deviceEntry(*m_broker, node).value(QStringLiteral("busy")).toBool(), true);
    QCOMPARE(
        deviceEntry(*m_broker, node).value(QStringLiteral("busyText")).toString(), QStringLiteral("Запуск сеанса…"));
}

void TestPointBroker::oneRequestPerDevice()
{
    MqttPeer peer(m_mosquitto->port());
    QVERIFY(listenAsDevice(peer));
    QVERIFY(announce(peer, QStringLiteral("pos-a"), QStringLiteral("Касса 1")));
    QVERIFY(announce(peer, QStringLiteral("pos-b"), QStringLiteral("Касса 2")));

    m_broker->requestRemote(QStringLiteral("pos-a"));
    // Starts after the first request and so counts just the two refused ones. A busy device takes
    // neither kind of request, whichever kind is running.
    CheckedSpy statusChanged(m_broker.get(), &PointBroker::statusChanged);
    m_broker->requestRemote(QStringLiteral("pos-a"));
    m_broker->requestDb(QStringLiteral("pos-a"));
    QCOMPARE(statusChanged.count(), 0);
    // Another device is free, and its command comes after the first one.
    m_broker->requestDb(QStringLiteral("pos-b"));
    QCOMPARE(m_broker->status(), QStringLiteral("«Касса 2»: выгрузка БД на сервер…"));
    QVERIFY(peer.waitMessage(2));
    // Leaves time for a third message, which would mean that a refused request was sent after all.
    QTest::qWait(200);
    QCOMPARE(peer.received.size(), 2);
    QCOMPARE(commandOf(peer, 0).value(QStringLiteral("type")).toString(), QStringLiteral("remote-start"));
    QCOMPARE(commandOf(peer, 1).value(QStringLiteral("type")).toString(), QStringLiteral("send-db"));
}

void TestPointBroker::replies_data()
{
    QTest::addColumn<bool>("sendDb");
    QTest::addColumn<QString>("reply"); // @id stands for the request id
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("code"); // emitted through remoteCodeReady, or empty for none
    QTest::addRow("session started") << false << R"({"id":"@id","ok":true,"code":"482913"})"
                                     << "«Касса 1»: сеанс начат"
                                     << "482913";
    // A session reply with ok but without a code counts as a failure, whereas the same reply
    // completes a database request further down.
    QTest::addRow("no code") << false << R"({"id":"@id","ok":true})"
                             << "«Касса 1»: не прислала код сеанса"
                             << "";
    QTest::addRow("empty code") << false << R"({"id":"@id","ok":true,"code":""})"
                                << "«Касса 1»: не прислала код сеанса"
                                << "";
    QTest::addRow("refused with a text") << false << R"({"id":"@id","ok":false,"error":"касса занята"})"
                                         << "«Касса 1»: касса занята"
                                         << "";
    // The device's text goes into the status literally; its "%1" must not be replaced by the
    // device name.
    QTest::addRow("refused, percent in the text") << false << R"({"id":"@id","ok":false,"error":"50% %1 %2"})"
                                                  << "«Касса 1»: 50% %1 %2"
                                                  << "";
    QTest::addRow("refused without a text") << false << R"({"id":"@id","ok":false})"
                                            << "«Касса 1»: ошибка"
                                            << "";
    // Without "ok" the reply is a refusal, even though it carries a code, and that code must not
    // be emitted.
    QTest::addRow("ok missing") << false << R"({"id":"@id","code":"1"})"
                                << "«Касса 1»: ошибка"
                                << "";
    QTest::addRow("database sent") << true << R"({"id":"@id","ok":true})"
                                   << "«Касса 1»: БД отправлена на сервер"
                                   << "";
    QTest::addRow("database refused") << true << R"({"id":"@id","ok":false,"error":"нет места"})"
                                      << "«Касса 1»: нет места"
                                      << "";
}

void TestPointBroker::replies()
{
    QFETCH(bool, sendDb);
    QFETCH(QString, reply);
    QFETCH(QString, status);
    QFETCH(QString, code);
    MqttPeer peer(m_mosquitto->port());
    QVERIFY(listenAsDevice(peer));
    QVERIFY(announce(peer, QStringLiteral("pos-a"), QStringLiteral("Касса 1")));
    CheckedSpy codeReady(m_broker.get(), &PointBroker::remoteCodeReady);
    QVERIFY(codeReady.isValid());

    if (sendDb)
        m_broker->requestDb(QStringLiteral("pos-a"));
    else
        m_broker->requestRemote(QStringLiteral("pos-a"));
    const QJsonObject command = commandOf(peer, 0);
    const QString id = command.value(QStringLiteral("id")).toString();
    QVERIFY(!id.isEmpty());
    // Someone else's reply with a made-up id changes nothing.
    QVERIFY(
        peer.publish(m_broker->replyTopic(), R"({"id":"00000000-0000-0000-0000-000000000000","ok":true,"code":"1"})"));
    // The made-up reply left first on the same connection and topic, so it is delivered before
    // this one. Had it been accepted, the count or the value of the emitted code would be wrong
    // below.
    QVERIFY(peer.publish(
        command.value(QStringLiteral("reply_to")).toString(), reply.replace(QStringLiteral("@id"), id).toUtf8()));
    QVERIFY(waitStatus(status));
    QCOMPARE(deviceEntry(*m_broker, QStringLiteral("pos-a")).value(QStringLiteral("busy")).toBool(), false);
    // With no request left open, the check for time-outs must stop as well.
    QCOMPARE(m_clock->activeTimers(), 0);
    if (code.isEmpty()) {
        QCOMPARE(codeReady.count(), 0);
    } else {
        QCOMPARE(codeReady.count(), 1);
        QCOMPARE(codeReady.at(0).at(0).toString(), code);
        QCOMPARE(codeReady.at(0).at(1).toString(), QStringLiteral("Касса 1"));
    }
}

void TestPointBroker::timeoutAndLateReply()
{
    MqttPeer peer(m_mosquitto->port());
    QVERIFY(listenAsDevice(peer));
    QVERIFY(announce(peer, QStringLiteral("pos-a"), QStringLiteral("Касса 1")));
    CheckedSpy codeReady(m_broker.get(), &PointBroker::remoteCodeReady);

    m_broker->requestRemote(QStringLiteral("pos-a"));
    const QString id = commandOf(peer, 0).value(QStringLiteral("id")).toString();
    QVERIFY(!id.isEmpty());
    m_clock->advance(PointBroker::RemoteTimeoutMs); // exactly 30 s: not yet over
    QCOMPARE(m_broker->status(), QStringLiteral("«Касса 1»: запуск сеанса…"));
    // A request is over once more than its time has passed, and that is looked at in intervals. At
    // exactly RemoteTimeoutMs it still counts as open, so the next check is the one that ends it.
    m_clock->advance(PointBroker::PendingCheckIntervalMs);
    const QString timedOut = QStringLiteral("«Касса 1» не ответила: MQTT на точке выключен или касса не на связи");
    QCOMPARE(m_broker->status(), timedOut);
    QCOMPARE(deviceEntry(*m_broker, QStringLiteral("pos-a")).value(QStringLiteral("busy")).toBool(), false);
    QCOMPARE(m_clock->activeTimers(), 0);

    // The device answers at 32 s: too late.
    QVERIFY(peer.publish(m_broker->replyTopic(),
        QStringLiteral(R"({"id":"@id","ok":true,"code":"777"})").replace(QStringLiteral("@id"), id).toUtf8()));
    // It carries no id and so matches no request.
    QVERIFY(peer.publish(m_broker->replyTopic(), QByteArray("{}"))); // a marker that the reply went through
    QTest::qWait(300);
    QCOMPARE(m_broker->status(), timedOut);
    // A request that timed out is forgotten: its late code must not open a session, nor may the
    // status change.
    QCOMPARE(codeReady.count(), 0);
}

void TestPointBroker::sendDbBusyAndTimerStops()
{
    MqttPeer peer(m_mosquitto->port());
    QVERIFY(listenAsDevice(peer));
    QVERIFY(announce(peer, QStringLiteral("pos-a"), QStringLiteral("Касса 1")));
    QVERIFY(announce(peer, QStringLiteral("pos-b"), QStringLiteral("Касса 2")));

    m_broker->requestDb(QStringLiteral("pos-a"));
    m_clock->advance(10000);
    m_broker->requestRemote(QStringLiteral("pos-b"));
    const QVariantMap a = deviceEntry(*m_broker, QStringLiteral("pos-a"));
    QCOMPARE(a.value(QStringLiteral("busy")).toBool(), true);
    QCOMPARE(a.value(QStringLiteral("busyText")).toString(), QStringLiteral("Выгрузка БД…"));
    QCOMPARE(deviceEntry(*m_broker, QStringLiteral("pos-b")).value(QStringLiteral("busyText")).toString(),
        QStringLiteral("Запуск сеанса…"));
    // The database request went out first, so its command is message 0.
    const QString dbId = commandOf(peer, 0).value(QStringLiteral("id")).toString();
    QVERIFY(!dbId.isEmpty());

    // The session request expires; the database upload, with its five minutes, does not.
    m_clock->advance(PointBroker::RemoteTimeoutMs + PointBroker::PendingCheckIntervalMs);
    // The upload is now 10 s older than the session request, yet far from its own limit. Each kind
    // of request keeps its own time-out.
    QCOMPARE(m_broker->status(), QStringLiteral("«Касса 2» не ответила: MQTT на точке выключен или касса не на связи"));
    QCOMPARE(deviceEntry(*m_broker, QStringLiteral("pos-a")).value(QStringLiteral("busy")).toBool(), true);
    // One timer serves the open requests together and runs on while the upload is pending.
    QCOMPARE(m_clock->activeTimers(), 1);

    QVERIFY(peer.publish(m_broker->replyTopic(),
        QStringLiteral(R"({"id":"@id","ok":true})").replace(QStringLiteral("@id"), dbId).toUtf8()));
    QVERIFY(waitStatus(QStringLiteral("«Касса 1»: БД отправлена на сервер")));
    const QVariantMap after = deviceEntry(*m_broker, QStringLiteral("pos-a"));
    QCOMPARE(after.value(QStringLiteral("busy")).toBool(), false);
    QCOMPARE(after.value(QStringLiteral("busyText")).toString(), QString());
    QCOMPARE(m_clock->activeTimers(), 0);
}

void TestPointBroker::publicationRefused()
{
    // "+" is a valid filter level but no topic to publish to: the client refuses the command.
    QVERIFY(watchReady(QStringLiteral("+"), 7));
    // Delivered by hand, since no MQTT client may publish to a topic with "+" in it. As the domain
    // is taken literally, the topic still matches.
    m_broker->deliverMessage(
        presence(QStringLiteral("pos-a"), QStringLiteral("Касса 1")), QStringLiteral("+/point/7/presence/pos-a"));
    CheckedSpy devicesChanged(m_broker.get(), &PointBroker::devicesChanged);
    m_broker->requestRemote(QStringLiteral("pos-a"));
    QCOMPARE(m_broker->status(), QStringLiteral("«Касса 1»: команда не отправлена"));
    // Not even a short change to busy and back: the device is marked after the command was
    // accepted for sending, and no timer is started before that.
    QCOMPARE(devicesChanged.count(), 0);
    QCOMPARE(deviceEntry(*m_broker, QStringLiteral("pos-a")).value(QStringLiteral("busy")).toBool(), false);
    QCOMPARE(m_clock->activeTimers(), 0);
}

void TestPointBroker::requestsWhileNotReadyAreDropped()
{
    MqttPeer peer(m_mosquitto->port());
    QVERIFY(listenAsDevice(peer));
    QVERIFY(announce(peer, QStringLiteral("pos-a"), QStringLiteral("Касса 1")));

    CheckedSpy statusChanged(m_broker.get(), &PointBroker::statusChanged);
    // A node that is not in the list is ignored without a message.
    m_broker->requestRemote(QStringLiteral("pos-unknown"));
    QCOMPARE(statusChanged.count(), 0);

    // While reconnecting nothing is sent; a pending request outlives the disconnection
    // and expires naming the node, since the list is gone.
    m_broker->requestDb(QStringLiteral("pos-a"));
    QVERIFY(peer.waitMessage());
    m_mosquitto->stop();
    QVERIFY(QTest::qWaitFor([&] { return !m_broker->ready(); }, TestWait::Timeout));
    // Dropped without being queued; the count at the end shows that the peer got nothing beyond
    // the first command.
    m_broker->requestRemote(QStringLiteral("pos-a"));
    // This also runs past the reconnect delay, which changes the status on the way. The time-out
    // comes last, so its text is the one that remains. The name went with the cleared list, hence
    // the node id in it.
    m_clock->advance(PointBroker::DbTimeoutMs + PointBroker::PendingCheckIntervalMs);
    QCOMPARE(m_broker->status(), QStringLiteral("«pos-a» не ответила: MQTT на точке выключен или касса не на связи"));
    QCOMPARE(peer.received.size(), 1);
}

// The generated file has to be included here because the Q_OBJECT class is declared in a source
// file and not in a header.
QTEST_MAIN(TestPointBroker)
#include "tst_pointbroker.moc"
