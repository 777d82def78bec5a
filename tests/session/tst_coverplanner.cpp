/*
 * Feeds hand-made batches to CoverPlanner and checks what it decides. The tables describe messages
 * as PlanMessage values, which batchOf() encodes into queue entries; plan() numbers their
 * rectangles through the whole batch and links each to a later one that covers it. A link only
 * nominates a cover: canDefer() then weighs frame numbers, pixels and the stamps already in the
 * picture. The last test defers two rectangles and restarts the plan midway, so plan(),
 * canDefer(), defer() and restartFrom() run in that order.
 */
#include "cellstamps.h"
#include "coverplanner.h"
#include "testframes.h"

#include <QtTest>

// The backlog plan on its own, without a thread or a picture: which later rectangle
// covers which, and when a covered one may be left undecoded.
class TestCoverPlanner : public QObject
{
    Q_OBJECT

private slots:
    void linksCovers_data();
    void linksCovers();
    void canDefer_data();
    void canDefer();
    void restartPutsUndecodedFirst();
};

namespace {

// In cells of 32 this makes 11 columns and 7 rows, with the last column 10 pixels wide and the
// last row 8 high.
const QSize Screen(330, 200);

/// One message of a batch: its frame and its rectangles, each a real JPEG of the given
/// size; an empty size stands for data that is no JPEG.
struct PlanMessage
{
    quint32 frameId = 1;
    QList<QRect> rects;
    QSize screen = Screen;
    // Code and screen default to what the tests hand to plan(), so a row names them only when it
    // wants a different picture.
    QString code = QStringLiteral("A1");
    bool resetStamps = false;
};

QList<CompositorQueue::Entry> batchOf(const QList<PlanMessage> &messages)
{
    QList<CompositorQueue::Entry> batch;
    for (const PlanMessage &message : messages) {
        QList<TestRect> rects;
        // A TestRect carries a position and data but no size, so the JPEG has to be encoded at the
        // rectangle's true size for the planner to learn it.
        for (const QRect &rect : message.rects)
            rects.append({ rect.topLeft(), rect.isEmpty() ? QByteArray(100, 'x') : solidJpeg(rect.size(), Qt::red) });
        batch.append(
            { message.code, frameMessage(message.frameId, message.screen, 32, rects), message.resetStamps, {} });
    }
    return batch;
}

} // namespace

// Lets the list travel through a test data column; the macro has to stand at global scope, outside
// the unnamed namespace.
Q_DECLARE_METATYPE(QList<PlanMessage>)

void TestCoverPlanner::linksCovers_data()
{
    QTest::addColumn<QList<PlanMessage>>("messages");
    // Indexes count through all messages of the batch; -1 means that no later rectangle covers
    // this one.
    QTest::addColumn<QList<int>>("next"); // per rectangle of the batch, in order
    // Rectangles that are left without a cover and can be painted at all; those with no JPEG or
    // not fitting the screen do not count.
    QTest::addColumn<int>("planned");

    const QRect cell(0, 0, 32, 32);
    QTest::addRow("alone") << QList<PlanMessage> { { 1, { cell } } } << QList<int> { -1 } << 1;
    QTest::addRow("same cell, same message")
        << QList<PlanMessage> { { 1, { cell, cell } } } << QList<int> { 1, -1 } << 1;
    QTest::addRow("same cell, next message")
        << QList<PlanMessage> { { 1, { cell } }, { 2, { cell } } } << QList<int> { 1, -1 } << 1;
    // The links form a chain, 0 to 1 to 2, so only the end of it is planned for decoding.
    QTest::addRow("the next toucher is the cover, not the last")
        << QList<PlanMessage> { { 1, { cell } }, { 2, { cell } }, { 3, { cell } } } << QList<int> { 1, 2, -1 } << 1;
    QTest::addRow("two cells under one wide rectangle")
        << QList<PlanMessage> { { 1, { cell, QRect(32, 0, 32, 32) } }, { 2, { QRect(0, 0, 64, 32) } } }
        << QList<int> { 2, 2, -1 } << 1;
    // The cover must be the next toucher of every cell of the rectangle.
    QTest::addRow("wide rectangle half covered")
        << QList<PlanMessage> { { 1, { QRect(0, 0, 64, 32) } }, { 2, { cell } } } << QList<int> { -1, -1 } << 2;
    // The left cell is touched next by rectangle 1 and the right cell by rectangle 2. No single
    // rectangle is next for both, so the wide one stays unlinked and all three are decoded.
    QTest::addRow("two later ones, one per cell")
        << QList<PlanMessage> { { 1, { QRect(0, 0, 64, 32) } }, { 2, { cell, QRect(32, 0, 32, 32) } } }
        << QList<int> { -1, -1, -1 } << 3;
    // Linked by cells: whether the cover's pixels contain it is decided when it comes up.
    QTest::addRow("part of a cell") << QList<PlanMessage> { { 1, { cell } }, { 2, { QRect(8, 8, 8, 8) } } }
                                    << QList<int> { 1, -1 } << 1;
    // The unreadable rectangle breaks the link that 0 would otherwise have to 2, and is itself not
    // counted, which leaves two decodes.
    QTest::addRow("no JPEG in between: might paint anywhere")
        << QList<PlanMessage> { { 1, { cell } }, { 2, { QRect() } }, { 3, { cell } } } << QList<int> { -1, -1, -1 }
        << 2;
    // x = 330 is the first pixel past the right edge, as x runs from 0 to 329.
    QTest::addRow("outside the screen never covers")
        << QList<PlanMessage> { { 1, { cell } }, { 2, { QRect(330, 0, 32, 32) } } } << QList<int> { -1, -1 } << 1;
    QTest::addRow("larger than the screen never covers")
        << QList<PlanMessage> { { 1, { cell } }, { 2, { QRect(0, 0, 331, 32) } } } << QList<int> { -1, -1 } << 1;
    QTest::addRow("another screen size starts another picture")
        << QList<PlanMessage> { { 1, { cell } }, { 2, { cell }, QSize(320, 200) } } << QList<int> { -1, -1 } << 2;
    QTest::addRow("another code starts another picture")
        << QList<PlanMessage> { { 1, { cell } }, { 2, { cell }, Screen, QStringLiteral("B2") } }
        << QList<int> { -1, -1 } << 2;
    // The detach entry brings no rectangles, yet the same cell on either side of it is not linked
    // across.
    QTest::addRow("a detach in between") << QList<PlanMessage> { { 1, { cell } },
        { 0, {}, Screen, QStringLiteral("A1"), true }, { 2, { cell } } }
                                         << QList<int> { -1, -1 } << 2;
}

void TestCoverPlanner::linksCovers()
{
    QFETCH(QList<PlanMessage>, messages);
    QFETCH(QList<int>, next);
    QFETCH(int, planned);

    const QList<CompositorQueue::Entry> batch = batchOf(messages);
    CoverPlanner planner;
    const QList<QPair<qsizetype, qsizetype>> ranges = planner.plan(
        batch, CoverPlanner::Geometry { Screen.width(), Screen.height(), 32 }, true, QStringLiteral("A1"));
    QCOMPARE(ranges.size(), batch.size());
    // The ranges must follow each other without gaps. An entry with no rectangles keeps its place
    // with length 0: the detach row gives (0, 1), (1, 0), (1, 1).
    qsizetype first = 0;
    for (qsizetype e = 0; e < batch.size(); ++e) {
        QCOMPARE(ranges[e].first, first);
        QCOMPARE(ranges[e].second, qsizetype(messages[e].resetStamps ? 0 : messages[e].rects.size()));
        first += ranges[e].second;
    }
    QList<int> links;
    for (qsizetype i = 0; i < planner.size(); ++i)
        links.append(planner[i].next);
    QCOMPARE(links, next);
    QCOMPARE(planner.plannedDecodes(), qsizetype(planned));
}

void TestCoverPlanner::canDefer_data()
{
    QTest::addColumn<uint>("frame");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<uint>("coverFrame");
    QTest::addColumn<QRect>("cover");
    // The two negative values differ: -1 passes a grid that was set up but never marked, -2 passes
    // a null pointer.
    QTest::addColumn<qint64>("stamp"); // of the cells under rect; -1 unpainted, -2 no stamps at all
    QTest::addColumn<bool>("deferred");

    const QRect cell(0, 0, 32, 32);
    QTest::addRow("newer cover, fresh picture") << 1u << cell << 2u << cell << qint64(-2) << true;
    QTest::addRow("same frame") << 5u << cell << 5u << cell << qint64(-1) << true;
    // Arrival order makes the link, but frame order decides. A cell showing frame 5 would refuse
    // frame 4, so frame 5 is the one to be seen and must be decoded.
    QTest::addRow("older cover in a later message") << 5u << cell << 4u << cell << qint64(-1) << false;
    QTest::addRow("cover across a wrap") << 0xFFFFFFFFu << cell << 0u << cell << qint64(-1) << true;
    QTest::addRow("cover 2^31 ahead is behind") << 0u << cell << 0x80000000u << cell << qint64(-1) << false;
    // Both touch the same cell, so they are linked, but the cover paints only the upper 16 of 32
    // pixel rows; skipping the first would lose the lower half.
    QTest::addRow("cover leaves part of the cell") << 1u << cell << 2u << QRect(0, 0, 32, 16) << qint64(-1) << false;
    QTest::addRow("wider cover") << 1u << cell << 2u << QRect(0, 0, 64, 32) << qint64(-1) << true;
    // Stamp 3 would turn the cover's frame 2 away, so the cover cannot be relied on to paint here.
    QTest::addRow("cell shows a frame newer than the cover") << 1u << cell << 2u << cell << qint64(3) << false;
    QTest::addRow("cell shows an older frame") << 1u << cell << 2u << cell << qint64(0) << true;
    QTest::addRow("cell shows the cover's frame") << 1u << cell << 2u << cell << qint64(2) << true;
}

void TestCoverPlanner::canDefer()
{
    QFETCH(uint, frame);
    QFETCH(QRect, rect);
    QFETCH(uint, coverFrame);
    QFETCH(QRect, cover);
    QFETCH(qint64, stamp);
    QFETCH(bool, deferred);

    const QList<CompositorQueue::Entry> batch = batchOf({ { frame, { rect } }, { coverFrame, { cover } } });
    CoverPlanner planner;
    planner.plan(batch, CoverPlanner::Geometry { Screen.width(), Screen.height(), 32 }, true, QStringLiteral("A1"));
    QCOMPARE(planner.size(), qsizetype(2));
    // The link exists in every row, so a refusal below comes from canDefer() and not from a
    // missing cover.
    QCOMPARE(planner[0].next, 1);
    CellStamps stamps;
    // Same screen and cell size as the planned geometry, so that cell indexes mean the same in
    // both.
    stamps.setUp(Screen, 32);
    if (stamp >= 0)
        stamps.forEachCell(rect, [&](int index, int, int) { stamps.mark(index, quint32(stamp)); });
    QCOMPARE(planner.canDefer(0, stamp == -2 ? nullptr : &stamps), deferred);
}

void TestCoverPlanner::restartPutsUndecodedFirst()
{
    // Rectangles 0 and 1 wait under covers still to come when newer messages join at
    // rectangle 3: they go first, in their order, then the rest, all unlinked.
    const QRect cell(0, 0, 32, 32);
    const QRect right(32, 0, 32, 32);
    // The second message lists its cells in swapped order, so the links cross: 0 waits for 4 and 1
    // for 3.
    const QList<CompositorQueue::Entry> batch
        = batchOf({ { 1, { cell, right, QRect(64, 0, 32, 32) } }, { 2, { right, cell } } });
    CoverPlanner planner;
    planner.plan(batch, CoverPlanner::Geometry { Screen.width(), Screen.height(), 32 }, true, QStringLiteral("A1"));
    QCOMPARE(planner[0].next, 4);
    QCOMPARE(planner[1].next, 3);
    QVERIFY(planner.canDefer(1, nullptr));
    // Rectangle 1 is deferred before 0, so the order checked after the restart must come from
    // their place in the batch and not from the order of deferring.
    planner.defer(1);
    QVERIFY(planner.canDefer(0, nullptr));
    planner.defer(0);
    QCOMPARE(planner[3].covered.size(), qsizetype(1));
    QCOMPARE(planner[4].covered.size(), qsizetype(1));

    QCOMPARE(planner.restartFrom(3), qsizetype(2));
    // Four of five remain: rectangle 2 lies before the restart point and was not deferred, so it
    // drops out. Old 0, 1, 3, 4 become 0, 1, 2, 3.
    QCOMPARE(planner.size(), qsizetype(4));
    const QList<QRect> order { cell, right, right, cell };
    const QList<quint32> frames { 1, 1, 2, 2 };
    for (qsizetype i = 0; i < planner.size(); ++i) {
        QCOMPARE(planner[i].clipped, order[i]);
        QCOMPARE(planner[i].frameId, frames[i]);
        // The old links named rectangles 3 and 4. After the renumbering 3 is the former 4 and
        // there is no 4, so a link kept over would point at the wrong rectangle or past the end.
        QCOMPARE(planner[i].next, -1);
        QVERIFY(planner[i].covered.isEmpty());
    }
}

QTEST_MAIN(TestCoverPlanner)
#include "tst_coverplanner.moc"
