// Reassembly of UDP fragments and the tracking of frame parts, driven directly with
// hand-made datagrams and an explicit clock: no sockets, no GUI, no waiting.
#include "fragmentreassembler.h"
#include "framewire.h"

#include <QtTest>

class TestFragmentReassembler : public QObject
{
    Q_OBJECT

private slots:
    void handWrittenFragments();
    void anyPayloadSizesAndOrder_data();
    void anyPayloadSizesAndOrder();
    void staleMessagesGoAfterTheirLifetime();
    void boundDropsOldestIncompleteFirst();
    void completingWhileManyAreDropped();
    void messageLargerThanBoundIsNeverDelivered();
    void duplicateDoesNotCountTwice();
    void clearStartsAfresh();
};

namespace {

QByteArray frameHeader(quint32 frameId, quint16 partIndex, quint16 partCount)
{
    FrameHeader header;
    header.frameId = frameId;
    header.partIndex = partIndex;
    header.partCount = partCount;
    header.screenWidth = 64;
    header.screenHeight = 64;
    header.cellSize = 64;
    return buildFrameHeader(header);
}

} // namespace

void TestFragmentReassembler::handWrittenFragments()
{
    // Two fragments of message 0x01020304, written byte by byte: magic, message id,
    // index, count, four bytes the receiver ignores, payload.
    const QByteArray second = QByteArray("IMG0\x01\x02\x03\x04\x00\x01\x00\x02\xde\xad\xbe\xef", 16) + "world";
    const QByteArray first = QByteArray("IMG0\x01\x02\x03\x04\x00\x00\x00\x02\x00\x00\x00\x00", 16) + "hello ";
    FragmentReassembler reassembler;
    QVERIFY(reassembler.addFragment(second, 0).isNull());
    QCOMPARE(reassembler.pendingMessageCount(), 1);
    QCOMPARE(reassembler.addFragment(first, 0), QByteArray("hello world"));
    QCOMPARE(reassembler.pendingMessageCount(), 0);
    QCOMPARE(reassembler.pendingBytes(), 0);

    // Index not below the count, a zero count, a short datagram: dropped.
    QVERIFY(reassembler.addFragment(QByteArray("IMG0\0\0\0\x09\x00\x02\x00\x02\0\0\0\0x", 17), 0).isNull());
    QVERIFY(reassembler.addFragment(QByteArray("IMG0\0\0\0\x09\x00\x00\x00\x00\0\0\0\0x", 17), 0).isNull());
    QVERIFY(reassembler.addFragment(QByteArray("IMG0\0\0\0\x09\x00\x00\x00\x01\0\0\0", 15), 0).isNull());
    QCOMPARE(reassembler.pendingMessageCount(), 0);

    // A one-fragment message with an empty payload is still a message.
    const QByteArray empty = reassembler.addFragment(QByteArray("IMG0\0\0\0\x07\x00\x00\x00\x01\0\0\0\0", 16), 0);
    QVERIFY(!empty.isNull());
    QVERIFY(empty.isEmpty());
}

using Arrivals = QList<QPair<int, int>>; // fragment index and payload size, as they come

void TestFragmentReassembler::anyPayloadSizesAndOrder_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<Arrivals>("arrivals");
    QTest::addColumn<qint64>("bound"); // of pending bytes; 0 for the default

    const int full = FragmentPayloadSize;
    QTest::addRow("full fragments in order")
        << 4 << Arrivals { { 0, full }, { 1, full }, { 2, full }, { 3, 500 } } << qint64(0);
    QTest::addRow("full fragments backwards")
        << 4 << Arrivals { { 3, 1 }, { 2, full }, { 1, full }, { 0, full } } << qint64(0);
    QTest::addRow("empty last fragment") << 2 << Arrivals { { 0, full }, { 1, 0 } } << qint64(0);
    QTest::addRow("a short fragment before the last, coming last")
        << 4 << Arrivals { { 0, full }, { 3, 20 }, { 2, full }, { 1, 700 } } << qint64(0);
    QTest::addRow("a long last fragment") << 3 << Arrivals { { 0, full }, { 2, full + 1 }, { 1, full } } << qint64(0);
    QTest::addRow("the last fragment again, shorter")
        << 3 << Arrivals { { 2, 900 }, { 0, full }, { 2, 40 }, { 1, full } } << qint64(0);
    QTest::addRow("a middle fragment again, shorter")
        << 3 << Arrivals { { 1, full }, { 0, full }, { 1, 10 }, { 2, 5 } } << qint64(0);
    QTest::addRow("no room for a whole buffer")
        << 5 << Arrivals { { 4, 30 }, { 0, full }, { 2, full }, { 1, full }, { 3, full } } << qint64(5 * full - 1);
}

void TestFragmentReassembler::anyPayloadSizesAndOrder()
{
    // The message is the payloads in index order, each fragment's last copy counting,
    // whatever their sizes and order; the bound counts the datagrams held throughout.
    QFETCH(int, count);
    QFETCH(Arrivals, arrivals);
    QFETCH(qint64, bound);
    FragmentReassembler reassembler(bound > 0 ? bound : FragmentReassembler::DefaultMaxPendingBytes);
    QMap<int, QByteArray> latest;
    QByteArray delivered;
    for (qsizetype i = 0; i < arrivals.size(); ++i) {
        const auto [index, size] = arrivals.at(i);
        QByteArray payload(size, Qt::Uninitialized);
        for (int b = 0; b < size; ++b)
            payload[b] = char('a' + (i * 7 + b) % 26);
        latest[index] = payload;
        delivered = reassembler.addFragment(buildFragment(9, quint16(index), quint16(count), payload), 0);
        if (i + 1 < arrivals.size()) {
            QVERIFY(delivered.isNull());
            qint64 held = 0;
            for (const QByteArray &bytes : std::as_const(latest))
                held += FragmentHeaderSize + bytes.size();
            QCOMPARE(reassembler.pendingBytes(), held);
        }
    }
    QByteArray expected;
    for (const QByteArray &bytes : std::as_const(latest))
        expected += bytes;
    QVERIFY(!delivered.isNull());
    QCOMPARE(delivered, expected);
    QCOMPARE(reassembler.pendingMessageCount(), 0);
    QCOMPARE(reassembler.pendingBytes(), 0);
    QCOMPARE(reassembler.counters().duplicates, quint64(arrivals.size() - count));
}

void TestFragmentReassembler::staleMessagesGoAfterTheirLifetime()
{
    FragmentReassembler reassembler;
    reassembler.addFragment(buildFragment(1, 0, 2, "a"), 1000);
    reassembler.addFragment(buildFragment(2, 0, 2, "b"), 1500);
    reassembler.dropStale(1000 + FragmentReassembler::PendingLifetimeMs);
    QCOMPARE(reassembler.pendingMessageCount(), 2);
    reassembler.dropStale(1001 + FragmentReassembler::PendingLifetimeMs);
    QCOMPARE(reassembler.pendingMessageCount(), 1);
    // A later fragment does not make a message younger.
    reassembler.addFragment(buildFragment(2, 0, 2, "b"), 3400);
    reassembler.dropStale(1501 + FragmentReassembler::PendingLifetimeMs);
    QCOMPARE(reassembler.pendingMessageCount(), 0);
    QCOMPARE(reassembler.pendingBytes(), 0);

    // The straggler of a dropped message starts a message of its own, which stays incomplete.
    QVERIFY(reassembler.addFragment(buildFragment(1, 1, 2, "c"), 5000).isNull());
    QCOMPARE(reassembler.pendingMessageCount(), 1);
}

void TestFragmentReassembler::completingWhileManyAreDropped()
{
    // Many incomplete messages, then the newest one's second fragment needs the room of
    // most of them: they go, and the message it completes is still its own. Where the
    // entries lie in the hash depends on its seed, so several id ranges are tried.
    const QByteArray small(10, 's');
    const qint64 smallDatagram = FragmentHeaderSize + small.size();
    constexpr int Pending = 2000;
    const QByteArray big(int(smallDatagram * (Pending - 10)), 'b');
    for (quint32 base = 0; base < 20 * 100000; base += 100000) {
        FragmentReassembler reassembler(Pending * smallDatagram);
        for (quint32 id = base + 1; id <= base + Pending; ++id)
            QVERIFY(reassembler.addFragment(buildFragment(id, 0, 2, small), 0).isNull());
        QCOMPARE(reassembler.pendingMessageCount(), Pending);

        const QByteArray message = reassembler.addFragment(buildFragment(base + Pending, 1, 2, big), 0);
        QCOMPARE(message.size(), small.size() + big.size());
        QVERIFY(message.startsWith(small));
        QVERIFY(message.endsWith(big));
        QVERIFY(reassembler.pendingMessageCount() < 10);
        QVERIFY(reassembler.pendingBytes() <= Pending * smallDatagram);
    }
}

void TestFragmentReassembler::boundDropsOldestIncompleteFirst()
{
    const QByteArray payload(1000, 'x');
    const qint64 datagram = FragmentHeaderSize + payload.size();
    FragmentReassembler reassembler(3 * datagram);
    reassembler.addFragment(buildFragment(10, 0, 2, payload), 0);
    reassembler.addFragment(buildFragment(11, 0, 2, payload), 0);
    reassembler.addFragment(buildFragment(12, 0, 2, payload), 0);
    QCOMPARE(reassembler.pendingBytes(), 3 * datagram);

    // The fourth fragment pushes out message 10, the oldest, and nothing else.
    reassembler.addFragment(buildFragment(13, 0, 2, payload), 0);
    QCOMPARE(reassembler.pendingMessageCount(), 3);
    QVERIFY(reassembler.pendingBytes() <= 3 * datagram);
    // Completing 12 needs room too: 11, now the oldest, goes.
    QCOMPARE(reassembler.addFragment(buildFragment(12, 1, 2, payload), 0).size(), 2 * payload.size());
    QCOMPARE(reassembler.pendingMessageCount(), 1);
    // The dropped one cannot complete any more; 13 still does.
    QVERIFY(reassembler.addFragment(buildFragment(10, 1, 2, payload), 0).isNull());
    QCOMPARE(reassembler.addFragment(buildFragment(13, 1, 2, payload), 0).size(), 2 * payload.size());

    // A flood never holds more than the bound.
    for (quint32 id = 100; id < 1100; ++id) {
        reassembler.addFragment(buildFragment(id, 0, 3, payload), 0);
        QVERIFY(reassembler.pendingBytes() <= 3 * datagram);
    }
    QCOMPARE(reassembler.pendingMessageCount(), 3);
}

void TestFragmentReassembler::messageLargerThanBoundIsNeverDelivered()
{
    const QByteArray payload(1000, 'y');
    FragmentReassembler reassembler(2 * (FragmentHeaderSize + payload.size()));
    QByteArray delivered;
    for (quint16 i = 0; i < 3; ++i)
        delivered = reassembler.addFragment(buildFragment(5, i, 3, payload), 0);
    QVERIFY(delivered.isNull());
    QVERIFY(reassembler.pendingBytes() <= 2 * (FragmentHeaderSize + payload.size()));
}

void TestFragmentReassembler::duplicateDoesNotCountTwice()
{
    const QByteArray payload(1000, 'z');
    FragmentReassembler reassembler(2 * (FragmentHeaderSize + payload.size()));
    reassembler.addFragment(buildFragment(7, 0, 3, payload), 0);
    reassembler.addFragment(buildFragment(7, 0, 3, payload), 0);
    QCOMPARE(reassembler.pendingBytes(), FragmentHeaderSize + payload.size());
    reassembler.addFragment(buildFragment(7, 1, 3, payload), 0);
    QCOMPARE(reassembler.pendingMessageCount(), 1);
}

void TestFragmentReassembler::clearStartsAfresh()
{
    FragmentReassembler reassembler;
    quint32 frame = 0;
    QVERIFY(reassembler.trackParts(frameHeader(1000, 0, 1), &frame));
    QCOMPARE(frame, 1000u);
    reassembler.addFragment(buildFragment(1, 0, 2, "a"), 0);
    QVERIFY(!reassembler.trackParts(frameHeader(2000, 0, 2), &frame));
    reassembler.clear();
    QCOMPARE(reassembler.pendingMessageCount(), 0);
    QCOMPARE(reassembler.trackedFrameCount(), 0);
    QCOMPARE(reassembler.pendingBytes(), 0);

    // Frame numbers from the start again are not taken for stale ones.
    QVERIFY(!reassembler.trackParts(frameHeader(5, 0, 2), &frame));
    QCOMPARE(reassembler.trackedFrameCount(), 1);
    QVERIFY(reassembler.trackParts(frameHeader(5, 1, 2), &frame));
    QCOMPARE(frame, 5u);
}

QTEST_GUILESS_MAIN(TestFragmentReassembler)
#include "tst_fragmentreassembler.moc"
