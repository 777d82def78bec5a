/*
 * Feeds RemoteImageProvider with fragments, datagrams and WebSocket messages and checks which
 * frames it announces and which pictures it serves by session code. Most tests call
 * handleFragment() directly, so reassembly and frameComplete can be checked right after the call;
 * the intake tests send through real loopback sockets. Pictures come later, because a compositor
 * paints them and hands them back through the event queue, so a test waits for changeImage or
 * calls settle() first. The probe can hold the compositor to keep messages queued, and must
 * release it before a picture is awaited.
 */
#include "checkedspy.h"
#include "framecompositorprobe.h"
#include "remoteimageprovider.h"
#include "testframes.h"
#include "testwait.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <algorithm>

class TestRemoteImageProvider : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each test function and each of its data rows, so no
    // row sees fragments, frames or pictures left by another.
    void init();
    void cleanup();

    void singleFragmentMessageDeliveredAtOnce();
    void fragmentOrder_data();
    void fragmentOrder();
    void duplicateFragmentReplacesEarlierCopy();
    void disagreeingFragmentCounts_data();
    void disagreeingFragmentCounts();
    void multiPartFrameCompletesOnce();
    void singlePartFrameCompletesPerMessage();
    void incompleteFramePrunedAfter64();
    void detachRestartsFrameNumbering();
    void detachForgetsPendingMessages();
    void udpIntakeAcceptsOnlyPeer();
    void udpBurstKeepsItsOrder();
    void webSocketIntake();
    void requestImageByCode_data();
    void requestImageByCode();
    void frameComposedAfterDetachIsDropped();
    void codeOfAnyTextIsFound_data();
    void codeOfAnyTextIsFound();
    void detachDropsQueuedMessagesAtOnce();
    void udpMessageOverTheBoundIsNotAcknowledged();
    void webSocketOverloadDropsTheBacklog();

private:
    // Feeds the fragments of message in order, without a socket or the event loop. Callers give
    // each message for the same code a new messageId, so that its fragments are not mixed with
    // those of an earlier one.
    void deliver(const QString &code, const QByteArray &message, quint32 messageId);
    /// Waits for the compositor and the queued hand-back to the provider.
    void settle();

    std::unique_ptr<RemoteImageProvider> m_provider;
    std::unique_ptr<FrameCompositorProbe> m_probe;
    QUdpSocket m_socket; // only a key for attachUdp; never bound
    std::unique_ptr<QSignalSpy> m_changed;
    // Each entry holds the code and the frame id, in that order.
    std::unique_ptr<QSignalSpy> m_completed;
};

namespace {

const QSize Screen(1280, 800);
const QString Code = QStringLiteral("A1");
// The one rectangle starts at (64, 64), so a 64 x 64 tile covers 64 to 127 both ways and the
// colour checks at (90, 90) fall inside it. With the default part numbers the frame completes on
// its own.
QByteArray bigFrame(quint32 frameId, const QByteArray &tile, quint16 partIndex = 0, quint16 partCount = 1)
{
    return frameMessage(frameId, Screen, 64, { { { 64, 64 }, tile } }, partIndex, partCount);
}

// No rectangles, so nothing has to be decoded: enough for tests that look only at fragment, part
// and frame counts.
QByteArray emptyFrame(quint32 frameId, quint16 partIndex = 0, quint16 partCount = 1)
{
    return frameMessage(frameId, Screen, 64, {}, partIndex, partCount);
}

// QImage compares unequal when the formats differ, so the reference is brought to RGB32 before it
// is compared with a part of the provider's picture.
QImage decoded(const QByteArray &jpeg)
{
    return QImage::fromData(jpeg, "JPEG").convertToFormat(QImage::Format_RGB32);
}

} // namespace

void TestRemoteImageProvider::init()
{
    m_provider = std::make_unique<RemoteImageProvider>();
    m_probe = std::make_unique<FrameCompositorProbe>(m_provider->compositor());
    m_changed = std::make_unique<CheckedSpy>(m_provider.get(), &RemoteImageProvider::changeImage);
    m_completed = std::make_unique<CheckedSpy>(m_provider.get(), &RemoteImageProvider::frameComplete);
    // A spy that failed to connect stays at zero, and the checks for an absent signal would then
    // pass without proving anything.
    QVERIFY(m_changed->isValid());
    QVERIFY(m_completed->isValid());
    m_provider->attachUdp(Code, &m_socket);
}

// Takes everything down in the reverse order of init(): the spies and the probe refer to the
// provider or its compositor, so the provider goes last.
void TestRemoteImageProvider::cleanup()
{
    m_completed.reset();
    m_changed.reset();
    m_probe.reset();
    m_provider.reset();
}

void TestRemoteImageProvider::deliver(const QString &code, const QByteArray &message, quint32 messageId)
{
    for (const QByteArray &datagram : buildFragments(messageId, message))
        m_provider->handleFragment(code, datagram);
}

void TestRemoteImageProvider::settle()
{
    // The barrier has to come first. The worker's finished pictures are then already posted to the
    // provider, and the next line delivers them at once; the other way round, a picture still
    // being painted would be missed.
    m_probe->barrier();
    QCoreApplication::sendPostedEvents(m_provider.get());
}

void TestRemoteImageProvider::singleFragmentMessageDeliveredAtOnce()
{
    const QByteArray tile = solidJpeg(QSize(64, 64), Qt::red);
    const QByteArray message = bigFrame(3, tile);
    // The message is sent below as fragment 0 of 1, which is a valid datagram only if the whole
    // message fits one payload.
    QVERIFY(message.size() <= FragmentPayloadSize);
    m_provider->handleFragment(Code, buildFragment(1, 0, 1, message));
    // No event loop has run since the call, so this proves that the message was reassembled and
    // announced inside handleFragment() itself.
    QCOMPARE(m_provider->pendingMessageCount(), 0);
    QCOMPARE(m_completed->count(), 1);
    QVERIFY(m_changed->wait(TestWait::Timeout));
    COMPARE_COLOR(m_provider->requestImage(Code, nullptr, {}), 90, 90, Qt::red);
}

void TestRemoteImageProvider::fragmentOrder_data()
{
    QTest::addColumn<QString>("order");
    QTest::addRow("in order") << "forward";
    QTest::addRow("reversed") << "reverse";
    QTest::addRow("shuffled") << "shuffle";
}

void TestRemoteImageProvider::fragmentOrder()
{
    QFETCH(QString, order);
    // Noise compresses badly, which gives the message enough fragments to reorder. A solid tile
    // would fit into a single one.
    const QByteArray tile = noiseJpeg(QSize(128, 128), 7);
    const QByteArray message = bigFrame(9, tile);
    QList<QByteArray> datagrams = buildFragments(42, message);
    QVERIFY(datagrams.size() > 5);
    if (order == QLatin1String("reverse"))
        std::reverse(datagrams.begin(), datagrams.end());
    else if (order == QLatin1String("shuffle"))
        std::shuffle(datagrams.begin(), datagrams.end(), *QRandomGenerator::global());

    for (int i = 0; i < datagrams.size(); ++i) {
        // Checked before each fragment, so completion may come only from the last one, whichever
        // index that is.
        QCOMPARE(m_completed->count(), 0);
        m_provider->handleFragment(Code, datagrams[i]);
    }
    QCOMPARE(m_provider->pendingMessageCount(), 0);
    QCOMPARE(m_completed->count(), 1);
    QCOMPARE(m_completed->at(0).at(0).toString(), Code);
    // The frame id from the message header, not the message id 42 of the fragments.
    QCOMPARE(m_completed->at(0).at(1).toUInt(), 9u);
    QVERIFY(m_changed->wait(TestWait::Timeout));
    // Byte-exact reassembly gives the same pixels as decoding the tile directly.
    QCOMPARE(m_provider->requestImage(Code, nullptr, {}).copy(64, 64, 128, 128), decoded(tile));
}

void TestRemoteImageProvider::duplicateFragmentReplacesEarlierCopy()
{
    const QByteArray tile = noiseJpeg(QSize(128, 128), 8);
    const QList<QByteArray> datagrams = buildFragments(5, bigFrame(11, tile));
    const int last = int(datagrams.size()) - 1;

    // A damaged copy of fragment 0 first: the message header would not parse with it.
    QByteArray damaged = datagrams[0];
    // Overwrites the first four bytes of the message itself, just behind the fragment header, so
    // the datagram still counts as fragment 0.
    damaged.replace(FragmentHeaderSize, 4, "XXXX");
    m_provider->handleFragment(Code, damaged);
    // Starts with the good fragment 0, which has to take the place of the damaged one, and holds
    // back the last fragment.
    for (int i = 0; i < last; ++i)
        m_provider->handleFragment(Code, datagrams[i]);
    m_provider->handleFragment(Code, datagrams[1]);
    // Of n fragments, n + 1 copies have arrived by now but only n - 1 different indexes. Counting
    // arrivals instead of indexes would have completed the message too early.
    QCOMPARE(m_provider->pendingMessageCount(), 1);
    QCOMPARE(m_completed->count(), 0);

    m_provider->handleFragment(Code, datagrams[last]);
    QCOMPARE(m_provider->pendingMessageCount(), 0);
    QCOMPARE(m_completed->count(), 1);
    QVERIFY(m_changed->wait(TestWait::Timeout));
    QCOMPARE(m_provider->requestImage(Code, nullptr, {}).copy(64, 64, 128, 128), decoded(tile));
}

void TestRemoteImageProvider::disagreeingFragmentCounts_data()
{
    QTest::addColumn<QList<QPoint>>("fragments"); // (index, count) in arrival order
    QTest::addColumn<bool>("warned");
    QTest::addColumn<int>("completed");
    QTest::addColumn<int>("pending");

    // The count of the first fragment to arrive holds for the message. Here it is 2, so the second
    // arrival reaches it, but with index 2 in hand and index 1 absent the message is given up with
    // a warning.
    QTest::addRow("hole below a higher index") << QList<QPoint> { { 0, 2 }, { 2, 3 } } << true << 0 << 0;
    // Two of the three fragments announced first; the later count of 2 does not complete the
    // message, which stays pending.
    QTest::addRow("first count kept") << QList<QPoint> { { 0, 3 }, { 1, 2 } } << false << 0 << 1;
    // Indexes 0, 1 and 2 are all there, so the first count of 3 is met and the later counts 2 and
    // 5 do not matter.
    QTest::addRow("first count completes") << QList<QPoint> { { 0, 3 }, { 1, 2 }, { 2, 5 } } << false << 1 << 0;
}

void TestRemoteImageProvider::disagreeingFragmentCounts()
{
    QFETCH(QList<QPoint>, fragments);
    QFETCH(bool, warned);
    QFETCH(int, completed);
    QFETCH(int, pending);

    // Three fragments exactly; the padding behind the one record is never read.
    const QByteArray message
        = bigFrame(20, solidJpeg(QSize(64, 64), Qt::red)).leftJustified(3 * FragmentPayloadSize, '\0');
    // Used only to cut the message into payloads. The loop below wraps each payload in a new
    // header with message id 77 and the count from the row.
    const QList<QByteArray> parts = buildFragments(0, message);
    QCOMPARE(parts.size(), 3);
    // An announced message that never comes fails the test, so the warning is required in this
    // row, not just tolerated.
    if (warned)
        QTest::ignoreMessage(QtWarningMsg, "Missing fragment unexpectedly");
    for (const QPoint &fragment : fragments) {
        const QByteArray payload = parts[fragment.x()].mid(FragmentHeaderSize);
        m_provider->handleFragment(Code, buildFragment(77, quint16(fragment.x()), quint16(fragment.y()), payload));
    }
    QCOMPARE(m_provider->pendingMessageCount(), pending);
    QCOMPARE(m_completed->count(), completed);
    // Unlike waiting for the signal, this also settles the rows that expect no picture, without
    // running into a timeout.
    settle();
    QCOMPARE(m_changed->count(), completed);
}

void TestRemoteImageProvider::multiPartFrameCompletesOnce()
{
    quint32 messageId = 100;
    deliver(Code, emptyFrame(40, 1, 3), messageId++);
    deliver(Code, emptyFrame(40, 0, 3), messageId++);
    deliver(Code, emptyFrame(40, 1, 3), messageId++); // repeated part
    // Three messages have arrived, but only parts 0 and 1 of 3. The repeated part must not stand
    // in for the absent one.
    QCOMPARE(m_completed->count(), 0);
    QCOMPARE(m_provider->trackedFrameCount(), 1);
    deliver(Code, emptyFrame(40, 2, 3), messageId++);
    QCOMPARE(m_completed->count(), 1);
    QCOMPARE(m_completed->at(0).at(0).toString(), Code);
    QCOMPARE(m_completed->at(0).at(1).toUInt(), 40u);
    QCOMPARE(m_provider->trackedFrameCount(), 0);

    // Messages that are not frame messages are not tracked.
    deliver(Code, QByteArray("RCT1") + emptyFrame(41).mid(4), messageId++);
    // The first four bytes were replaced, so the message is still reassembled but does not parse
    // as a frame message, and nothing is announced for it.
    QCOMPARE(m_completed->count(), 1);
    QCOMPARE(m_provider->trackedFrameCount(), 0);
}

// A frame of one part leaves nothing tracked behind, so the same frame sent again is announced
// again. A sender that missed the first acknowledgement thus gets another.
void TestRemoteImageProvider::singlePartFrameCompletesPerMessage()
{
    deliver(Code, emptyFrame(50), 1);
    deliver(Code, emptyFrame(50), 2);
    QCOMPARE(m_completed->count(), 2);
    QCOMPARE(m_completed->at(1).at(1).toUInt(), 50u);
    QCOMPARE(m_provider->trackedFrameCount(), 0);
}

void TestRemoteImageProvider::incompleteFramePrunedAfter64()
{
    deliver(Code, emptyFrame(30, 0, 2), 1);
    QCOMPARE(m_provider->trackedFrameCount(), 1);
    // The 64 single-part frames are not tracked themselves, so the count of 1 after the loop is
    // still frame 30. It survives up to frame 94 = 30 + 64 and goes with frame 95.
    for (quint32 frame = 31; frame <= 94; ++frame)
        deliver(Code, emptyFrame(frame), frame);
    QCOMPARE(m_provider->trackedFrameCount(), 1);
    deliver(Code, emptyFrame(95), 95);
    QCOMPARE(m_provider->trackedFrameCount(), 0);

    // Its late second part starts afresh and does not complete frame 30.
    const int completedBefore = int(m_completed->count());
    deliver(Code, emptyFrame(30, 1, 2), 96);
    // Part 1 alone is not enough, because part 0 was forgotten together with the pruned frame.
    QCOMPARE(m_completed->count(), completedBefore);
}

void TestRemoteImageProvider::detachRestartsFrameNumbering()
{
    deliver(Code, emptyFrame(1000), 1);
    QCOMPARE(m_completed->count(), 1);
    m_provider->detach(Code);

    // The next session's sender counts from the start again.
    const QString next = QStringLiteral("B2");
    m_provider->attachUdp(next, &m_socket);
    deliver(next, emptyFrame(5, 0, 2), 1);
    // Frame 5 lies 995 below the last frame seen. Had detach() kept that number, this part would
    // count as long outdated and be pruned at once.
    QCOMPARE(m_provider->trackedFrameCount(), 1);
    deliver(next, emptyFrame(5, 1, 2), 2);
    QCOMPARE(m_completed->count(), 2);
    QCOMPARE(m_completed->at(1).at(0).toString(), next);
    QCOMPARE(m_completed->at(1).at(1).toUInt(), 5u);
}

// Covers both kinds of unfinished state: a message with one of its fragments, and a frame with one
// of its two parts. The part arrives as a whole message, so only the first kind counts as pending.
void TestRemoteImageProvider::detachForgetsPendingMessages()
{
    const QList<QByteArray> datagrams = buildFragments(3, bigFrame(2, noiseJpeg(QSize(128, 128), 11)));
    m_provider->handleFragment(Code, datagrams[0]);
    deliver(Code, emptyFrame(60, 0, 2), 4);
    QCOMPARE(m_provider->pendingMessageCount(), 1);
    QCOMPARE(m_provider->trackedFrameCount(), 1);
    m_provider->detach(Code);
    QCOMPARE(m_provider->pendingMessageCount(), 0);
    QCOMPARE(m_provider->trackedFrameCount(), 0);
}

void TestRemoteImageProvider::udpIntakeAcceptsOnlyPeer()
{
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    QUdpSocket server;
    QVERIFY(server.bind(QHostAddress::LocalHost, 0));
    QUdpSocket stranger;
    if (!stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0))
        QSKIP("127.0.0.2 cannot be bound here; no second loopback address for a foreign sender");

    const QString code = QStringLiteral("U1");
    m_provider->attachUdp(code, &receiver);
    m_provider->attachUdp(code, &receiver); // unique connection: still one read per datagram
    // The peer is given by address, without the server's port. The stranger therefore needs a
    // second loopback address; another port alone would not make it foreign.
    m_provider->setUdpPeer(QHostAddress::LocalHost);
    CheckedSpy control(m_provider.get(), &RemoteImageProvider::udpControl);
    QVERIFY(control.isValid());

    const quint16 port = receiver.localPort();
    // A failed QCOMPARE returns from the lambda only; the test itself goes on.
    auto send = [port](QUdpSocket &from, const QByteArray &datagram) {
        QCOMPARE(from.writeDatagram(datagram, QHostAddress::LocalHost, port), qint64(datagram.size()));
    };
    // The stranger's verdict and its whole frame 77 go out before anything from the peer, so they
    // have been read and passed over by the time the peer's verdict is seen.
    send(stranger, "DENY\n");
    for (const QByteArray &datagram : buildFragments(1, emptyFrame(77)))
        send(stranger, datagram);
    const QByteArray tile = noiseJpeg(QSize(128, 128), 12);
    const QList<QByteArray> datagrams = buildFragments(2, bigFrame(78, tile));
    QVERIFY(datagrams.size() > 10);
    for (const QByteArray &datagram : datagrams)
        send(server, datagram);
    // Sent last, so frame 78 has to be complete when this arrives. The blanks and the line end are
    // trimmed before the signal, which carries just OK.
    send(server, " \t OK \n");

    QVERIFY(control.wait(TestWait::Timeout));
    QCOMPARE(control.count(), 1);
    QCOMPARE(control.at(0).at(0).toByteArray(), QByteArray("OK"));
    QCOMPARE(m_completed->count(), 1);
    QCOMPARE(m_completed->at(0).at(0).toString(), code);
    QCOMPARE(m_completed->at(0).at(1).toUInt(), 78u);
    QVERIFY(m_changed->wait(TestWait::Timeout));
    QCOMPARE(m_provider->requestImage(code + QStringLiteral("/1"), nullptr, {}).copy(64, 64, 128, 128), decoded(tile));

    // After detach nothing of that socket is read any more.
    m_provider->detach(code);
    send(server, "OK\n");
    // No signal can mark that nothing happened, so the event loop gets a fixed time in which a
    // read would show up.
    QTest::qWait(100);
    QCOMPARE(control.count(), 1);
}

void TestRemoteImageProvider::udpBurstKeepsItsOrder()
{
    // One burst on the socket: more messages than go to the compositor at once, their
    // fragments interleaved, a verdict, then one more. Each message is announced and
    // acknowledged once, in the order it completed, and the verdict after the messages
    // that came before it.
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    // As the session client's socket, so that the whole burst waits in it.
    receiver.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1 << 20);
    QUdpSocket server;
    QVERIFY(server.bind(QHostAddress::LocalHost, 0));
    const QString code = QStringLiteral("U2");
    m_provider->attachUdp(code, &receiver);
    m_provider->setUdpPeer(QHostAddress::LocalHost);
    // All three signals write to this one list, because separate spies could not show the order
    // between different signals.
    QStringList events;
    connect(m_provider.get(), &RemoteImageProvider::messageReceived, this, [&](const QString &, const QByteArray &m) {
        FrameHeader header;
        QVERIFY(parseFrameHeader(m, &header));
        events << QStringLiteral("m%1").arg(header.frameId);
    });
    connect(m_provider.get(), &RemoteImageProvider::frameComplete, this,
        [&](const QString &, uint frameId) { events << QStringLiteral("c%1").arg(frameId); });
    connect(m_provider.get(), &RemoteImageProvider::udpControl, this,
        [&](const QByteArray &message) { events << QString::fromLatin1(message); });

    // Frames 1 to 66 in two small fragments each (a burst that fits the smallest socket
    // buffer); frame 2k's fragments go out before those of 2k - 1, the second fragment of
    // each pair first.
    QList<QByteArray> burst;
    QStringList expected;
    auto halves = [](quint32 frame) {
        const QByteArray message = emptyFrame(frame);
        return QList<QByteArray> { buildFragment(frame, 0, 2, message.left(10)),
            buildFragment(frame, 1, 2, message.mid(10)) };
    };
    // For frame 2 the order is: second half of 2, second half of 1, first half of 2, first half of
    // 1. Message 2 completes with the third datagram and message 1 with the fourth, hence m2 c2 m1
    // c1.
    for (quint32 frame = 2; frame <= 66; frame += 2) {
        const QList<QByteArray> odd = halves(frame - 1);
        const QList<QByteArray> even = halves(frame);
        burst << even[1] << odd[1] << even[0] << odd[0];
        expected << QStringLiteral("m%1").arg(frame) << QStringLiteral("c%1").arg(frame)
                 << QStringLiteral("m%1").arg(frame - 1) << QStringLiteral("c%1").arg(frame - 1);
    }
    burst << "OK\n" << buildFragment(67, 0, 1, emptyFrame(67));
    expected << QStringLiteral("OK") << QStringLiteral("m67") << QStringLiteral("c67");
    for (const QByteArray &datagram : std::as_const(burst))
        QCOMPARE(
            server.writeDatagram(datagram, QHostAddress::LocalHost, receiver.localPort()), qint64(datagram.size()));
    // Waits for at least the expected number, so that a surplus or misplaced event fails the
    // comparison below with both lists shown. On a timeout the events so far are printed.
    QVERIFY2(QTest::qWaitFor([&] { return events.size() >= expected.size(); }, TestWait::Timeout),
        qPrintable(events.join(u' ')));
    QCOMPARE(events, expected);
    QCOMPARE(m_provider->pendingMessageCount(), 0);
}

void TestRemoteImageProvider::webSocketIntake()
{
    QWebSocketServer server(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QWebSocket client;
    const QString code = QStringLiteral("W1");
    m_provider->attachWebSocket(code, &client);
    m_provider->attachWebSocket(code, &client);
    CheckedSpy received(&client, &QWebSocket::binaryMessageReceived);
    CheckedSpy accepted(&server, &QWebSocketServer::newConnection);
    QVERIFY(received.isValid());
    QVERIFY(accepted.isValid());
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
    QVERIFY(accepted.wait(TestWait::Timeout));
    // The server is the parent of this socket. Declared after the server, the pointer is destroyed
    // first and takes the socket out of the server's children, so it is not deleted twice.
    std::unique_ptr<QWebSocket> peer(server.nextPendingConnection());
    QVERIFY(peer);
    // The server can report the connection before the client has finished its own side of the
    // handshake.
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::ConnectedState, TestWait::Timeout);

    // Keeps the message in the queue. Otherwise the worker could take it before it is counted, and
    // a second entry from the repeated attach could go unnoticed.
    m_probe->hold();
    peer->sendBinaryMessage(bigFrame(1, solidJpeg(QSize(64, 64), Qt::green)));
    QVERIFY(received.wait(TestWait::Timeout));
    QCOMPARE(m_probe->queuedCount(), 1);
    m_probe->release();
    QVERIFY(m_changed->wait(TestWait::Timeout));
    COMPARE_COLOR(m_provider->requestImage(code, nullptr, {}), 90, 90, Qt::green);
    QCOMPARE(m_completed->count(), 0); // no part tracking over the WebSocket

    m_provider->detach(code);
    m_probe->hold();
    peer->sendBinaryMessage(bigFrame(2, solidJpeg(QSize(64, 64), Qt::red)));
    // Proves that the message did reach the client socket, so the empty queue below means it was
    // ignored, not that it is still on its way.
    QVERIFY(received.wait(TestWait::Timeout));
    QCOMPARE(m_probe->queuedCount(), 0);
    m_probe->release();
}

void TestRemoteImageProvider::requestImageByCode_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("found");

    QTest::addRow("frame 17") << "A1/17" << true;
    QTest::addRow("frame 18") << "A1/18" << true;
    QTest::addRow("bare code") << "A1" << true;
    // The code is the part before the first slash, and whatever follows is ignored.
    QTest::addRow("more slashes") << "A1/18/x" << true;
    QTest::addRow("other code") << "B2/17" << false;
    QTest::addRow("code as prefix only") << "A12/17" << false;
    QTest::addRow("empty") << "" << false;
    // %41 is A and %31 is 1, so the decoded code is A1 again.
    QTest::addRow("letters percent-encoded") << "%41%31/3" << true;
}

void TestRemoteImageProvider::requestImageByCode()
{
    QFETCH(QString, id);
    QFETCH(bool, found);

    deliver(Code, bigFrame(1, solidJpeg(QSize(64, 64), Qt::blue)), 1);
    QVERIFY(m_changed->wait(TestWait::Timeout));
    const QImage stored = m_provider->requestImage(Code + QStringLiteral("/0"), nullptr, {});
    QCOMPARE(stored.size(), Screen);

    // Starts with a value no picture has, so the zero size expected for an unknown code must have
    // been written by the provider.
    QSize size(-5, -5);
    const QImage image = m_provider->requestImage(id, &size, QSize(10, 10));
    if (found) {
        // Equal cache keys mean the very same image data, not a scaled or converted copy with a
        // similar look.
        QCOMPARE(image.cacheKey(), stored.cacheKey());
        QCOMPARE(size, Screen); // never scaled to the requested size
    } else {
        QVERIFY(image.isNull());
        QCOMPARE(size, QSize(0, 0));
    }
}

void TestRemoteImageProvider::frameComposedAfterDetachIsDropped()
{
    deliver(Code, bigFrame(1, solidJpeg(QSize(64, 64), Qt::red)), 1);
    QVERIFY(m_changed->wait(TestWait::Timeout));
    QCOMPARE(m_changed->count(), 1);

    // Makes sure that frame 2 is still waiting in the compositor when its code is detached.
    m_probe->hold();
    deliver(Code, bigFrame(2, solidJpeg(QSize(64, 64), Qt::blue)), 2);
    m_provider->detach(Code);
    m_probe->release();
    settle();
    QCOMPARE(m_changed->count(), 1);
    // The picture shown before the detach is gone as well, not only the one that was under way.
    QVERIFY(m_provider->requestImage(Code, nullptr, {}).isNull());
}

void TestRemoteImageProvider::codeOfAnyTextIsFound_data()
{
    QTest::addColumn<QString>("code");
    QTest::addRow("slash") << "12/34";
    QTest::addRow("percent") << "50%";
    // Encoded as a%252Fb and decoded exactly once, this gives a%2Fb back; decoding it twice would
    // give a/b and find nothing. The slash in 12/34 becomes %2F and so does not end the code
    // early.
    QTest::addRow("looks encoded") << "a%2Fb";
    QTest::addRow("blank and Cyrillic") << "Касса 1";
}

void TestRemoteImageProvider::codeOfAnyTextIsFound()
{
    QFETCH(QString, code);
    m_provider->attachUdp(code, &m_socket);
    deliver(code, bigFrame(1, solidJpeg(QSize(64, 64), Qt::green)), 1);
    QVERIFY(m_changed->wait(TestWait::Timeout));
    const QString id = QString::fromLatin1(QUrl::toPercentEncoding(code)) + QStringLiteral("/7");
    COMPARE_COLOR(m_provider->requestImage(id, nullptr, {}), 90, 90, Qt::green);
    // Digits stay as they are, so a digits-only code gives the same id as ever.
    QCOMPARE(QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("0123456789"))), QStringLiteral("0123456789"));
}

void TestRemoteImageProvider::detachDropsQueuedMessagesAtOnce()
{
    m_probe->hold();
    for (quint32 i = 1; i <= 3; ++i)
        deliver(Code, bigFrame(i, solidJpeg(QSize(64, 64), Qt::red)), i);
    // Without this check the zero after the detach would prove nothing.
    QVERIFY(m_provider->compositor().queuedBytes() > 0);
    m_provider->detach(Code);
    QCOMPARE(m_provider->compositor().queuedBytes(), 0);
    m_probe->release();
    settle();
    QCOMPARE(m_changed->count(), 0);
    // A picture dropped after it was painted would also leave the signal count at zero. Only this
    // counter shows that the messages were never decoded.
    QCOMPARE(m_provider->compositor().counters().rectsDecoded, 0u);
}

void TestRemoteImageProvider::udpMessageOverTheBoundIsNotAcknowledged()
{
    const QByteArray first = bigFrame(1, noiseJpeg(QSize(64, 64), 1));
    const QByteArray second = bigFrame(2, noiseJpeg(QSize(64, 64), 2));
    // Room for the first message but not for both: with sizes of 5000 and 4000 bytes the bound is
    // 7000, and the second message would bring the queue to 9000.
    m_provider->compositor().setMaxQueuedBytes(first.size() + second.size() / 2);
    m_probe->hold();
    deliver(Code, first, 1);
    QCOMPARE(m_completed->count(), 1);
    deliver(Code, second, 2);
    QCOMPARE(m_completed->count(), 1); // refused before the acknowledgement
    m_probe->release();
    // The picture of the first message shows that the worker has taken it off the queue, so there
    // is room for the second again.
    QVERIFY(m_changed->wait(TestWait::Timeout));

    // Once the backlog is gone, the sender's resend gets through and is acknowledged.
    deliver(Code, second, 3);
    QCOMPARE(m_completed->count(), 2);
    QCOMPARE(m_completed->last().at(1).toUInt(), 2u);
}

void TestRemoteImageProvider::webSocketOverloadDropsTheBacklog()
{
    QWebSocketServer server(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QWebSocket client;
    const QString code = QStringLiteral("W1");
    m_provider->attachWebSocket(code, &client);
    CheckedSpy received(&client, &QWebSocket::binaryMessageReceived);
    CheckedSpy accepted(&server, &QWebSocketServer::newConnection);
    CheckedSpy overloaded(m_provider.get(), &RemoteImageProvider::videoOverloaded);
    QVERIFY(received.isValid() && accepted.isValid() && overloaded.isValid());
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
    QVERIFY(accepted.wait(TestWait::Timeout));
    std::unique_ptr<QWebSocket> peer(server.nextPendingConnection());
    QVERIFY(peer);
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::ConnectedState, TestWait::Timeout);

    const QByteArray message = bigFrame(1, noiseJpeg(QSize(64, 64), 3));
    // Two messages fill the bound exactly and are accepted; the third goes over it.
    m_provider->compositor().setMaxQueuedBytes(2 * message.size());
    m_probe->hold();
    for (int i = 0; i < 3; ++i)
        peer->sendBinaryMessage(message);
    QVERIFY(overloaded.wait(TestWait::Timeout));
    QCOMPARE(overloaded.count(), 1);
    QCOMPARE(overloaded.at(0).at(0).toString(), code);
    QCOMPARE(received.count(), 3);
    // The whole backlog went, not just the message that did not fit.
    QCOMPARE(m_provider->compositor().queuedBytes(), 0);
    m_probe->release();
    settle();
    // Over UDP only the message that did not fit is refused; here the two accepted before it are
    // dropped too, so nothing is left to paint.
    QCOMPARE(m_changed->count(), 0);
}

QTEST_MAIN(TestRemoteImageProvider)
#include "tst_remoteimageprovider.moc"
