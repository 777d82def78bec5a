// The data channel and the snapshot download against a terminal that lies and floods: a
// WebSocket peer written here byte by byte on a plain TCP server, so it can announce
// frames of any size, send more than it announced and name requests that never existed.
#include "checkedspy.h"
#include "datachannel.h"
#include "dbdownloader.h"
#include "manualmonotonicclock.h"
#include "processmemory.h"
#include "rawwebsocketpeer.h"
#include "receiversettings.h"
#include "secretstore.h"
#include "terminalrequests.h"
#include "testwait.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>

namespace {

// Uncompressed size of a full chunk. A file of Chunk + 1000 bytes is announced as two chunks:
// index 0 carries the first 262144 bytes and index 1 the last 1000.
constexpr int Chunk = 262144;
// Serves both as the error of a failed request and as the channel status while the socket is up
// but the terminal has left. When the socket itself is lost, the status becomes Retrying, yet the
// pending requests still fail with this text.
const QString NotAttached = QStringLiteral("Терминал не подключён к каналу данных");
const QString Retrying = QStringLiteral("Связь с каналом данных потеряна, переподключение…");

QByteArray frameHeader(quint8 opcode, bool fin, quint64 length)
{
    return RawWebSocketPeer::frameHeader(opcode, fin, length);
}

// Builds the payload of one binary message: four marker bytes, the transfer id and the chunk index
// as big-endian 32-bit numbers, then the content. For transfer 5 and index 1 the bytes after the
// marker are 00 00 00 05 00 00 00 01. The resize to 12 has to come before the two writes, because
// they go straight into the buffer at offsets 4 and 8.
QByteArray chunkFrame(quint32 transferId, quint32 index, const QByteArray &content)
{
    QByteArray frame("DBC0");
    frame.resize(12);
    qToBigEndian<quint32>(transferId, frame.data() + 4);
    qToBigEndian<quint32>(index, frame.data() + 8);
    return frame + content;
}

/// The terminal's end of the data socket, speaking the WebSocket protocol by hand.
class RawTerminal : public TerminalRequests
{
public:
    // The greeting goes out after a handshake without the test asking for it, so a reconnected
    // channel can become ready again too. Only text frames (opcode 0x1) are recorded; one that
    // does not parse to a JSON object is stored as an empty object, so it matches no operation
    // name.
    RawTerminal()
    {
        m_peer.onHandshake = [this] { sendText(QByteArrayLiteral(R"({"event":"sender_connected"})")); };
        m_peer.onMessage = [this](quint8 opcode, const QByteArray &payload) {
            if (opcode == 0x1)
                messages.append(QJsonDocument::fromJson(payload).object());
        };
    }

    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/receiver").arg(m_peer.port())); }
    int connections() const { return m_peer.connections(); }
    bool connected() const { return m_peer.connected(); }

    void write(const QByteArray &bytes) { m_peer.write(bytes); }
    void sendText(const QByteArray &text) { m_peer.sendText(text); }
    void sendText(const QJsonObject &object) override
    {
        sendText(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    void sendBinary(const QByteArray &bytes) { m_peer.sendBinary(bytes); }

    /// Writes a frame header announcing length bytes, then its payload in 1 MiB pieces
    /// for as long as the receiver keeps the connection. Returns the payload bytes
    /// written before it went; the peer itself never holds more than a few pieces.
    qint64 stream(const QByteArray &header, qint64 length) { return m_peer.stream(header, length); }

    // Lists the acknowledged chunks as "transferId:index" in order of arrival. Nothing is sorted
    // or merged, so a comparison with the list also catches a wrong order, a duplicate and an ack
    // for a foreign transfer.
    QStringList acks() const
    {
        QStringList result;
        for (const QJsonObject &m : messages) {
            if (m.value("op").toString() == "db.ack")
                result.append(QStringLiteral("%1:%2").arg(m.value("transferId").toInt()).arg(m.value("index").toInt()));
        }
        return result;
    }

private:
    RawWebSocketPeer m_peer;
};

} // namespace

class TestHostileTerminal : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void oversizedRepliesEndTheConnection_data();
    void oversizedRepliesEndTheConnection();
    void framesThatAnswerNoRequest_data();
    void framesThatAnswerNoRequest();
    void lateReplyAfterTheTerminalLeft();
    void chunkFloodForUnknownTransfers();
    void announcementLargerThanTheDisk();
    void announcementOfManyFiles();
    void cancelledFromItsOwnProgress();

private:
    bool ready()
    {
        return QTest::qWaitFor([this] { return m_channel->isReady(); }, TestWait::Timeout);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ReceiverSettings> m_settings;
    std::unique_ptr<RawTerminal> m_peer;
    std::unique_ptr<ManualMonotonicClock> m_clock;
    std::unique_ptr<DataChannel> m_channel;
    std::unique_ptr<DbDownloader> m_downloader;
};

// Runs before each test and each data row, so every row starts with a fresh terminal that has seen
// a single connection. Channel and downloader are given the same manual clock before the channel
// opens, which leaves the passage of time to the test. The closing wait guarantees that a test can
// send its first request at once.
void TestHostileTerminal::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_settings = std::make_unique<ReceiverSettings>(m_dir->filePath("settings/r.ini"), nullptr);
    m_peer = std::make_unique<RawTerminal>();
    m_clock = std::make_unique<ManualMonotonicClock>();
    m_channel = std::make_unique<DataChannel>(m_settings.get());
    m_channel->setClock(m_clock.get());
    m_downloader = std::make_unique<DbDownloader>(m_channel.get());
    m_downloader->setClock(m_clock.get());
    m_channel->open(m_peer->url());
    QVERIFY(ready());
}

// Tears down in the exact reverse of init(). The channel was given plain pointers to the settings
// and the clock, and the downloader one to the channel, so each user goes before what it points
// to. The temporary directory goes last, after the objects that keep files in it.
void TestHostileTerminal::cleanup()
{
    m_downloader.reset();
    m_channel.reset();
    m_clock.reset();
    m_peer.reset();
    m_settings.reset();
    m_dir.reset();
}

void TestHostileTerminal::oversizedRepliesEndTheConnection_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<qint64>("length");

    const qint64 gigabyte = qint64(1) << 30;
    QTest::newRow("text frame of 1 GB") << frameHeader(0x1, true, quint64(gigabyte)) << gigabyte;
    QTest::newRow("binary frame of 1 GB") << frameHeader(0x2, true, quint64(gigabyte)) << gigabyte;
    // Each frame is small; the message they make is not.
    const qint64 bound = DataChannel::MaxIncomingMessageSize;
    QByteArray fragments = frameHeader(0x1, false, 1 << 20) + QByteArray(1 << 20, ' ');
    // No frame here has the final bit set, so the message never completes and only a running total
    // over its frames can reveal its size. The loop starts from the 1 MiB already added and still
    // runs when sent equals the bound, so the total ends above it: a bound of 4 MiB, for example,
    // would give five frames and 5 MiB.
    for (qint64 sent = 1 << 20; sent <= bound; sent += 1 << 20)
        fragments += frameHeader(0x0, false, 1 << 20) + QByteArray(1 << 20, ' ');
    QTest::newRow("message over the bound in 1 MiB frames") << fragments << qint64(0);
}

void TestHostileTerminal::oversizedRepliesEndTheConnection()
{
    QFETCH(QByteArray, header);
    QFETCH(qint64, length);

    QList<QJsonObject> replies;
    m_channel->request(
        "db.tables", {}, [&](const QJsonObject &reply) { replies.append(reply); }, 10000);
    // The request has to be with the terminal before the flood starts, so that the lost connection
    // has something pending to fail.
    QVERIFY(!m_peer->take("db.tables").isEmpty());

    const qint64 peakBefore = ProcessMemory::peakRssKiB();
    // In the two 1 GiB rows the connection must go before 256 MiB are written. The fragment row
    // carries its whole payload inside header and passes a length of 0, so no such share can be
    // computed for it and the check lets it through.
    const qint64 written = m_peer->stream(header, length);
    // The receiver stopped reading long before the announced size arrived.
    QVERIFY2(written < length / 4 || length == 0, qPrintable(QString::number(written)));
    QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 1, TestWait::Timeout);
    QCOMPARE(replies.first(), (QJsonObject { { "ok", false }, { "error", NotAttached } }));
    QCOMPARE(m_channel->status(), Retrying);
    // A gigabyte announced, a few megabytes taken.
    if (ProcessMemory::Measurable && peakBefore > 0 && length > 0)
        QVERIFY2(ProcessMemory::peakRssKiB() - peakBefore < 3 * DataChannel::MaxIncomingMessageSize / 1024 + 65536,
            qPrintable(QStringLiteral("%1 KiB more").arg(ProcessMemory::peakRssKiB() - peakBefore)));

    // A lying peer costs a connection, not the channel: it comes back and works.
    m_clock->advance(2000);
    // The first connection was made in init(); the second is the reconnect, which became due when
    // the manual clock moved and not through a real wait.
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->connections(), 2, TestWait::Timeout);
    QVERIFY(ready());
    m_channel->request(
        "db.tables", {}, [&](const QJsonObject &reply) { replies.append(reply); }, 10000);
    m_peer->reply(m_peer->take("db.tables"), { { "ok", true }, { "tables", QJsonArray {} } });
    QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 2, TestWait::Timeout);
    QCOMPARE(replies.last().value("ok"), QJsonValue(true));
}

// Each row is a near miss of the reply the pending request expects. With a pending id of 7,
// "%1000" becomes 7000, "-%1" becomes -7 and "%1.5" becomes 7.5. "%2" becomes 4294967296 + 7 =
// 4294967303, which would turn into 7 if it were cut to 32 bits. The rows with an event hide a
// real event name inside an array or object, where it must not count as a disconnect.
void TestHostileTerminal::framesThatAnswerNoRequest_data()
{
    QTest::addColumn<QByteArray>("frame"); // %1 stands for the pending request's id

    QTest::newRow("id never sent") << QByteArray(R"({"id":%1000,"ok":true})");
    QTest::newRow("id beyond 32 bits, same low bits") << QByteArray(R"({"id":%2,"ok":true})");
    QTest::newRow("negative id") << QByteArray(R"({"id":-%1,"ok":true})");
    QTest::newRow("fractional id") << QByteArray(R"({"id":%1.5,"ok":true})");
    QTest::newRow("id as text") << QByteArray(R"({"id":"%1","ok":true})");
    QTest::newRow("id as array") << QByteArray(R"({"id":[%1],"ok":true})");
    QTest::newRow("huge id") << QByteArray(R"({"id":1e300,"ok":true})");
    QTest::newRow("event as array") << QByteArray(R"({"event":["sender_disconnected"]})");
    QTest::newRow("event as object") << QByteArray(R"({"event":{"sender_disconnected":true}})");
    QTest::newRow("not an object") << QByteArray(R"([{"id":%1,"ok":true}])");
    QTest::newRow("not JSON") << QByteArray(R"({"id":%1,"ok":tru)");
}

void TestHostileTerminal::framesThatAnswerNoRequest()
{
    QFETCH(QByteArray, frame);

    QList<QJsonObject> replies;
    m_channel->request(
        "db.tables", {}, [&](const QJsonObject &reply) { replies.append(reply); }, 10000);
    const QJsonObject request = m_peer->take("db.tables");
    const qint64 id = request.value("id").toInteger();
    QVERIFY(id > 0);
    // Created once the channel is ready, so any count above zero means the lie made readiness
    // change, even if it changed back before the check.
    CheckedSpy ready(m_channel.get(), &DataChannel::readyChanged);

    const QByteArray lie = QByteArray(frame)
                               .replace("%1", QByteArray::number(id))
                               .replace("%2", QByteArray::number((qint64(1) << 32) + id));
    m_peer->sendText(lie);
    // A transfer error naming no transfer, sent after it, is the marker that the lie was read.
    CheckedSpy events(m_channel.get(), &DataChannel::eventReceived);
    m_peer->sendText(R"({"event":"transfer_error","transferId":"1","error":"x"})");
    // Both frames travel over one TCP connection and arrive in the order sent. Once the marker's
    // event is seen, a missing reply means the lie was ignored, not that it is still on its way.
    QVERIFY(events.wait(TestWait::Timeout));
    QVERIFY2(replies.isEmpty(), lie.constData());
    QCOMPARE(ready.count(), 0);
    QVERIFY(m_channel->isReady());

    // The genuine reply to the same request must still get through, which shows that the lie
    // neither answered nor dropped it.
    m_peer->reply(request, { { "ok", true }, { "tables", QJsonArray {} } });
    QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 1, TestWait::Timeout);
    QCOMPARE(replies.first().value("ok"), QJsonValue(true));
}

// Here the terminal leaves but the WebSocket stays open, so a frame can still arrive for a request
// that has already failed. The callback must have run once, with the error, and the late success
// must neither run it again nor make the channel look ready.
void TestHostileTerminal::lateReplyAfterTheTerminalLeft()
{
    QList<QJsonObject> replies;
    m_channel->request(
        "db.tables", {}, [&](const QJsonObject &reply) { replies.append(reply); }, 10000);
    const QJsonObject request = m_peer->take("db.tables");
    QVERIFY(request.value("id").toInteger() > 0);
    m_peer->sendText(QByteArrayLiteral(R"({"event":"sender_disconnected"})"));
    QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 1, TestWait::Timeout);
    QCOMPARE(replies.first().value("error"), QJsonValue(NotAttached));
    QTRY_COMPARE_WITH_TIMEOUT(m_channel->status(), NotAttached, TestWait::Timeout);

    // The answer of the failed request still comes: it names nothing any more, and the
    // terminal it came from is gone.
    CheckedSpy status(m_channel.get(), &DataChannel::statusChanged);
    m_peer->reply(request, { { "ok", true }, { "tables", QJsonArray {} } });
    CheckedSpy events(m_channel.get(), &DataChannel::eventReceived);
    m_peer->sendText(R"({"event":"transfer_error","transferId":"1","error":"x"})");
    QVERIFY(events.wait(TestWait::Timeout));
    QCOMPARE(replies.size(), 1);
    QCOMPARE(m_channel->status(), NotAttached);
    QCOMPARE(status.count(), 0);
    QVERIFY(!m_channel->isReady());
}

void TestHostileTerminal::chunkFloodForUnknownTransfers()
{
    CheckedSpy finished(m_downloader.get(), &DbDownloader::finished);
    QByteArray data(Chunk + 1000, Qt::Uninitialized);
    // The pattern repeats every 251 bytes, which does not divide the chunk size: byte 0 is 0,
    // while byte 262144 is 262144 * 7 % 251 = 198. Chunks written at each other's place would
    // therefore change the content and the digest.
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 % 251);
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());

    m_downloader->start(m_dir->path(), "1234");
    m_peer->reply(m_peer->take("db.snapshot"),
        { { "ok", true },
            { "files",
                QJsonArray { QJsonObject { { "name", "point.db" }, { "size", qint64(data.size()) }, { "chunks", 2 },
                    { "sha256", digest }, { "transferId", 5 } } } } });
    // The file on disk shows that the announcement was accepted, so the flood below meets a
    // running download and not an idle one.
    QTRY_COMPARE_WITH_TIMEOUT(QDir(m_dir->path()).entryList(QDir::Files).size(), 1, TestWait::Timeout);

    // Valid chunks, each for a transfer nobody announced or beyond the announced count.
    const QByteArray content = qCompress(QByteArray(Chunk, 'z'));
    // The ids run from 6 to 10005, except that i == 5 gives 4 in place of 11. Id 5, the real
    // transfer, is never used, but both of its neighbours are.
    for (quint32 i = 0; i < 10000; ++i)
        m_peer->sendBinary(chunkFrame(i == 5 ? 4 : 6 + i, i % 3, content));
    // Two chunks were announced, so 0 and 1 are the valid indexes and 2 is the first one past the
    // end.
    for (quint32 index = 2; index < 50; ++index)
        m_peer->sendBinary(chunkFrame(5, index, content));
    // The real chunks come last and in reverse order. The file is right only if each is placed by
    // its index: the 1000 bytes of chunk 1 belong at offset 262144, before chunk 0 has arrived.
    m_peer->sendBinary(chunkFrame(5, 1, qCompress(data.mid(Chunk))));
    m_peer->sendBinary(chunkFrame(5, 0, qCompress(data.left(Chunk))));

    QVERIFY(finished.wait(TestWait::Timeout));
    QCOMPARE(finished.first().at(0).toBool(), true);
    // Exactly two acks, in the order the real chunks were sent: none of the flooding frames may be
    // acknowledged.
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->acks(), (QStringList { "5:1", "5:0" }), TestWait::Timeout);
    const QStringList files = QDir(m_dir->path()).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    QFile saved(m_dir->filePath(files.first()));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), data);
}

void TestHostileTerminal::announcementLargerThanTheDisk()
{
    // 100 GiB is 107374182400 bytes, or exactly 409600 chunks. Size and chunk count agree, so the
    // refusal has to come from the lack of room and not from a mismatch between them.
    const qint64 hundredGigabytes = qint64(100) << 30;
    const QStorageInfo storage(m_dir->path());
    if (!storage.isValid() || storage.bytesAvailable() >= hundredGigabytes)
        QSKIP("this disk could hold the announced file");

    CheckedSpy finished(m_downloader.get(), &DbDownloader::finished);
    m_downloader->start(m_dir->path(), "1234");
    m_peer->reply(m_peer->take("db.snapshot"),
        { { "ok", true },
            { "files",
                QJsonArray { QJsonObject { { "name", "point.db" }, { "size", hundredGigabytes },
                    { "chunks", hundredGigabytes / Chunk }, { "sha256", QString(64, u'0') },
                    { "transferId", 1 } } } } });
    QVERIFY(finished.wait(TestWait::Timeout));
    QCOMPARE(finished.first().at(0).toBool(), false);
    // The saved name starts with the "1234" given to start() and ends with the announced name.
    // What stands between them is not fixed here, so the message is matched by its beginning and
    // its end.
    const QString path = QDir::toNativeSeparators(m_dir->path() + "/1234-");
    const QString text = finished.first().at(1).toString();
    QVERIFY2(
        text.startsWith("Не удалось создать файл " + path) && text.endsWith("-point.db: на диске недостаточно места"),
        qPrintable(text));
    QVERIFY(QDir(m_dir->path()).entryList(QDir::Files).isEmpty());

    // A chunk sent anyway, at the far end of the announced file, lands nowhere.
    m_peer->sendBinary(chunkFrame(1, quint32(hundredGigabytes / Chunk - 1), qCompress(QByteArray(Chunk, 'z'))));
    m_peer->sendText(R"({"event":"transfer_error","transferId":1,"error":"x"})");
    CheckedSpy events(m_channel.get(), &DataChannel::eventReceived);
    QVERIFY(events.wait(TestWait::Timeout));
    QVERIFY(QDir(m_dir->path()).entryList(QDir::Files).isEmpty());
    QVERIFY(m_peer->acks().isEmpty());
}

void TestHostileTerminal::announcementOfManyFiles()
{
    // Ten thousand empty files, each with the right digest of nothing.
    const QString empty = QString::fromLatin1(QCryptographicHash::hash({}, QCryptographicHash::Sha256).toHex());
    QJsonArray files;
    for (int i = 0; i < 10000; ++i) {
        files.append(QJsonObject { { "name", QStringLiteral("f%1.db").arg(i) }, { "size", 0 }, { "chunks", 0 },
            { "sha256", empty }, { "transferId", i + 1 } });
    }
    // The names f0.db to f15.db pass and f16.db, the seventeenth, is refused, so one snapshot may
    // hold at most 16 files. The whole download then fails, and none of the files before the
    // refused one may stay on disk.
    CheckedSpy finished(m_downloader.get(), &DbDownloader::finished);
    m_downloader->start(m_dir->path(), "1234");
    m_peer->reply(m_peer->take("db.snapshot"), { { "ok", true }, { "files", files } });
    QVERIFY(finished.wait(TestWait::Timeout));
    QCOMPARE(finished.first().at(0).toBool(), false);
    const QString text = finished.first().at(1).toString();
    QVERIFY2(text.startsWith("Не удалось создать файл ") && text.endsWith("-f16.db: снимок из слишком многих файлов"),
        qPrintable(text));
    QVERIFY(QDir(m_dir->path()).entryList(QDir::Files).isEmpty());
}

void TestHostileTerminal::cancelledFromItsOwnProgress()
{
    // The last chunk's progress is where the file would be verified: the listener cancels
    // first, and the download must end there, once, with nothing left behind.
    CheckedSpy finished(m_downloader.get(), &DbDownloader::finished);
    connect(m_downloader.get(), &DbDownloader::progressChanged, this, [this] {
        // The guard ignores a change that reports zero progress. With a single chunk, the first
        // value above zero belongs to the last chunk, so cancel() is called from inside the
        // downloader's own signal while that chunk is still being handled.
        if (m_downloader->progress() > 0)
            m_downloader->cancel();
    });
    const QByteArray data(1000, 'q');
    m_downloader->start(m_dir->path(), "1234");
    m_peer->reply(m_peer->take("db.snapshot"),
        { { "ok", true },
            { "files",
                QJsonArray { QJsonObject { { "name", "point.db" }, { "size", qint64(data.size()) }, { "chunks", 1 },
                    { "sha256",
                        QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()) },
                    { "transferId", 2 } } } } });
    QTRY_COMPARE_WITH_TIMEOUT(QDir(m_dir->path()).entryList(QDir::Files).size(), 1, TestWait::Timeout);
    m_peer->sendBinary(chunkFrame(2, 0, qCompress(data)));
    QVERIFY(finished.wait(TestWait::Timeout));
    QCOMPARE(finished.size(), 1);
    // The result must be the cancellation text and not a success: the chunk was complete and its
    // digest right, so a download that carried on after the listener returned would have reported
    // true.
    QCOMPARE(finished.first(), (QVariantList { false, QStringLiteral("Загрузка отменена") }));
    QVERIFY(QDir(m_dir->path()).entryList(QDir::Files).isEmpty());
}

QTEST_MAIN(TestHostileTerminal)
#include "tst_hostileterminal.moc"
