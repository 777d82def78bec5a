// The session client against a session server that lies about message sizes: its video and
// events channels are written here byte by byte, so they can announce messages of any size.
#include "framecompositor.h"
#include "rawwebsocketpeer.h"
#include "receiverfixture.h"
#include "remoteimageprovider.h"
#include "scriptedhttpserver.h"
#include "testframes.h"
#include "testwait.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString Waiting = QStringLiteral("Подключено, ожидание видео");
const QString Lost = QStringLiteral("Связь потеряна, переподключение…");

enum class Channel
{
    Video,
    Events
};

/// A frame message of exactly size bytes whose first rectangle is a real green square
/// and whose second rectangle is filler; returns the bytes before the filler, which is
/// fill bytes long.
QByteArray bigFrameHead(qint64 size, qint64 *fill)
{
    const QByteArray jpeg = solidJpeg(QSize(32, 32), Qt::green);
    QByteArray head = frameMessage(1, QSize(320, 200), 32, { TestRect { QPoint(0, 0), jpeg } });
    qToBigEndian<quint16>(2, head.data() + 18); // rectCount
    *fill = size - head.size() - 8;
    head += buildRectRecord(0, 0, QByteArray()).left(4);
    QByteArray length(4, '\0');
    qToBigEndian<quint32>(quint32(*fill), length.data());
    return head + length;
}

} // namespace

class TestHostileSession : public QObject
{
    Q_OBJECT

private slots:
    void messageSizeBounds_data();
    void messageSizeBounds();
};

void TestHostileSession::messageSizeBounds_data()
{
    QTest::addColumn<Channel>("channel");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("fragmented");
    QTest::addColumn<bool>("kept");

    const qint64 video = VideoReceiver::MaxVideoMessageSize;
    const qint64 events = VideoReceiver::MaxEventMessageSize;
    QTest::newRow("video message at the bound") << Channel::Video << video << false << true;
    QTest::newRow("video frame one byte over") << Channel::Video << video + 1 << false << false;
    QTest::newRow("video frame of 1 GiB") << Channel::Video << (qint64(1) << 30) << false << false;
    QTest::newRow("video message over the bound in 1 MiB frames") << Channel::Video << video + 1 << true << false;
    QTest::newRow("pointer message at the bound") << Channel::Events << events << false << true;
    QTest::newRow("events frame one byte over") << Channel::Events << events + 1 << false << false;
    QTest::newRow("events frame of 1 GiB") << Channel::Events << (qint64(1) << 30) << false << false;
    QTest::newRow("events message over the bound in small frames") << Channel::Events << events + 1 << true << false;
}

void TestHostileSession::messageSizeBounds()
{
    QFETCH(Channel, channel);
    QFETCH(qint64, size);
    QFETCH(bool, fragmented);
    QFETCH(bool, kept);

    RawWebSocketPeer videoPeer;
    RawWebSocketPeer eventsPeer;
    ScriptedHttpServer server;
    const QJsonObject room { { "ws_video", videoPeer.address() }, { "ws_events", eventsPeer.address() },
        { "ws_data", "ws://127.0.0.1:1/d" }, { "udp_token", "t" }, { "type_connection", "websocket" } };
    server.answer(200, QJsonDocument(room).toJson(QJsonDocument::Compact));
    ReceiverFixture fx;
    fx.settings->setServerUrl(server.url());
    VideoReceiver receiver(fx.settings.get());
    // The bound under test is the socket's; the compositor's backlog bound stays out of the way.
    receiver.imageProvider()->compositor().setMaxQueuedBytes(4 * VideoReceiver::MaxVideoMessageSize);
    receiver.connectVideo(QStringLiteral("4321"));
    QVERIFY2(ReceiverFixture::waitForStatus(receiver, Waiting), qPrintable(receiver.status()));
    QTRY_VERIFY_WITH_TIMEOUT(videoPeer.connected(), TestWait::Timeout);

    RawWebSocketPeer &peer = channel == Channel::Video ? videoPeer : eventsPeer;
    if (channel == Channel::Events) {
        receiver.setControlEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(receiver.controlEnabled(), TestWait::Timeout);
        QTRY_VERIFY_WITH_TIMEOUT(eventsPeer.connected(), TestWait::Timeout);
    }

    QByteArray head;
    qint64 fill = 0;
    char filler = 'x';
    if (channel == Channel::Video && kept) {
        head = RawWebSocketPeer::frameHeader(0x2, true, quint64(size)) + bigFrameHead(size, &fill);
    } else if (channel == Channel::Events && kept) {
        // A pointer press, padded with blanks to the bound: still one JSON object.
        const QByteArray pointer = R"({"type":2,"x":32768,"y":32768,"buttons":1})";
        head = RawWebSocketPeer::frameHeader(0x2, true, quint64(size)) + pointer;
        fill = size - pointer.size();
        filler = ' ';
    } else if (fragmented) {
        // Each frame is small; the message they make is not.
        const qint64 piece = channel == Channel::Video ? (1 << 20) : (64 << 10);
        head = RawWebSocketPeer::frameHeader(0x2, false, quint64(piece)) + QByteArray(piece, 'x');
        for (qint64 sent = piece; sent < size; sent += piece)
            head += RawWebSocketPeer::frameHeader(0x0, false, quint64(piece)) + QByteArray(piece, 'x');
    } else {
        head = RawWebSocketPeer::frameHeader(0x2, true, quint64(size));
        fill = size;
    }
    const qint64 written = peer.stream(head, fill, filler);

    if (kept) {
        QCOMPARE(written, fill);
        if (channel == Channel::Video) {
            QVERIFY2(
                ReceiverFixture::waitForStatus(receiver, QStringLiteral("Подключено")), qPrintable(receiver.status()));
            const QImage shown = receiver.imageProvider()->requestImage(
                QStringLiteral("4321/%1").arg(receiver.frameNo()), nullptr, QSize());
            QCOMPARE(shown.size(), QSize(320, 200));
            COMPARE_COLOR(shown, 16, 16, Qt::green);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(receiver.pointerVisible(), TestWait::Timeout);
            QVERIFY(receiver.pointerPressed());
        }
        QVERIFY(peer.connected());
        QCOMPARE(peer.connections(), 1);
        return;
    }

    // Announced a gigabyte, the receiver stopped reading long before it arrived.
    if (size >= (qint64(1) << 30))
        QVERIFY2(written < fill / 8, qPrintable(QString::number(written)));
    if (channel == Channel::Video) {
        // A drop like any other: the session says so and comes back on its own.
        QVERIFY2(ReceiverFixture::waitForStatus(receiver, Lost), qPrintable(receiver.status()));
        QVERIFY(receiver.isConnected());
        QTRY_COMPARE_WITH_TIMEOUT(videoPeer.connections(), 2, TestWait::Timeout);
        QVERIFY2(ReceiverFixture::waitForStatus(receiver, Waiting), qPrintable(receiver.status()));
        videoPeer.sendBinary(
            frameMessage(2, QSize(320, 200), 32, { { QPoint(0, 0), solidJpeg({ 32, 32 }, Qt::red) } }));
        QVERIFY2(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Подключено")), qPrintable(receiver.status()));
    } else {
        // Control comes back by itself; the video session never noticed.
        QTRY_VERIFY_WITH_TIMEOUT(!receiver.controlEnabled(), TestWait::Timeout);
        QTRY_COMPARE_WITH_TIMEOUT(eventsPeer.connections(), 2, TestWait::Timeout);
        QTRY_VERIFY_WITH_TIMEOUT(receiver.controlEnabled(), TestWait::Timeout);
        QCOMPARE(receiver.status(), Waiting);
        QCOMPARE(videoPeer.connections(), 1);
    }
}

QTEST_MAIN(TestHostileSession)
#include "tst_hostilesession.moc"
