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
