// The point broker against a broker and devices that flood and lie: ten thousand retained
// presences, payloads of megabytes, replies to requests never made, and a session code
// meant to steer a downloaded file out of its folder. A real mosquitto on loopback carries
// it all; the flooding publisher writes its packets by hand, free of any client's limits.
#include "datachannel.h"
#include "manualpointclock.h"
#include "memorysecretstore.h"
#include "mosquittobroker.h"
#include "mqttpeer.h"
#include "pointbroker.h"
#include "receiversettings.h"
#include "remotedb.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

namespace {

constexpr int WaitMs = MqttPeer::WaitMs;
const QString Base = QStringLiteral("shop/point/7");

QByteArray presence(const QString &node, const QString &name)
{
    return QStringLiteral(R"({"uuid":"%1","name":"%2","type":"pos","version_code":"1","is_master":false})")
        .arg(node, name)
        .toUtf8();
}

// The address sanitizer keeps freed memory aside, so resident memory says nothing under it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool MemoryMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool MemoryMeasurable = false;
#else
constexpr bool MemoryMeasurable = true;
#endif
#else
constexpr bool MemoryMeasurable = true;
#endif

qint64 peakRssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

/// Publishes every (topic, payload) at QoS 0 over one connection written by hand, retained
/// when asked, then says goodbye. The broker handles a connection's packets in order, so
/// all are stored once the goodbye has been read.
bool publishRaw(quint16 port, const QList<QPair<QString, QByteArray>> &messages, bool retain)
{
    auto packet = [](char type, const QByteArray &body) {
        QByteArray bytes(1, type);
        qsizetype length = body.size();
        do {
            char digit = char(length % 128);
            length /= 128;
            if (length > 0)
                digit = char(digit | 0x80);
            bytes += digit;
        } while (length > 0);
        return bytes + body;
    };
    auto string = [](const QByteArray &text) {
        return QByteArray(1, char(text.size() >> 8)) + char(text.size() & 0xff) + text;
    };
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(WaitMs))
        return false;
    socket.write(packet(0x10, string("MQTT") + QByteArray("\x04\x02\x00\x3c", 4) + string("flood-peer")));
    QByteArray connack;
    while (connack.size() < 4 && socket.waitForReadyRead(WaitMs))
        connack += socket.readAll();
    if (connack != QByteArray("\x20\x02\x00\x00", 4))
        return false;
    for (const auto &[topic, payload] : messages) {
        socket.write(packet(retain ? 0x31 : 0x30, string(topic.toUtf8()) + payload));
        while (socket.bytesToWrite() > (1 << 20) && socket.waitForBytesWritten(WaitMs)) { }
    }
    socket.write(QByteArray("\xe0\x00", 2));
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(WaitMs)) { }
    return socket.waitForDisconnected(WaitMs) || socket.state() == QAbstractSocket::UnconnectedState;
}

/// The terminal's end of the data channel, as far as one snapshot of one small file needs.
class SnapshotTerminal : public QObject
{
public:
    explicit SnapshotTerminal(const QString &fileName, const QByteArray &content)
        : m_server(QStringLiteral("terminal"), QWebSocketServer::NonSecureMode)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QWebSocketServer::newConnection, this, [this, fileName, content] {
            m_socket.reset(m_server.nextPendingConnection());
            connect(
                m_socket.get(), &QWebSocket::textMessageReceived, this, [this, fileName, content](const QString &t) {
                    const QJsonObject request = QJsonDocument::fromJson(t.toUtf8()).object();
                    if (request.value("op").toString() != "db.snapshot")
                        return;
                    const QJsonObject file { { "name", fileName }, { "size", qint64(content.size()) }, { "chunks", 1 },
                        { "sha256",
                            QString::fromLatin1(
                                QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()) },
                        { "transferId", 3 } };
                    const QJsonObject reply { { "id", request.value("id") }, { "ok", true },
                        { "files", QJsonArray { file } } };
                    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
                    m_socket->sendBinaryMessage(QByteArray("DBC0\0\0\0\3\0\0\0\0", 12) + qCompress(content));
                });
            m_socket->sendTextMessage(QStringLiteral(R"({"event":"sender_connected"})"));
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/receiver").arg(m_server.serverPort())); }

private:
    QWebSocketServer m_server;
    std::unique_ptr<QWebSocket> m_socket;
};

} // namespace

class TestHostileBroker : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tenThousandRetainedPresences();
    void megabytePayloads();
    void repliesToRequestsNeverMade_data();
    void repliesToRequestsNeverMade();
    void sessionCodeCannotSteerTheDownload_data();
    void sessionCodeCannotSteerTheDownload();

private:
    bool watchReady()
    {
        m_broker->watch(QStringLiteral("shop"), 7);
        return QTest::qWaitFor([&] { return m_broker->ready(); }, WaitMs);
    }
    bool listed(const QString &node) const
    {
        for (const QVariant &device : m_broker->devices()) {
            if (device.toMap().value(QStringLiteral("node")).toString() == node)
                return true;
        }
        return false;
    }

    QTemporaryDir m_dir;
    QHash<QString, QString> m_secrets;
    int m_iniCount = 0;
    std::unique_ptr<MosquittoBroker> m_mosquitto;
    std::unique_ptr<ReceiverSettings> m_settings;
    std::unique_ptr<ManualPointClock> m_clock;
    std::unique_ptr<PointBroker> m_broker;
};

void TestHostileBroker::init()
{
    m_mosquitto = std::make_unique<MosquittoBroker>();
    QVERIFY(m_mosquitto->start());
    m_settings = std::make_unique<ReceiverSettings>(
        m_dir.filePath(QStringLiteral("r%1.ini").arg(++m_iniCount)), std::make_unique<MemorySecretStore>(&m_secrets));
    m_settings->setMqttHost(QStringLiteral("127.0.0.1"));
    m_settings->setMqttPort(m_mosquitto->port());
    m_clock = std::make_unique<ManualPointClock>();
    m_broker = std::make_unique<PointBroker>(m_settings.get(), *m_clock);
}

void TestHostileBroker::cleanup()
{
    if (QTest::currentTestFailed() && m_mosquitto)
        qInfo().noquote() << m_mosquitto->log().right(3000);
    m_broker.reset();
    m_clock.reset();
    m_settings.reset();
    m_mosquitto.reset();
}

void TestHostileBroker::tenThousandRetainedPresences()
{
    QList<QPair<QString, QByteArray>> flood;
    for (int i = 0; i < 10000; ++i) {
        const QString node = QStringLiteral("n%1").arg(i, 5, 10, QLatin1Char('0'));
        flood.append({ Base + QStringLiteral("/presence/") + node, presence(node, node) });
    }
    QVERIFY(publishRaw(m_mosquitto->port(), flood, true));

    // A plain subscriber sees the broker hand out all of them.
    MqttPeer counter(m_mosquitto->port(), QStringLiteral("counter"));
    QVERIFY(counter.connect());
    QVERIFY(counter.subscribe(Base + QStringLiteral("/presence/+")));
    QVERIFY(QTest::qWaitFor([&] { return counter.received.size() == 10000; }, 4 * WaitMs));

    QVERIFY(watchReady());
    QTRY_COMPARE_WITH_TIMEOUT(m_broker->devices().size(), PointBroker::MaxDevices, 4 * WaitMs);
    // A device that leaves makes room for one that comes, and the list stays at the bound.
    MqttPeer device(m_mosquitto->port(), QStringLiteral("device"));
    QVERIFY(device.connect());
    const QString first = m_broker->devices().first().toMap().value(QStringLiteral("node")).toString();
    QVERIFY(device.publish(Base + QStringLiteral("/presence/") + first, QByteArray(), true));
    QVERIFY(device.publish(Base + QStringLiteral("/presence/late"), presence(QStringLiteral("late"), "Late"), true));
    QTRY_VERIFY_WITH_TIMEOUT(listed(QStringLiteral("late")), WaitMs);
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
        QVERIFY(publishRaw(m_mosquitto->port(), { { Base + QStringLiteral("/presence/") + node, payload } }, true));
    }
    // What the publishing cost this process is behind us; from here on the receiver alone counts.
    const qint64 peakBefore = peakRssKiB();
    QVERIFY(watchReady());
    // Sent after the retained flood: once it is listed, the big ones have been read.
    QVERIFY(publishRaw(m_mosquitto->port(),
        { { Base + QStringLiteral("/presence/small"), presence(QStringLiteral("small"), "Small") } }, false));
    QTRY_VERIFY_WITH_TIMEOUT(listed(QStringLiteral("small")), 4 * WaitMs);
    QCOMPARE(m_broker->devices().size(), 1);
    QCOMPARE(m_broker->status(), QString());
    if (MemoryMeasurable && peakBefore > 0) {
        // The payloads pass the library one at a time and are not kept: 100 MB arrived.
        QVERIFY2(peakRssKiB() - peakBefore < 48 * 1024,
            qPrintable(QStringLiteral("%1 KiB more").arg(peakRssKiB() - peakBefore)));
    }

    // A reply of 10 MB to this receiver is dropped the same way and the connection stays.
    QByteArray reply = R"({"id":"x","ok":true,"code":"1"})";
    reply.insert(1, QByteArray(10 * 1024 * 1024, ' '));
    QSignalSpy statuses(m_broker.get(), &PointBroker::statusChanged);
    QVERIFY(publishRaw(m_mosquitto->port(), { { m_broker->replyTopic(), reply } }, false));
    QVERIFY(publishRaw(m_mosquitto->port(), { { Base + QStringLiteral("/presence/small"), QByteArray() } }, false));
    QTRY_VERIFY_WITH_TIMEOUT(!listed(QStringLiteral("small")), 4 * WaitMs);
    QVERIFY(m_broker->ready());
    QCOMPARE(statuses.count(), 0);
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
    QTRY_VERIFY_WITH_TIMEOUT(listed(QStringLiteral("a-1")), WaitMs);
    QSignalSpy codes(m_broker.get(), &PointBroker::remoteCodeReady);
    QSignalSpy statuses(m_broker.get(), &PointBroker::statusChanged);
    QSignalSpy devices(m_broker.get(), &PointBroker::devicesChanged);

    QVERIFY(device.publish(m_broker->replyTopic(), reply));
    // The broker keeps one publisher's order: once this presence is listed, the lie was read.
    QVERIFY(device.publish(Base + QStringLiteral("/presence/a-2"), presence(QStringLiteral("a-2"), "Касса 2"), true));
    QTRY_VERIFY_WITH_TIMEOUT(listed(QStringLiteral("a-2")), WaitMs);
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
    QTRY_VERIFY_WITH_TIMEOUT(listed(QStringLiteral("a-1")), WaitMs);
    QSignalSpy codes(m_broker.get(), &PointBroker::remoteCodeReady);
    m_broker->requestRemote(QStringLiteral("a-1"));
    QVERIFY(device.waitMessage());
    const QJsonObject command
        = QJsonDocument::fromJson(device.received.first().second).object().value("action").toObject();
    const QJsonObject reply { { "id", command.value("id") }, { "ok", true }, { "code", code } };
    QVERIFY(device.publish(command.value("reply_to").toString(), QJsonDocument(reply).toJson()));
    QVERIFY(codes.wait(WaitMs));
    const QString received = codes.first().first().toString();
    QCOMPARE(received, code);

    // The code goes on as the session's code, and begins the names of downloaded files.
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("a/b/chosen"));
    QVERIFY(QDir().mkpath(folder));
    SnapshotTerminal terminal(terminalName, "snapshot bytes");
    RemoteDb remoteDb(m_settings.get());
    remoteDb.open(terminal.url(), received);
    QVERIFY(QTest::qWaitFor([&] { return remoteDb.ready(); }, WaitMs));
    QSignalSpy finished(remoteDb.downloader(), &DbDownloader::finished);
    remoteDb.download(QUrl::fromLocalFile(folder));
    QVERIFY(finished.wait(WaitMs));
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
