// The point broker against a broker and devices that flood and lie: ten thousand retained
// presences, payloads of megabytes, replies to requests never made, and a session code
// meant to steer a downloaded file out of its folder. A real mosquitto on loopback carries
// it all; the flooding publisher writes its packets by hand, free of any client's limits.
#include "checkedspy.h"
#include "datachannel.h"
#include "pointbrokerfixture.h"
#include "processmemory.h"
#include "remotedb.h"
#include "terminalpeer.h"
#include "testwait.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

const QString Base = QStringLiteral("shop/point/7");

QByteArray presence(const QString &node, const QString &name)
{
    return QStringLiteral(R"({"uuid":"%1","name":"%2","type":"pos","version_code":"1","is_master":false})")
        .arg(node, name)
        .toUtf8();
}

} // namespace

class TestHostileBroker : public QObject, private PointBrokerFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tenThousandRetainedPresences();
    void megabytePayloads();
    void floodWhileTheOwnerIsBusy_data();
    void floodWhileTheOwnerIsBusy();
    void presenceStormKeepsEachLastState();
    void repliesToRequestsNeverMade_data();
    void repliesToRequestsNeverMade();
    void sessionCodeCannotSteerTheDownload_data();
    void sessionCodeCannotSteerTheDownload();

private:
    bool listed(const QString &node) const
    {
        for (const QVariant &device : m_broker->devices()) {
            if (device.toMap().value(QStringLiteral("node")).toString() == node)
                return true;
        }
        return false;
    }
};

void TestHostileBroker::init()
{
    QVERIFY(startPointBroker());
}

void TestHostileBroker::cleanup()
{
    stopPointBroker();
}

void TestHostileBroker::tenThousandRetainedPresences()
{
    QList<QPair<QString, QByteArray>> flood;
    for (int i = 0; i < 10000; ++i) {
        const QString node = QStringLiteral("n%1").arg(i, 5, 10, QLatin1Char('0'));
        flood.append({ Base + QStringLiteral("/presence/") + node, presence(node, node) });
    }
    QVERIFY(MosquittoBroker::publishRaw(m_mosquitto->port(), flood, true));

    // A plain subscriber sees the broker hand out all of them.
    MqttPeer counter(m_mosquitto->port(), QStringLiteral("counter"));
    QVERIFY(counter.connect());
    QVERIFY(counter.subscribe(Base + QStringLiteral("/presence/+")));
    QVERIFY(QTest::qWaitFor([&] { return counter.received.size() == 10000; }, 4 * TestWait::Timeout));

    QVERIFY(watchReady());
    QTRY_COMPARE_WITH_TIMEOUT(m_broker->devices().size(), PointBroker::MaxDevices, 4 * TestWait::Timeout);
    // A device that leaves makes room for one that comes, and the list stays at the bound.
    MqttPeer device(m_mosquitto->port(), QStringLiteral("device"));
    QVERIFY(device.connect());
    const QString first = m_broker->devices().first().toMap().value(QStringLiteral("node")).toString();
    QVERIFY(device.publish(Base + QStringLiteral("/presence/") + first, QByteArray(), true));
    QVERIFY(device.publish(Base + QStringLiteral("/presence/late"), presence(QStringLiteral("late"), "Late"), true));
    QTRY_VERIFY_WITH_TIMEOUT(listed(QStringLiteral("late")), TestWait::Timeout);
    QVERIFY(!listed(first));
    QCOMPARE(m_broker->devices().size(), PointBroker::MaxDevices);
    QCOMPARE(m_broker->status(), QString());
}

void TestHostileBroker::megabytePayloads()
{
    // Ten presences of 10 MB each, valid JSON with the right uuid, padded with blanks.
    for (int i = 0; i < 10; ++i) {
        const QString node = QStringLiteral("big%1").arg(i);
        QByteArray payload = presence(node, node);
        payload.insert(1, QByteArray(10 * 1024 * 1024, ' '));
        QVERIFY(MosquittoBroker::publishRaw(
            m_mosquitto->port(), { { Base + QStringLiteral("/presence/") + node, payload } }, true));
    }
    // What the publishing cost this process is behind us; from here on the receiver alone counts.
    const qint64 peakBefore = ProcessMemory::peakRssKiB();
    QVERIFY(watchReady());
    // Sent after the retained flood: once it is listed, the big ones have been read.
    QVERIFY(MosquittoBroker::publishRaw(m_mosquitto->port(),
        { { Base + QStringLiteral("/presence/small"), presence(QStringLiteral("small"), "Small") } }, false));
    QTRY_VERIFY_WITH_TIMEOUT(listed(QStringLiteral("small")), 4 * TestWait::Timeout);
    QCOMPARE(m_broker->devices().size(), 1);
    QCOMPARE(m_broker->status(), QString());
    if (ProcessMemory::Measurable && peakBefore > 0) {
        // The payloads pass the library one at a time and are not kept: 100 MB arrived.
        QVERIFY2(ProcessMemory::peakRssKiB() - peakBefore < 48 * 1024,
            qPrintable(QStringLiteral("%1 KiB more").arg(ProcessMemory::peakRssKiB() - peakBefore)));
    }

    // A reply of 10 MB to this receiver is dropped the same way and the connection stays.
    QByteArray reply = R"({"id":"x","ok":true,"code":"1"})";
    reply.insert(1, QByteArray(10 * 1024 * 1024, ' '));
    CheckedSpy statuses(m_broker.get(), &PointBroker::statusChanged);
    QVERIFY(MosquittoBroker::publishRaw(m_mosquitto->port(), { { m_broker->replyTopic(), reply } }, false));
    QVERIFY(MosquittoBroker::publishRaw(
        m_mosquitto->port(), { { Base + QStringLiteral("/presence/small"), QByteArray() } }, false));
    QTRY_VERIFY_WITH_TIMEOUT(!listed(QStringLiteral("small")), 4 * TestWait::Timeout);
    QVERIFY(m_broker->ready());
    QCOMPARE(statuses.count(), 0);
}

void TestHostileBroker::floodWhileTheOwnerIsBusy_data()
{
    QTest::addColumn<int>("topicSize");
    QTest::addColumn<int>("messages");
    QTest::addColumn<int>("topics");
    QTest::addColumn<bool>("coalesce");
    QTest::addColumn<int>("mostDelivered");

    // Each of these 60 KB topics cost twice its size in the queue, and the bound never saw it.
    QTest::newRow("empty payloads on 60 KB topics") << 60 * 1024 << 1500 << 1500 << false << 0;
    // Empty payloads on topics the client takes: the bound counts them, not their zero bytes.
    const int cost = 2 * 400 + int(MqttClient::QueuedMessageOverhead);
    QTest::newRow("empty payloads on 400-byte topics")
        << 400 << 20000 << 20000 << false << int(MqttClient::MaxQueuedBytes / cost) + 200;
    // A hundred updates each of a hundred topics: one queued message per topic.
    QTest::newRow("coalesced updates") << 40 << 10000 << 100 << true << 100 + 200;
}

void TestHostileBroker::floodWhileTheOwnerIsBusy()
{
    QFETCH(int, topicSize);
    QFETCH(int, messages);
    QFETCH(int, topics);
    QFETCH(bool, coalesce);
    QFETCH(int, mostDelivered);

    MqttPeer receiver(m_mosquitto->port(), QStringLiteral("receiver"));
    if (coalesce)
        receiver.client().setCoalescedTopicPrefix(QStringLiteral("f/"));
    QVERIFY(receiver.connect());
    QVERIFY(receiver.subscribe(QStringLiteral("f/+")));
    QList<QPair<QString, QByteArray>> flood;
    for (int i = 0; i < messages; ++i) {
        const QString tag = QString::number(i % topics);
        const QString topic = QStringLiteral("f/") + tag + QString(topicSize - 2 - tag.size(), u'x');
        flood.append({ topic, coalesce ? QByteArray::number(i) : QByteArray() });
    }
    // The hand-written publisher blocks this thread, as a busy user interface would: the
    // client's network thread queues what it reads, and a pause lets it read the rest.
    QVERIFY(MosquittoBroker::publishRaw(m_mosquitto->port(), flood));
    QThread::msleep(1500);
    QVERIFY(MosquittoBroker::publishRaw(m_mosquitto->port(), QStringLiteral("f/marker"), "end"));
    QVERIFY(
        QTest::qWaitFor([&] { return !receiver.received.isEmpty() && receiver.received.last().first == "f/marker"; },
            4 * TestWait::Timeout));
    const int delivered = int(receiver.received.size()) - 1;
    QVERIFY2(delivered <= mostDelivered, qPrintable(QStringLiteral("%1 delivered").arg(delivered)));
    if (coalesce) {
        // Whatever was dropped on the way, each topic's last message arrived.
        QHash<QString, QByteArray> last;
        for (const auto &[topic, payload] : std::as_const(receiver.received))
            last.insert(topic, payload);
        for (int t = 0; t < topics; ++t)
            QCOMPARE(last.value(flood.at(messages - topics + t).first), flood.at(messages - topics + t).second);
    }
}

void TestHostileBroker::presenceStormKeepsEachLastState()
{
    // A thousand devices, each announcing itself a hundred times in a row, while the
    // receiver is too busy to take them as they come.
    QVERIFY(watchReady());
    constexpr int Devices = 1000;
    constexpr int Rounds = 100;
    QList<QPair<QString, QByteArray>> storm;
    storm.reserve(Devices * Rounds);
    for (int round = 0; round < Rounds; ++round) {
        for (int d = 0; d < Devices; ++d) {
            const QString node = QStringLiteral("d%1").arg(d);
            storm.append({ Base + QStringLiteral("/presence/") + node,
                QStringLiteral(
                    R"({"uuid":"%1","name":"Касса самообслуживания %1","type":"pos-terminal","version_code":"4.12.%2","is_master":false})")
                    .arg(node)
                    .arg(round)
                    .toUtf8() });
        }
    }
    QVERIFY(MosquittoBroker::publishRaw(m_mosquitto->port(), storm));
    QThread::msleep(1500);
    const QString last = QStringLiteral("4.12.%1").arg(Rounds - 1);
    auto current = [&] {
        const QVariantList devices = m_broker->devices();
        if (devices.size() != Devices)
            return false;
        for (const QVariant &device : devices) {
            if (device.toMap().value(QStringLiteral("version")).toString() != last)
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(current(), 4 * TestWait::Timeout);
}

void TestHostileBroker::repliesToRequestsNeverMade_data()
{
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("unknown id") << QByteArray(R"({"id":"6b1f0a9e-2c1d-4e5f-8a7b-0c9d8e7f6a5b","ok":true,"code":"1"})");
    QTest::newRow("no id") << QByteArray(R"({"ok":true,"code":"1"})");
    QTest::newRow("empty id") << QByteArray(R"({"id":"","ok":true,"code":"1"})");
    QTest::newRow("id as number") << QByteArray(R"({"id":1,"ok":true,"code":"1"})");
    QTest::newRow("id as object") << QByteArray(R"({"id":{},"ok":true,"code":"1"})");
    QTest::newRow("array") << QByteArray(R"([{"id":"x","ok":true,"code":"1"}])");
    QTest::newRow("not JSON") << QByteArray(R"({"id":"x","ok":tr)");
    QTest::newRow("empty") << QByteArray();
}

void TestHostileBroker::repliesToRequestsNeverMade()
{
    QFETCH(QByteArray, reply);

    QVERIFY(watchReady());
    MqttPeer device(m_mosquitto->port(), QStringLiteral("device"));
    QVERIFY(device.connect());
    QVERIFY(device.publish(Base + QStringLiteral("/presence/a-1"), presence(QStringLiteral("a-1"), "Касса 1"), true));
    QTRY_VERIFY_WITH_TIMEOUT(listed(QStringLiteral("a-1")), TestWait::Timeout);
    CheckedSpy codes(m_broker.get(), &PointBroker::remoteCodeReady);
    CheckedSpy statuses(m_broker.get(), &PointBroker::statusChanged);
    CheckedSpy devices(m_broker.get(), &PointBroker::devicesChanged);

    QVERIFY(device.publish(m_broker->replyTopic(), reply));
    // The broker keeps one publisher's order: once this presence is listed, the lie was read.
    QVERIFY(device.publish(Base + QStringLiteral("/presence/a-2"), presence(QStringLiteral("a-2"), "Касса 2"), true));
    QTRY_VERIFY_WITH_TIMEOUT(listed(QStringLiteral("a-2")), TestWait::Timeout);
    QCOMPARE(codes.count(), 0);
    QCOMPARE(statuses.count(), 0);
    QCOMPARE(devices.count(), 1); // the marker's
    QVERIFY(m_broker->ready());
}

void TestHostileBroker::sessionCodeCannotSteerTheDownload_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("terminalName");
    QTest::addColumn<QString>("expectedPrefix");

    QTest::newRow("parent folders") << "../../../evil"
                                    << "point.db"
                                    << ".._.._.._evil";
    QTest::newRow("backslashes and a drive") << "..\\..\\C:\\Windows\\x"
                                             << "data/point.db"
                                             << ".._.._C__Windows_x";
    QTest::newRow("absolute path") << "/etc/cron.d/x"
                                   << "..\\..\\point.db"
                                   << "_etc_cron.d_x";
    QTest::newRow("control characters") << "a\nb\tc\x01"
                                        << "../.."
                                        << "a_b_c_";
}

void TestHostileBroker::sessionCodeCannotSteerTheDownload()
{
    QFETCH(QString, code);
    QFETCH(QString, terminalName);
    QFETCH(QString, expectedPrefix);

    // The device answers "remote-start" with the code it likes.
    MqttPeer device(m_mosquitto->port(), QStringLiteral("device"));
    QVERIFY(device.connect());
    QVERIFY(device.subscribe(Base));
    QVERIFY(watchReady());
    QVERIFY(device.publish(Base + QStringLiteral("/presence/a-1"), presence(QStringLiteral("a-1"), "Касса"), true));
    QTRY_VERIFY_WITH_TIMEOUT(listed(QStringLiteral("a-1")), TestWait::Timeout);
    CheckedSpy codes(m_broker.get(), &PointBroker::remoteCodeReady);
    m_broker->requestRemote(QStringLiteral("a-1"));
    QVERIFY(device.waitMessage());
    const QJsonObject command
        = QJsonDocument::fromJson(device.received.first().second).object().value("action").toObject();
    const QJsonObject reply { { "id", command.value("id") }, { "ok", true }, { "code", code } };
    QVERIFY(device.publish(command.value("reply_to").toString(), QJsonDocument(reply).toJson()));
    QVERIFY(codes.wait(TestWait::Timeout));
    const QString received = codes.first().first().toString();
    QCOMPARE(received, code);

    // The code goes on as the session's code, and begins the names of downloaded files.
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("a/b/chosen"));
    QVERIFY(QDir().mkpath(folder));
    TerminalPeer terminal;
    RemoteDb remoteDb(m_settings.get());
    remoteDb.open(terminal.url(), received);
    QVERIFY(QTest::qWaitFor([&] { return remoteDb.ready(); }, TestWait::Timeout));
    CheckedSpy finished(remoteDb.downloader(), &DbDownloader::finished);
    remoteDb.download(QUrl::fromLocalFile(folder));
    // One file of one chunk, under the name the terminal likes.
    const QByteArray content = "snapshot bytes";
    const QJsonObject file { { "name", terminalName }, { "size", qint64(content.size()) }, { "chunks", 1 },
        { "sha256", QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()) },
        { "transferId", 3 } };
    terminal.reply(terminal.take("db.snapshot"), { { "ok", true }, { "files", QJsonArray { file } } });
    terminal.sendBinary(QByteArray("DBC0\0\0\0\3\0\0\0\0", 12) + qCompress(content));
    QVERIFY(finished.wait(TestWait::Timeout));
    QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));

    QStringList everything;
    QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        everything << QDir(root.path()).relativeFilePath(it.next());
    QCOMPARE(everything.size(), 1);
    const QString saved = everything.first();
    QVERIFY2(saved.startsWith(QStringLiteral("a/b/chosen/") + expectedPrefix + u'-'), qPrintable(saved));
    QVERIFY2(!saved.mid(11).contains(u'/'), qPrintable(saved));
}

QTEST_MAIN(TestHostileBroker)
#include "tst_hostilebroker.moc"
