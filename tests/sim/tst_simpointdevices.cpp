// The simulator's point devices on a real mosquitto: retained presence with a will that
// clears it, and the answers to hand-written commands in every answer mode.
#include "mosquittobroker.h"
#include "mqttpeer.h"
#include "simpointdevices.h"
#include "simtesthelpers.h"
#include "testwait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// Lies directly under the to/ branch of point 5, the pointId set in init(). The rows of
// commandsForOthersAreIgnored show which other reply topics get no answer.
const QString ReplyTopic = QStringLiteral("demo/point/5/to/rd-0123456789abcdef");

// Cuts at the first dash only, since the uuid has dashes of its own: pos-12ab-34cd gives
// 12ab-34cd. A name without a dash comes back whole, because indexOf returns -1 and mid then
// starts at 0.
QString uuidOf(const QString &node)
{
    return node.mid(node.indexOf(QLatin1Char('-')) + 1);
}

// The values go into the JSON as they are, so they must not contain quotes or backslashes. Passing
// all five to one arg() call keeps a place marker inside one value from being filled with another.
QByteArray command(const QString &type, const QString &uuid, const QString &app, const QString &id,
    const QString &replyTo = ReplyTopic)
{
    return QStringLiteral(R"({"action":{"type":"%1","uuid":"%2","app":"%3","id":"%4","reply_to":"%5"}})")
        .arg(type, uuid, app, id, replyTo)
        .toUtf8();
}

} // namespace

// Each test gets its own broker, server and set of devices, and joins in as a further MQTT client:
// it publishes commands to the point's topic and reads what the devices send. To show that a
// command got no answer, a test sends a second one whose answer is expected.
class TestSimPointDevices : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void presenceAndWill();
    void remoteStartOpensARoom();
    void answerModes_data();
    void answerModes();
    void commandsForOthersAreIgnored_data();
    void commandsForOthersAreIgnored();

private:
    /// The next reply on the reply topic, parsed.
    QJsonObject nextReply(MqttPeer &peer, int index)
    {
        // waitMessage takes the total received so far, not the number of new messages, so index 0
        // waits for 1. On a timeout the empty object makes the caller's comparisons fail.
        if (!peer.waitMessage(index + 1))
            return {};
        return QJsonDocument::fromJson(peer.received.at(index).second).object();
    }

    QStringList m_log;
    std::unique_ptr<MosquittoBroker> m_mosquitto;
    std::unique_ptr<SimServer> m_server;
    std::unique_ptr<SimPointDevices> m_devices;
};

void TestSimPointDevices::init()
{
    m_log.clear();
    m_mosquitto = std::make_unique<MosquittoBroker>();
    QVERIFY(m_mosquitto->start());
    m_server = startSimServer(simTestConfig(), &m_log);
    QVERIFY(m_server);
    SimConfig config = simTestConfig();
    config.mqttPort = m_mosquitto->port();
    config.pointId = 5;
    // The delay lets the reply to a later command overtake the database answer, which answerModes
    // allows for.
    config.sendDbDelayMs = 50;
    m_devices = std::make_unique<SimPointDevices>(m_server.get(), config);
    connect(m_devices.get(), &SimPointDevices::logLine, this, [this](const QString &line) { m_log << line; });
    m_devices->start();
    // Before the devices are online a command could go out with nobody listening, and presence
    // messages could be missing.
    QVERIFY(QTest::qWaitFor([this] { return m_devices->allOnline(); }, TestWait::Timeout));
}

void TestSimPointDevices::cleanup()
{
    showLogIfFailed(m_log);
    // Reverse order of creation: the devices hold a raw pointer to the server and use the broker.
    m_devices.reset();
    m_server.reset();
    m_mosquitto.reset();
}

void TestSimPointDevices::presenceAndWill()
{
    MqttPeer peer(m_mosquitto->port());
    QVERIFY(peer.connect());
    QVERIFY(peer.subscribe(QStringLiteral("demo/point/5/presence/+")));
    // The subscription comes after the devices went online, so these three are retained messages
    // that the broker hands to a newcomer.
    QVERIFY(peer.waitMessage(3));
    QStringList masters;
    QStringList nodes;
    for (const auto &[topic, payload] : std::as_const(peer.received)) {
        const QJsonObject presence = QJsonDocument::fromJson(payload).object();
        // keys() is sorted, so the list must be alphabetical, and one extra or missing member
        // fails.
        QCOMPARE(presence.keys(),
            (QStringList { QStringLiteral("is_master"), QStringLiteral("name"), QStringLiteral("type"),
                QStringLiteral("uuid"), QStringLiteral("version_code") }));
        const QString node = topic.mid(QStringLiteral("demo/point/5/presence/").size());
        QCOMPARE(presence.value(QStringLiteral("uuid")).toString(), node);
        QVERIFY(presence.value(QStringLiteral("version_code")).isString());
        if (presence.value(QStringLiteral("is_master")).toBool())
            masters << presence.value(QStringLiteral("name")).toString();
        nodes << node;
    }
    QCOMPARE(masters, QStringList { QStringLiteral("Касса 1") });
    nodes.sort();
    QStringList expected = m_devices->nodes();
    expected.sort();
    QCOMPARE(nodes, expected);

    // Killed: the broker sends the will, an empty retained message that clears the presence.
    const QString victim = m_devices->nodes().at(1);
    QVERIFY(m_devices->kill(victim));
    QVERIFY(peer.waitMessage(4));
    QCOMPARE(peer.received.at(3).first, QStringLiteral("demo/point/5/presence/") + victim);
    QCOMPARE(peer.received.at(3).second, QByteArray());
    // A client that subscribes only now must see two presences, not three: the retained message is
    // gone from the broker itself, and not merely reported as cleared to those already listening.
    MqttPeer later(m_mosquitto->port(), QStringLiteral("later"));
    QVERIFY(later.connect());
    QVERIFY(later.subscribe(QStringLiteral("demo/point/5/presence/+")));
    QVERIFY(later.waitMessage(2));
    // Leaves time for a third message that should not come.
    QTest::qWait(200);
    QCOMPARE(later.received.size(), 2);

    // Stopped politely, the others clear their presence themselves.
    m_devices->stop();
    // Three presences, one will and the two devices still running make six messages in all.
    QVERIFY(peer.waitMessage(6));
    QCOMPARE(peer.received.at(4).second, QByteArray());
    QCOMPARE(peer.received.at(5).second, QByteArray());
}

void TestSimPointDevices::remoteStartOpensARoom()
{
    MqttPeer peer(m_mosquitto->port());
    QVERIFY(peer.connect());
    QVERIFY(peer.subscribe(ReplyTopic));
    const QString master = m_devices->nodes().at(0);
    // The command goes to the topic shared by the whole point; uuid and app decide which device
    // takes it.
    QVERIFY(peer.publish(QStringLiteral("demo/point/5"),
        command(QStringLiteral("remote-start"), uuidOf(master), QStringLiteral("pos"), QStringLiteral("req-1"))));
    const QJsonObject reply = nextReply(peer, 0);
    QCOMPARE(reply.value(QStringLiteral("id")).toString(), QStringLiteral("req-1"));
    QCOMPARE(reply.value(QStringLiteral("ok")).toBool(), true);
    const QString code = reply.value(QStringLiteral("code")).toString();
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(code).hasMatch());
    // The code must belong to a room on the server, not just look like one.
    QVERIFY(m_server->roomCodes().contains(code));
}

// The replies are compared byte for byte, so their members stand in the alphabetical order that Qt
// writes: error, id, ok.
void TestSimPointDevices::answerModes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("reply"); // compact JSON, or empty for no answer
    QTest::addRow("database sent") << "ok"
                                   << "send-db" << QByteArray(R"({"id":"req-1","ok":true})");
    QTest::addRow("refused") << "error"
                             << "remote-start" << QByteArray(R"({"error":"касса занята","id":"req-1","ok":false})");
    QTest::addRow("database refused") << "error"
                                      << "send-db" << QByteArray(R"({"error":"касса занята","id":"req-1","ok":false})");
    QTest::addRow("no code") << "no-code"
                             << "remote-start" << QByteArray(R"({"id":"req-1","ok":true})");
    QTest::addRow("silent") << "never"
                            << "remote-start" << QByteArray();
    QTest::addRow("silent about the database") << "never"
                                               << "send-db" << QByteArray();
}

void TestSimPointDevices::answerModes()
{
    QFETCH(QString, mode);
    QFETCH(QString, type);
    QFETCH(QByteArray, reply);
    MqttPeer peer(m_mosquitto->port());
    QVERIFY(peer.connect());
    QVERIFY(peer.subscribe(ReplyTopic));
    const QString kiosk = m_devices->nodes().at(2);
    m_devices->setAnswer(mode);
    QVERIFY(peer.publish(QStringLiteral("demo/point/5"),
        command(type, uuidOf(kiosk), QStringLiteral("kiosk"), QStringLiteral("req-1"))));
    // A second command answered normally shows whether the first one was answered.
    QVERIFY(QTest::qWaitFor(
        [this] { return !m_log.filter(QStringLiteral("id=req-1 answer=")).isEmpty(); }, TestWait::Timeout));
    // Changed only after the log shows that req-1 has been decided; otherwise req-1 could be
    // answered in this mode instead of its own. That log line is expected in the silent mode too.
    m_devices->setAnswer(QStringLiteral("no-code"));
    QVERIFY(peer.publish(QStringLiteral("demo/point/5"),
        command(QStringLiteral("remote-start"), uuidOf(kiosk), QStringLiteral("kiosk"), QStringLiteral("req-2"))));
    // A silent row leaves just the marker, req-2, so one message is enough; otherwise both replies
    // must be in.
    QVERIFY(peer.waitMessage(reply.isEmpty() ? 1 : 2));
    if (reply.isEmpty()) {
        QCOMPARE(peer.received.at(0).second, QByteArray(R"({"id":"req-2","ok":true})"));
        return;
    }
    // The database answer comes after its delay, so it may follow the marker.
    QByteArrayList payloads { peer.received.at(0).second, peer.received.at(1).second };
    QVERIFY2(payloads.contains(reply), payloads.join('\n').constData());
}

// Each row spoils one part of a valid command: uuid, app or reply topic. The accepted reply topic
// is one level below demo/point/5/to/, so a/b is too deep, and # is a wildcard, which MQTT forbids
// in a topic to publish to.
void TestSimPointDevices::commandsForOthersAreIgnored_data()
{
    QTest::addColumn<QString>("uuid"); // "*" stands for the master's own
    QTest::addColumn<QString>("app");
    QTest::addColumn<QString>("replyTo");
    QTest::addRow("another device") << "00000000-0000-0000-0000-000000000000"
                                    << "pos" << ReplyTopic;
    QTest::addRow("another application") << "*"
                                         << "kiosk" << ReplyTopic;
    QTest::addRow("reply outside the point") << "*"
                                             << "pos"
                                             << "elsewhere/to/rd-1";
    QTest::addRow("reply with a wildcard") << "*"
                                           << "pos"
                                           << "demo/point/5/to/#";
    QTest::addRow("reply deeper") << "*"
                                  << "pos"
                                  << "demo/point/5/to/a/b";
}

void TestSimPointDevices::commandsForOthersAreIgnored()
{
    QFETCH(QString, uuid);
    QFETCH(QString, app);
    QFETCH(QString, replyTo);
    MqttPeer peer(m_mosquitto->port());
    QVERIFY(peer.connect());
    // Subscribing to everything also catches a reply sent to a wrong topic, but brings in the
    // commands and presences as well, so the messages have to be told apart by topic below.
    QVERIFY(peer.subscribe(QStringLiteral("#")));
    const QString master = m_devices->nodes().at(0);
    if (uuid == QStringLiteral("*"))
        uuid = uuidOf(master);
    QVERIFY(peer.publish(QStringLiteral("demo/point/5"),
        command(QStringLiteral("remote-start"), uuid, app, QStringLiteral("req-1"), replyTo)));
    // The valid command follows the spoiled one, so its reply marks the point at which the test
    // stops waiting for an answer to req-1.
    QVERIFY(peer.publish(QStringLiteral("demo/point/5"),
        command(QStringLiteral("remote-start"), uuidOf(master), QStringLiteral("pos"), QStringLiteral("req-2"))));
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (const auto &message : std::as_const(peer.received)) {
                if (message.first == ReplyTopic)
                    return true;
            }
            return false;
        },
        TestWait::Timeout));
    QStringList replies;
    for (const auto &[topic, payload] : std::as_const(peer.received)) {
        // Commands travel on demo/point/5 itself and presences below presence/, so neither passes
        // this filter.
        if (topic.contains(QStringLiteral("/to/")) || topic.startsWith(QStringLiteral("elsewhere")))
            replies << QJsonDocument::fromJson(payload).object().value(QStringLiteral("id")).toString();
    }
    QCOMPARE(replies, QStringList { QStringLiteral("req-2") });
    QCOMPARE(m_server->roomCodes().size(), 2); // the test room and the one for req-2
}

QTEST_MAIN(TestSimPointDevices)
#include "tst_simpointdevices.moc"
