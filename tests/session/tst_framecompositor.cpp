/*
 * Feeds frame messages, each a header and a run of JPEG rectangles, to a FrameCompositor and
 * checks the pictures it emits, its per-cell frame stamps and its counters. Each test starts with
 * a fresh compositor, probe and spy; a plain enqueue followed by the probe's barrier is enough for
 * simple cases, while hold and release gather several messages into one batch. The randomised
 * tests also pass the same messages, in order, to PlainCompositor, a slow reference that decodes
 * every record, and demand the same pixels and stamps. Lambdas connected directly to composed run
 * on the emitting worker, so the state they share with the test must be settled before the worker
 * is released.
 */
#include "checkedspy.h"
#include "framecompositor.h"
#include "framecompositorprobe.h"
#include "jpegcorpus.h"
#include "testframes.h"
#include "testwait.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <utility>

// Every case goes through enqueue and the worker thread; the probe only makes the
// moments of observation deterministic.
class TestFrameCompositor : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls these three by name: initTestCase once before the first test, init and cleanup
    // around each test function and, for a test with data, around each of its rows.
    void initTestCase();
    void init();
    void cleanup();

    void firstMessageSetsUpBlackGrid();
    void emptyMessageAfterSetUpEmitsNothing();
    // Qt Test runs a slot ending in _data first to fill a table, then the slot without the suffix
    // once per row, where QFETCH reads the columns by name. Names and column types of a pair must
    // therefore be kept in step.
    void malformedMessagesPaintNothing_data();
    void malformedMessagesPaintNothing();
    void sourcePartFollowsTarget();
    void clipsAtEdges_data();
    void clipsAtEdges();
    void newerFrameWinsPerCell_data();
    void newerFrameWinsPerCell();
    void olderFrameFillsOnlyOlderCells();
    void laterRectOfSameMessageOverwrites();
    void pictureRestartsOnGeometryChange_data();
    void pictureRestartsOnGeometryChange();
    void twoCodesInOneBatch();
    void codeChangeToEmptyPictureEmitsNothing();
    void badRecordsEndOrSkip_data();
    void badRecordsEndOrSkip();
    void lateDecodeFailureLeavesPicture_data();
    void lateDecodeFailureLeavesPicture();
    void emittedPictureStaysUnchanged();
    void grayscaleTileIsPainted();
    void matchesPlainPainting_data();
    void matchesPlainPainting();
    void backlogMatchesPlainPainting_data();
    void backlogMatchesPlainPainting();
    void backlogDecodesOnlyWhatShows();
    void newerMessagesJoinBatchInHand_data();
    void newerMessagesJoinBatchInHand();
    void lateScreenCutsBatchShort();
    void detachRestartsStampsKeepsPixels();
    void detachDropsQueuedMessages();
    void backlogOnAnExistingPictureSkipsHiddenRects();
    void queueRefusesPastItsBound();
    void batchEnqueueKeepsSingleBounds_data();
    void batchEnqueueKeepsSingleBounds();
    void oversizedJpegIsNeverDecoded_data();
    void oversizedJpegIsNeverDecoded();
    void flippingScreenSizeAllocatesNothing();
    void twoHeldPicturesNeverChange();
    void wholeScreenSideBySide_data();
    void wholeScreenSideBySide();
    void newerMessagesJoinSideBySide();

private:
    /// Enqueues messages under one code and returns once the worker has handled them.
    void run(const QList<QByteArray> &messages, const QString &code = QStringLiteral("A1"));
    // The composed signal carries the code as argument 0 and the picture as argument 1. Gives a
    // null image while nothing has been emitted. Tests that reset m_spy must not call this, as it
    // reads through the pointer.
    QImage lastFrame() const { return m_spy->isEmpty() ? QImage() : m_spy->last().at(1).value<QImage>(); }

    // Declared before the probe and the spy, which both refer to it, so that it is also destroyed
    // after them.
    std::unique_ptr<FrameCompositor> m_compositor;
    std::unique_ptr<FrameCompositorProbe> m_probe;
    std::unique_ptr<QSignalSpy> m_spy;
};

namespace {

// With 64 pixel cells this screen has 1280 / 64 = 20 columns, but 800 / 64 = 12.5 rows, so there
// are 13 rows and 260 cells. The last row starts at y = 768 and is 32 pixels high, which brings
// clipping at the bottom into every test that covers the whole screen.
const QSize Screen(1280, 800);
const QSize Cell(64, 64);

/// The compositing rules done the plain way: decode each record on its own and draw
/// every accepted cell part with a painter. The compositor must agree pixel for pixel.
class PlainCompositor
{
public:
    // Returns true if at least one cell part was drawn, which is the condition under which the
    // tests expect a picture to be emitted. A refused header leaves picture and stamps alone.
    // There is no upper limit on the screen size here, so it must be fed sizes that the compositor
    // accepts.
    bool apply(const QByteArray &message)
    {
        FrameHeader header;
        if (!parseFrameHeader(message, &header) || !header.screenWidth || !header.screenHeight || !header.cellSize)
            return false;
        const QSize size(header.screenWidth, header.screenHeight);
        // The first message gets here too, because a null picture has size 0 x 0. The set-up comes
        // before the records are looked at, so a message without rectangles still restarts the
        // picture while the result stays false.
        if (picture.size() != size || m_cellSize != header.cellSize) {
            picture = QImage(size, QImage::Format_RGB32);
            picture.fill(Qt::black);
            m_cellSize = header.cellSize;
            // Rounds up so that a cut-off last column or row gets cells of its own: 330 x 200 with
            // cell size 32 gives (330 + 31) / 32 = 11 columns and (200 + 31) / 32 = 7 rows, 77
            // stamps in all. A stamp of -1 marks a cell not painted yet; qint64 has room for it
            // beside every 32-bit frame number.
            m_columns = (size.width() + m_cellSize - 1) / m_cellSize;
            m_stamps = QList<qint64>(m_columns * ((size.height() + m_cellSize - 1) / m_cellSize), -1);
        }
        bool changed = false;
        qsizetype pos = FrameHeaderSize;
        // Must come after the set-up above, which replaces the image. Images that share their
        // pixels with picture stay as they are, since writing through the painter detaches picture
        // from them first.
        QPainter painter(&picture);
        RectRecord record;
        // A record that does not parse ends the walk, as its length cannot be relied on to find
        // the next one. What earlier records painted stays.
        for (int i = 0; i < header.rectCount && parseRectRecord(message, pos, &record); ++i) {
            // Steps on before the tile is judged, so that each continue below leads to the next
            // record instead of the same one.
            pos += RectHeaderSize + qsizetype(record.length);
            const int x = record.x;
            const int y = record.y;
            // Wraps the record's bytes without copying them; that is enough because the decoded
            // tile has pixels of its own. Naming the format keeps Qt from trying its other image
            // readers on the data.
            const QImage tile = QImage::fromData(QByteArray::fromRawData(record.data, record.length), "JPEG");
            // No rectangle of a screen is larger than the screen.
            if (tile.isNull() || tile.width() > size.width() || tile.height() > size.height())
                continue;
            // Clips to the screen: a 64 pixel wide tile at x = 1250 on a 1280 pixel screen keeps x
            // 1250 to 1279, 30 pixels. The intersection is empty for a tile that lies wholly
            // outside.
            const QRect target = QRect(x, y, tile.width(), tile.height()) & picture.rect();
            if (target.isEmpty())
                continue;
            // QRect's bottom and right are the last pixels inside, hence the <= in both loops. A
            // target ending at x = 1279 gives 1279 / 64 = 19, the last of 20 columns, while 1280
            // would give a column that does not exist.
            for (int row = target.top() / m_cellSize; row <= target.bottom() / m_cellSize; ++row) {
                for (int column = target.left() / m_cellSize; column <= target.right() / m_cellSize; ++column) {
                    qint64 &stamp = m_stamps[column + row * m_columns];
                    // An older frame leaves the cell alone; an equal number passes, so that a
                    // later rectangle of the same message can overwrite an earlier one. The sign
                    // is tested first because -1 cast to quint32 would pass for frame 4294967295.
                    if (stamp >= 0 && serialDiff(header.frameId, quint32(stamp)) < 0)
                        continue;
                    const QRect part = QRect(column * m_cellSize, row * m_cellSize, m_cellSize, m_cellSize) & target;
                    // Moving the part by (-x, -y) turns screen coordinates into tile coordinates.
                    // For a tile at (32, 32) and the cell starting at (64, 64), the source begins
                    // at (32, 32) within the tile.
                    painter.drawImage(part.topLeft(), tile, part.translated(-x, -y));
                    // The stamp speaks for the whole cell even where the tile covered just a part
                    // of it, so an older frame can no longer fill the remainder.
                    stamp = header.frameId;
                    changed = true;
                }
            }
        }
        return changed;
    }

    // Mirrors what detach does in the compositor: the pixels stay, and the next message paints
    // whatever its frame number is.
    void resetStamps() { m_stamps.fill(-1); }

    QImage picture;
    // Row by row, index column + row * columns. The tests compare the whole list with the probe's
    // stamps, so the order is part of what they check.
    QList<qint64> m_stamps;

private:
    int m_cellSize = 0;
    int m_columns = 0;
};

/// Makes a JPEG declare another size in its frame header; the data behind stays.
QByteArray withDeclaredSize(QByteArray jpeg, int width, int height)
{
    // Looks for the baseline frame header marker. Behind its two bytes come a two-byte length and
    // one byte of precision, then height and width, which gives the offsets 5 to 8 below. Without
    // such a marker the result is empty, and the caller has to check for that.
    const qsizetype sof = jpeg.indexOf(QByteArray("\xff\xc0", 2));
    if (sof < 0)
        return {};
    // Height comes before width, each with the high byte first: a height of 801 is 0x0321 and is
    // stored as 0x03, 0x21. Both values have to fit into 16 bits.
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width);
    return jpeg;
}

/// Rectangles for randomised backlogs: whole cells, several cells, parts of cells, ones
/// that fail late or are cut off in the scan, junk, and odd images of the corpus.
QList<QByteArray> backlogTiles(quint32 seed)
{
    QList<QByteArray> tiles;
    for (const QSize &size :
        { QSize(32, 32), QSize(32, 32), QSize(64, 32), QSize(64, 64), QSize(96, 64), QSize(48, 40), QSize(20, 12) }) {
        // The growing list size goes into the noise seed, so the 21 tiles get different seeds:
        // 11000 to 11020 for seed 11. The size 32 x 32 is listed twice and is therefore drawn more
        // often than the others.
        for (quint32 k = 0; k < 3; ++k)
            tiles.append(noiseJpeg(size, seed * 1000 + quint32(tiles.size())));
    }
    for (const QSize &size : { QSize(32, 32), QSize(64, 64), QSize(64, 32) }) {
        QByteArray lateFailure = noiseJpeg(size, seed + 7);
        // The two bytes taken off are the end marker; a second frame header and a new end marker
        // take their place. Such a tile looks like a full cover of its cells until the decoder has
        // gone through it, so whatever it was thought to hide has to be painted after all.
        lateFailure.chop(2);
        lateFailure += QByteArray::fromHex("ffc0001108004000400301220002110103110100ffd9");
        tiles.append(lateFailure);
        tiles.append(noiseJpeg(size, seed + 9).left(60)); // truncated in the scan
    }
    tiles.append(QByteArray(200, 'x'));
    const QList<CorpusEntry> corpus = jpegCorpus();
    // Starting at the seed with a fixed step gives neighbouring seeds different images: 11, 40, 69
    // and so on for seed 11, and 12, 41, 70 for seed 12, as far as the corpus goes.
    for (qsizetype i = seed; i < corpus.size(); i += 29)
        tiles.append(corpus[i].jpeg);

    return tiles;
}

/// A message that fills the whole screen with one colour, a cell per rectangle.
QByteArray wholeScreen(quint32 frameId, const QColor &color, const QSize &screen = QSize(1280, 800))
{
    // On the default screen this makes 20 * 13 = 260 rectangles. Those of the bottom row start at
    // y = 768 and reach 32 pixels below the edge, so they get clipped.
    QList<TestRect> rects;
    for (int y = 0; y < screen.height(); y += 64) {
        for (int x = 0; x < screen.width(); x += 64)
            rects.append({ { x, y }, solidJpeg(QSize(64, 64), color) });
    }
    return frameMessage(frameId, screen, 64, rects);
}

} // namespace

void TestFrameCompositor::initTestCase()
{
    // The JPEG reader's own complaints about the broken images fed here are expected.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio.jpeg=false"));
}

void TestFrameCompositor::init()
{
    // A new compositor per test also means counters that start from zero, which the tests
    // comparing a counter with a fixed number depend on.
    m_compositor = std::make_unique<FrameCompositor>();
    m_probe = std::make_unique<FrameCompositorProbe>(*m_compositor);
    m_spy = std::make_unique<CheckedSpy>(m_compositor.get(), &FrameCompositor::composed);
    // A failed connection would leave the count at 0 for good, and each test that expects no
    // emission would pass for the wrong reason.
    QVERIFY(m_spy->isValid());
}

void TestFrameCompositor::cleanup()
{
    // Spy and probe refer to the compositor and have to go first. Resetting the spy again is
    // harmless in tests that have already dropped it.
    m_spy.reset();
    m_probe.reset();
    m_compositor.reset();
}

void TestFrameCompositor::run(const QList<QByteArray> &messages, const QString &code)
{
    // The worker may take the first message while later ones are still being queued, so this does
    // not decide how messages are grouped into batches. Tests that depend on one batch use hold
    // and release instead.
    for (const QByteArray &message : messages)
        m_compositor->enqueue(code, message);
    // After this, a spy count of 0 means that nothing was emitted, not that nothing has been
    // emitted yet.
    m_probe->barrier();
}

void TestFrameCompositor::firstMessageSetsUpBlackGrid()
{
    // A valid header alone sets up picture and grid. As nothing is painted there is no emission,
    // and the black picture can be seen through the probe only.
    run({ frameMessage(1, Screen, 64, {}) });
    QCOMPARE(m_spy->count(), 0);
    QCOMPARE(m_probe->gridColumns(), 20);
    QCOMPARE(m_probe->cellCount(), 20 * 13);
    QImage black(Screen, QImage::Format_RGB32);
    black.fill(Qt::black);
    QCOMPARE(m_probe->image(), black);

    // The last, half-height row of cells exists and is painted clipped.
    run({ frameMessage(2, Screen, 64, { { { 1216, 768 }, solidJpeg(Cell, Qt::red) } }) });
    QCOMPARE(m_spy->count(), 1);
    QCOMPARE(m_spy->at(0).at(0).toString(), QStringLiteral("A1"));
    const QImage frame = lastFrame();
    QCOMPARE(frame.size(), Screen);
    QCOMPARE(frame.format(), QImage::Format_RGB32);
    COMPARE_COLOR(frame, 1279, 799, Qt::red);
    // (1216, 768) is the first pixel of the last cell, column 19 and row 12. The two black checks
    // that follow lie one pixel to the left of the cell and one above it.
    COMPARE_COLOR(frame, 1216, 768, Qt::red);
    COMPARE_COLOR(frame, 1215, 799, Qt::black);
    COMPARE_COLOR(frame, 1279, 767, Qt::black);
    COMPARE_COLOR(frame, 0, 0, Qt::black);
    COMPARE_COLOR(frame, 640, 400, Qt::black);
}

void TestFrameCompositor::emptyMessageAfterSetUpEmitsNothing()
{
    run({ frameMessage(1, Screen, 64, { { { 0, 0 }, solidJpeg(Cell, Qt::red) } }) });
    QCOMPARE(m_spy->count(), 1);
    run({ frameMessage(2, Screen, 64, {}) });
    QCOMPARE(m_spy->count(), 1);
    // ... and did not disturb the picture.
    run({ frameMessage(3, Screen, 64, { { { 64, 0 }, solidJpeg(Cell, Qt::blue) } }) });
    QCOMPARE(m_spy->count(), 2);
    // Had the message without rectangles restarted the picture, this pixel would be black in the
    // frame that message 3 brings out.
    COMPARE_COLOR(lastFrame(), 10, 10, Qt::red);
    COMPARE_COLOR(lastFrame(), 70, 10, Qt::blue);
}

void TestFrameCompositor::malformedMessagesPaintNothing_data()
{
    QTest::addColumn<QByteArray>("message");

    const QByteArray good = frameMessage(1, Screen, 64, { { { 0, 0 }, solidJpeg(Cell, Qt::red) } });
    // Replaces just the first four bytes; header fields and rectangle behind them are those of the
    // good message, so the refusal can come from nothing else.
    QTest::addRow("not a frame message") << QByteArray("RCT1") + good.mid(4);
    QTest::addRow("header cut short") << good.left(FrameHeaderSize - 1);
    // A zero in any of these three header fields leaves no picture or no grid to compute: the cell
    // size is a divisor, and a screen without width or height has no pixels.
    QTest::addRow("width 0") << frameMessage(1, QSize(0, 800), 64, { { { 0, 0 }, solidJpeg(Cell, Qt::red) } });
    QTest::addRow("height 0") << frameMessage(1, QSize(1280, 0), 64, { { { 0, 0 }, solidJpeg(Cell, Qt::red) } });
    QTest::addRow("cell size 0") << frameMessage(1, Screen, 0, { { { 0, 0 }, solidJpeg(Cell, Qt::red) } });
    QTest::addRow("not JPEG") << frameMessage(1, Screen, 64, { { { 0, 0 }, QByteArray(600, 'x') } });
    // Would need 16 GiB for the picture and 32 GiB for the stamps.
    QTest::addRow("no screen is that large")
        << frameMessage(1, QSize(65535, 65535), 1, { { { 0, 0 }, solidJpeg(Cell, Qt::red) } });
    // The screen is within the limits on width and height; what has to be refused is the 4000 *
    // 4000 = 16 million cells that a cell size of 1 leads to.
    QTest::addRow("far too many cells") << frameMessage(
        1, QSize(4000, 4000), 1, { { { 0, 0 }, solidJpeg(Cell, Qt::red) } });
    // One pixel over the limit in one direction, with the other left ordinary, so that each limit
    // is tested on its own.
    QTest::addRow("wider than 7680") << frameMessage(
        1, QSize(7681, 800), 64, { { { 0, 0 }, solidJpeg(Cell, Qt::red) } });
    QTest::addRow("higher than 4320") << frameMessage(
        1, QSize(1280, 4321), 64, { { { 0, 0 }, solidJpeg(Cell, Qt::red) } });
}

void TestFrameCompositor::malformedMessagesPaintNothing()
{
    QFETCH(QByteArray, message);
    run({ frameMessage(1, Screen, 64, { { { 0, 0 }, solidJpeg(Cell, Qt::blue) } }) });
    QCOMPARE(m_spy->count(), 1);
    // All rows carry frame number 1, the number the blue cell already has. An equal number may
    // repaint, so it is not the stamp that keeps the red tile out.
    run({ message });
    QCOMPARE(m_spy->count(), 1);
    // The picture there was is kept as it was.
    run({ frameMessage(2, Screen, 64, { { { 64, 0 }, solidJpeg(Cell, Qt::green) } }) });
    QCOMPARE(m_spy->count(), 2);
    // Blue here also shows that a refused header with another size or cell size did not restart
    // the picture.
    COMPARE_COLOR(lastFrame(), 10, 10, Qt::blue);
    COMPARE_COLOR(lastFrame(), 70, 10, Qt::green);
}

void TestFrameCompositor::sourcePartFollowsTarget()
{
    // A 128 x 128 tile at (32, 32) touches nine cells; each cell gets the matching part.
    const QByteArray tile = quadrantJpeg(QSize(128, 128), Qt::red, Qt::green, Qt::blue, Qt::white);
    run({ frameMessage(1, Screen, 64, { { { 32, 32 }, tile } }) });
    QCOMPARE(m_spy->count(), 1);
    const QImage frame = lastFrame();
    COMPARE_COLOR(frame, 31, 31, Qt::black);
    COMPARE_COLOR(frame, 40, 40, Qt::red);
    // The tile covers 32 to 159 in both directions and its quadrants meet at 96. Pixel (90, 90) is
    // (58, 58) within the tile, still red, yet it lies in the second cell of its row; if each cell
    // were painted from the tile's origin, the colours would shift from cell to cell.
    COMPARE_COLOR(frame, 90, 90, Qt::red);
    COMPARE_COLOR(frame, 100, 40, Qt::green);
    COMPARE_COLOR(frame, 159, 40, Qt::green);
    COMPARE_COLOR(frame, 40, 150, Qt::blue);
    COMPARE_COLOR(frame, 150, 150, Qt::white);
    // 32 + 128 = 160 is the first pixel beyond the tile, although the cell it lies in, 128 to 191,
    // is partly painted.
    COMPARE_COLOR(frame, 160, 150, Qt::black);
    COMPARE_COLOR(frame, 150, 160, Qt::black);
}

void TestFrameCompositor::clipsAtEdges_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<bool>("painted");
    QTest::addColumn<QPoint>("inside");

    // The last column is a visible pixel that the tile must reach after clipping. Rows that paint
    // nothing leave it at its default, as the test returns before using it.
    QTest::addRow("past the right edge") << QPoint(1250, 100) << true << QPoint(1279, 120);
    QTest::addRow("past the bottom edge") << QPoint(100, 780) << true << QPoint(120, 799);
    QTest::addRow("past the corner") << QPoint(1270, 790) << true << QPoint(1279, 799);
    QTest::addRow("right of the screen") << QPoint(1280, 100) << false << QPoint();
    QTest::addRow("below the screen") << QPoint(100, 800) << false << QPoint();
    // 65535 is the largest 16-bit coordinate. Were the tile's size added to it in 16 bits, 65535 +
    // 64 would wrap to 63 and the tile would seem to end on the screen.
    QTest::addRow("far outside") << QPoint(65535, 65535) << false << QPoint();
}

void TestFrameCompositor::clipsAtEdges()
{
    QFETCH(QPoint, at);
    QFETCH(bool, painted);
    QFETCH(QPoint, inside);

    run({ frameMessage(1, Screen, 64, { { at, solidJpeg(Cell, Qt::green) } }) });
    QCOMPARE(m_spy->count(), painted ? 1 : 0);
    if (!painted) {
        // Nothing was drawn into the set-up picture either.
        const QImage picture = m_probe->image();
        // There is no emission to look at, so the picture comes from the probe. The size check
        // shows that the header did set it up, and that the black corners are not those of some
        // other image.
        QCOMPARE(picture.size(), Screen);
        QCOMPARE(picture.pixel(1279, 799), qRgb(0, 0, 0));
        QCOMPARE(picture.pixel(0, 0), qRgb(0, 0, 0));
        return;
    }
    const QImage frame = lastFrame();
    COMPARE_COLOR(frame, inside.x(), inside.y(), Qt::green);
    COMPARE_COLOR(frame, at.x(), at.y(), Qt::green);
    // Every painted row starts at 100 or more in both directions, so stepping one pixel left or up
    // stays on the screen. Those neighbours share a cell with the tile and must still be black.
    COMPARE_COLOR(frame, at.x() - 1, at.y(), Qt::black);
    COMPARE_COLOR(frame, at.x(), at.y() - 1, Qt::black);
}

void TestFrameCompositor::newerFrameWinsPerCell_data()
{
    QTest::addColumn<uint>("first");
    QTest::addColumn<uint>("second");
    QTest::addColumn<bool>("secondWins");

    QTest::addRow("late 9 after 10") << 10u << 9u << false;
    QTest::addRow("10 again") << 10u << 10u << true;
    QTest::addRow("11 after 10") << 10u << 11u << true;
    // Frame numbers are compared by their difference modulo 2^32: 0 - 4294967295 wraps to +1, so 0
    // is the newer one. In the next row, 5 is 5 + 16 = 21 ahead of 2^32 - 16.
    QTest::addRow("0 after 2^32 - 1") << 0xFFFFFFFFu << 0u << true;
    QTest::addRow("5 after 2^32 - 16") << 0xFFFFFFF0u << 5u << true;
    QTest::addRow("2^32 - 1 after 0") << 0u << 0xFFFFFFFFu << false;
    // Exactly half the range apart, neither number is clearly ahead. Read as a signed 32-bit value
    // the difference is -2^31, so the second frame counts as older and is refused.
    QTest::addRow("2^31 ahead") << 0u << 0x80000000u << false;
}

void TestFrameCompositor::newerFrameWinsPerCell()
{
    QFETCH(uint, first);
    QFETCH(uint, second);
    QFETCH(bool, secondWins);

    run({ frameMessage(first, Screen, 64, { { { 0, 0 }, solidJpeg(Cell, Qt::red) } }) });
    QCOMPARE(m_spy->count(), 1);
    run({ frameMessage(second, Screen, 64, { { { 0, 0 }, solidJpeg(Cell, Qt::blue) } }) });
    // A refused rectangle paints no cell, and a message that paints no cell brings out no picture.
    QCOMPARE(m_spy->count(), secondWins ? 2 : 1);
    COMPARE_COLOR(lastFrame(), 32, 32, secondWins ? QColor(Qt::blue) : QColor(Qt::red));

    if (!secondWins) {
        // The cell still belongs to the first frame: another rectangle of it overwrites.
        run({ frameMessage(first, Screen, 64, { { { 0, 0 }, solidJpeg(Cell, Qt::green) } }) });
        // One emission for the first frame, none for the refused one and one for this repaint with
        // an equal number.
        QCOMPARE(m_spy->count(), 2);
        COMPARE_COLOR(lastFrame(), 32, 32, Qt::green);
    }
}

void TestFrameCompositor::olderFrameFillsOnlyOlderCells()
{
    run({ frameMessage(10, Screen, 64, { { { 64, 0 }, solidJpeg(Cell, Qt::red) } }) });
    // A late frame 9 covering cells 0 and 1 of the top row: only cell 0 takes it.
    run({ frameMessage(9, Screen, 64, { { { 0, 0 }, solidJpeg(QSize(128, 64), Qt::blue) } }) });
    // A message counts as painting as soon as one of its cells is accepted, so the partly refused
    // frame 9 emits as well.
    QCOMPARE(m_spy->count(), 2);
    const QImage frame = lastFrame();
    COMPARE_COLOR(frame, 10, 10, Qt::blue);
    // The last pixel of cell 0. The check below it begins with x = 64, the first column of cell 1,
    // so the two show that the border between accepted and refused runs exactly along the cell
    // edge.
    COMPARE_COLOR(frame, 63, 63, Qt::blue);
    COMPARE_COLOR(frame, 64, 10, Qt::red);
    COMPARE_COLOR(frame, 127, 63, Qt::red);
}

void TestFrameCompositor::laterRectOfSameMessageOverwrites()
{
    run({ frameMessage(4, Screen, 64,
        { { { 0, 0 }, solidJpeg(QSize(128, 128), Qt::red) }, { { 64, 64 }, solidJpeg(Cell, Qt::blue) } }) });
    // Both rectangles go into one picture; there is no emission per rectangle. The second has the
    // stamp's own number, 4, and would be lost if equal numbers were refused.
    QCOMPARE(m_spy->count(), 1);
    const QImage frame = lastFrame();
    COMPARE_COLOR(frame, 10, 10, Qt::red);
    COMPARE_COLOR(frame, 100, 100, Qt::blue);
}

void TestFrameCompositor::pictureRestartsOnGeometryChange_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<int>("cellSize");

    // The picture keeps its size here and just the grid changes, from 20 to 1280 / 32 = 40
    // columns. Comparing picture sizes alone would miss this case.
    QTest::addRow("cell size only") << Screen << 32;
    QTest::addRow("width") << QSize(1024, 800) << 64;
    QTest::addRow("height") << QSize(1280, 768) << 64;
}

void TestFrameCompositor::pictureRestartsOnGeometryChange()
{
    QFETCH(QSize, screen);
    QFETCH(int, cellSize);

    run({ frameMessage(50, Screen, 64, { { { 0, 0 }, solidJpeg(Cell, Qt::red) } }) });
    QCOMPARE(m_spy->count(), 1);
    // An older frame number: the stamps were reset with the picture, so it paints.
    run({ frameMessage(40, screen, cellSize, { { { 128, 128 }, solidJpeg(Cell, Qt::blue) } }) });
    QCOMPARE(m_spy->count(), 2);
    const QImage frame = lastFrame();
    QCOMPARE(frame.size(), screen);
    // Red would mean that pixels of the old picture had been carried over into the new one.
    COMPARE_COLOR(frame, 10, 10, Qt::black);
    COMPARE_COLOR(frame, 130, 130, Qt::blue);
    // Gives 40, 16 and 20 columns for the three rows. With the height changed the column count
    // stays 20 and only the number of rows drops, from 13 to 12.
    QCOMPARE(m_probe->gridColumns(), (screen.width() + cellSize - 1) / cellSize);
}

void TestFrameCompositor::twoCodesInOneBatch()
{
    run({ frameMessage(5, Screen, 64, { { { 0, 0 }, solidJpeg(Cell, Qt::red) } }) }, QStringLiteral("A1"));
    QCOMPARE(m_spy->count(), 1);

    // Keeps the worker from taking the first message before the second is queued; otherwise the
    // two codes would end up in separate batches and A1 would emit a picture of its own.
    m_probe->hold();
    m_compositor->enqueue(
        QStringLiteral("A1"), frameMessage(6, Screen, 64, { { { 64, 0 }, solidJpeg(Cell, Qt::green) } }));
    m_compositor->enqueue(
        QStringLiteral("B2"), frameMessage(1, Screen, 64, { { { 128, 0 }, solidJpeg(Cell, Qt::blue) } }));
    // Makes sure that both messages are still waiting, without which the rest of the test would
    // say nothing about a shared batch.
    QCOMPARE(m_probe->queuedCount(), 2);
    m_probe->release();
    m_probe->barrier();

    // One more than before, not two: the batch ends on B2, so A1's new state is not shown in
    // between.
    QCOMPARE(m_spy->count(), 2);
    QCOMPARE(m_spy->last().at(0).toString(), QStringLiteral("B2"));
    const QImage frame = lastFrame();
    // The red cell from A1's earlier picture and the green one from the same batch must both be
    // gone, since another code starts from black.
    COMPARE_COLOR(frame, 10, 10, Qt::black);
    COMPARE_COLOR(frame, 70, 10, Qt::black);
    COMPARE_COLOR(frame, 130, 10, Qt::blue);
}

void TestFrameCompositor::codeChangeToEmptyPictureEmitsNothing()
{
    // With both messages in one batch the green cell of A1 is painted for nothing: by the end the
    // picture belongs to B2.
    m_probe->hold();
    m_compositor->enqueue(
        QStringLiteral("A1"), frameMessage(6, Screen, 64, { { { 0, 0 }, solidJpeg(Cell, Qt::green) } }));
    m_compositor->enqueue(QStringLiteral("B2"), frameMessage(1, Screen, 64, {}));
    m_probe->release();
    m_probe->barrier();
    // B2's picture is still empty black; announcing it would count as a shown frame.
    QCOMPARE(m_spy->count(), 0);

    run({ frameMessage(2, Screen, 64, { { { 0, 0 }, solidJpeg(Cell, Qt::blue) } }) }, QStringLiteral("B2"));
    QCOMPARE(m_spy->count(), 1);
    QCOMPARE(m_spy->last().at(0).toString(), QStringLiteral("B2"));
}

void TestFrameCompositor::badRecordsEndOrSkip_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("secondPainted");

    // Records and header are put together by hand, so that rectCount and the bytes that really
    // follow can disagree.
    const QByteArray red = buildRectRecord(0, 0, solidJpeg(Cell, Qt::red));
    const QByteArray blue = buildRectRecord(64, 0, solidJpeg(Cell, Qt::blue));
    FrameHeader header;
    header.frameId = 3;
    header.partCount = 1;
    header.screenWidth = quint16(Screen.width());
    header.screenHeight = quint16(Screen.height());
    header.cellSize = 64;
    header.rectCount = 2;
    const QByteArray head = buildFrameHeader(header);

    // The record's header is complete and announces one byte more than the message has left. The
    // next row cuts into the record header itself.
    QTest::addRow("second runs past the end") << head + red + blue.left(blue.size() - 1) << false;
    QTest::addRow("second header cut") << head + red + blue.left(RectHeaderSize - 1) << false;
    QTest::addRow("second missing") << head + red << false;
    QTest::addRow("both present") << head + red + blue << true;
    // Complete and decodable bytes behind the announced count must not be read as a further
    // record.
    QTest::addRow("third beyond rectCount ignored")
        << head + red + blue + buildRectRecord(128, 0, solidJpeg(Cell, Qt::green)) << true;

    // An undecodable image is skipped, the walk goes on behind it.
    header.rectCount = 3;
    // The header is serialised again because head was built while rectCount was still 2 and does
    // not follow later changes of the struct.
    QTest::addRow("garbage between") << buildFrameHeader(header) + red
            + buildRectRecord(200, 200, QByteArray(300, '\x55'))
            + blue << true;
    QTest::addRow("truncated JPEG between")
        << buildFrameHeader(header) + red + buildRectRecord(200, 200, solidJpeg(Cell, Qt::green).left(20)) + blue
        << true;
}

void TestFrameCompositor::badRecordsEndOrSkip()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, secondPainted);

    run({ message });
    QCOMPARE(m_spy->count(), 1);
    const QImage frame = lastFrame();
    // Red is expected in every row: damage found later in a message does not undo the rectangles
    // painted before it.
    COMPARE_COLOR(frame, 10, 10, Qt::red);
    COMPARE_COLOR(frame, 70, 10, secondPainted ? QColor(Qt::blue) : QColor(Qt::black));
    COMPARE_COLOR(frame, 130, 10, Qt::black);
}

void TestFrameCompositor::lateDecodeFailureLeavesPicture_data()
{
    QTest::addColumn<QByteArray>("trailer");

    // Each passes the header read and fails only after every row has been decoded.
    QTest::addRow("second SOF") << QByteArray::fromHex("ffc0001108004000400301220002110103110100");
    QTest::addRow("second scan") << QByteArray::fromHex("ffda000c03010002110311003f00");
    QTest::addRow("bogus Huffman table") << QByteArray::fromHex("ffc4000300");
}

void TestFrameCompositor::lateDecodeFailureLeavesPicture()
{
    QFETCH(QByteArray, trailer);
    QByteArray broken = solidJpeg(Cell, Qt::blue);
    // The two bytes removed next have to be the end marker, or the trailer would not follow
    // directly on the scan.
    QVERIFY(broken.endsWith("\xff\xd9"));
    broken.chop(2);
    broken += trailer + QByteArray("\xff\xd9");
    // Qt's reader sets the standard for the picture, so each trailer is first shown to make that
    // reader fail.
    QVERIFY(QImage::fromData(broken, "JPEG").isNull());

    run({ frameMessage(1, Screen, 64, { { { 0, 0 }, solidJpeg(Cell, Qt::red) } }) });
    QCOMPARE(m_spy->count(), 1);
    // The same broken tile is aimed at a painted cell and at an untouched one. Rows written before
    // the failure would show up as blue over red in the first and blue over black in the second.
    run({ frameMessage(2, Screen, 64, { { { 0, 0 }, broken }, { { 64, 0 }, broken } }) });
    QCOMPARE(m_spy->count(), 1);
    // The failed message brought out no picture, so another one is needed to see what the picture
    // holds now.
    run({ frameMessage(3, Screen, 64, { { { 128, 0 }, solidJpeg(Cell, Qt::green) } }) });
    QCOMPARE(m_spy->count(), 2);
    const QImage frame = lastFrame();
    COMPARE_COLOR(frame, 10, 10, Qt::red);
    COMPARE_COLOR(frame, 63, 63, Qt::red);
    COMPARE_COLOR(frame, 70, 10, Qt::black);
    COMPARE_COLOR(frame, 127, 63, Qt::black);
    COMPARE_COLOR(frame, 130, 10, Qt::green);
}

void TestFrameCompositor::emittedPictureStaysUnchanged()
{
    run({ frameMessage(1, Screen, 64, { { { 0, 0 }, solidJpeg(Cell, Qt::red) } }) });
    // The copy shares its pixels with the emitted image. If the compositor painted the next frame
    // straight into that buffer, this image would turn blue as well.
    const QImage first = lastFrame();
    run({ frameMessage(2, Screen, 64, { { { 0, 0 }, solidJpeg(Cell, Qt::blue) } }) });
    QCOMPARE(m_spy->count(), 2);
    COMPARE_COLOR(first, 10, 10, Qt::red);
    COMPARE_COLOR(lastFrame(), 10, 10, Qt::blue);
}

void TestFrameCompositor::grayscaleTileIsPainted()
{
    QImage gray(Cell, QImage::Format_Grayscale8);
    gray.fill(200);
    // The grey tile is a JPEG with one component, so each value has to be spread over red, green
    // and blue, 200 becoming (200, 200, 200). The colour tile behind it checks that the decoder
    // copes with the change of format within one message.
    run({ frameMessage(
        1, Screen, 64, { { { 64, 64 }, encodeJpeg(gray) }, { { 128, 64 }, solidJpeg(Cell, Qt::red) } }) });
    QCOMPARE(m_spy->count(), 1);
    COMPARE_COLOR(lastFrame(), 90, 90, QColor(200, 200, 200));
    COMPARE_COLOR(lastFrame(), 150, 90, Qt::red);
}

void TestFrameCompositor::matchesPlainPainting_data()
{
    QTest::addColumn<JpegDecoder::Engine>("engine");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("keep"); // pictures the receiver holds on to: 0 none, 1 the latest, 2 all
    QTest::addColumn<int>("threads"); // decoding threads, the worker included

    // Rows for the turbo engine exist only where the decoder has it. One engine gives 2 * 3 * 3 =
    // 18 rows, two give 36.
    QList<JpegDecoder::Engine> engines { JpegDecoder::Engine::Qt };
    if (JpegDecoder::hasTurbo())
        engines.append(JpegDecoder::Engine::Turbo);
    for (JpegDecoder::Engine engine : engines) {
        const char *name = engine == JpegDecoder::Engine::Turbo ? "turbo" : "qt";
        for (int threads : { 1, 4 }) {
            for (quint32 seed : { 1u, 2u, 3u }) {
                QTest::addRow("%s, %d threads, seed %u, receiver drops every picture", name, threads, seed)
                    << engine << seed << 0 << threads;
                QTest::addRow("%s, %d threads, seed %u, receiver keeps the latest picture", name, threads, seed)
                    << engine << seed << 1 << threads;
                QTest::addRow("%s, %d threads, seed %u, receiver keeps every picture", name, threads, seed)
                    << engine << seed << 2 << threads;
            }
        }
    }
}

void TestFrameCompositor::matchesPlainPainting()
{
    QFETCH(JpegDecoder::Engine, engine);
    QFETCH(quint32, seed);
    QFETCH(int, keep);
    QFETCH(int, threads);
    m_probe->setJpegEngine(engine);
    m_compositor->setDecodeThreads(threads);

    // A small screen whose last cell row and column are cut short, tiles of several sizes
    // at cell-aligned and arbitrary places, frame numbers that go back, jump and wrap,
    // broken and damaged images, and batches of several messages.
    QRandomGenerator random(seed);
    // With cell size 32 the last column starts at 320 and is 10 pixels wide, and the last row
    // starts at 192 and is 8 pixels high. The 10 x 8 tile in the list can cover that corner cell
    // completely although it is far smaller than a whole cell.
    const QSize screen(330, 200);
    const int cellSize = 32;
    QList<QByteArray> tiles;
    for (const QSize &size :
        { QSize(32, 32), QSize(64, 32), QSize(32, 64), QSize(48, 40), QSize(20, 12), QSize(10, 8), QSize(96, 96) }) {
        for (quint32 k = 0; k < 3; ++k)
            tiles.append(noiseJpeg(size, seed * 100 + quint32(tiles.size())));
    }
    for (const QSize &size : { QSize(32, 32), QSize(64, 64), QSize(96, 32) }) {
        QByteArray lateFailure = noiseJpeg(size, seed);
        lateFailure.chop(2);
        lateFailure += QByteArray::fromHex("ffc0001108004000400301220002110103110100ffd9");
        tiles.append(lateFailure);
    }
    tiles.append(QByteArray(200, 'x'));
    // Grey, progressive, restart markers, CMYK, cut short and bit-flipped: whatever the
    // engine, the picture is the one Qt's reader paints.
    const QList<CorpusEntry> corpus = jpegCorpus();
    for (qsizetype i = seed; i < corpus.size(); i += 23)
        tiles.append(corpus[i].jpeg);

    m_spy.reset(); // it would hold every picture
    PlainCompositor plain;
    QImage latest;
    QList<QImage> kept;
    QList<QImage> expectedKept;
    // Addresses of the emitted pixel buffers in order of emission, used at the end to tell reuse
    // from new memory.
    QList<quintptr> buffers;
    int emitted = 0;
    int mismatches = 0;
    // Compared on the worker thread at emission, so that "drop" really holds nothing.
    connect(
        m_compositor.get(), &FrameCompositor::composed, this,
        [&](const QString &, const QImage &frame) {
            // Reads plain.picture on the worker. It is written only between hold and release, so
            // it already shows the end of the batch and does not change during the comparison.
            ++emitted;
            // Mismatches are counted and checked later on the test thread, because a failing
            // QCOMPARE in here would just return from the lambda and let the test run on.
            mismatches += frame == plain.picture ? 0 : 1;
            // The const access matters: bits() on a shared image would copy the pixels first and
            // report the address of the copy.
            buffers.append(quintptr(frame.constBits()));
            // With keep at 0 no reference outlives this call, which leaves the buffer free for the
            // next picture.
            if (keep == 1)
                latest = frame;
            else if (keep == 2)
                kept.append(frame);
        },
        Qt::DirectConnection);

    // 256 numbers before the wrap. About 195 messages with an average step of roughly 4 carry the
    // numbers well past it.
    quint32 frameId = 0xFFFFFF00u;
    int expectedEmissions = 0;
    for (int step = 0; step < 150; ++step) {
        // Eight times in ten a single message, otherwise two or three.
        const int batchSize = random.bounded(10) < 8 ? 1 : 2 + random.bounded(2);
        bool batchChanged = false;
        m_probe->hold();
        for (int m = 0; m < batchSize; ++m) {
            const int jump = random.bounded(10);
            // Six times in ten the next number, twice a repeat, once three back and once 40 ahead.
            // Adding quint32(-3) subtracts 3 modulo 2^32, so this works across the wrap too.
            frameId += jump < 6 ? 1 : (jump < 8 ? 0 : (jump < 9 ? quint32(-3) : 40));
            QList<TestRect> rects;
            // Zero to four rectangles; a message with none changes nothing and must not cause an
            // emission by itself.
            const int count = random.bounded(5);
            for (int r = 0; r < count; ++r) {
                QPoint at;
                // Half the places lie on the grid, up to column 11 and row 7, which are just off
                // this screen of 11 columns and 7 rows. The others are arbitrary pixels up to 14
                // beyond the edge; negative draws become 0, as coordinates have no sign.
                if (random.bounded(2))
                    at = QPoint(random.bounded(12) * cellSize, random.bounded(8) * cellSize);
                else
                    at = QPoint(qMax(0, random.bounded(screen.width() + 20) - 5),
                        qMax(0, random.bounded(screen.height() + 20) - 5));
                rects.append({ at, tiles[random.bounded(int(tiles.size()))] });
            }
            const QByteArray message = frameMessage(frameId, screen, cellSize, rects);
            m_compositor->enqueue(QStringLiteral("A1"), message);
            // The call to apply stands on the left of || on purpose: the other way round,
            // short-circuiting would skip it once the batch had changed, and the reference would
            // miss messages.
            batchChanged = plain.apply(message) || batchChanged;
        }
        // A batch emits once however many of its messages painted something.
        if (batchChanged) {
            ++expectedEmissions;
            if (keep == 2)
                expectedKept.append(plain.picture.copy());
        }
        m_probe->release();
        m_probe->barrier();
        QCOMPARE(emitted, expectedEmissions);
        QVERIFY2(mismatches == 0, QByteArray("differs after step " + QByteArray::number(step)).constData());
    }
    // Guards against a random sequence that paints so little that the comparisons above would mean
    // nothing.
    QVERIFY(expectedEmissions > 50);

    // Pictures once handed out never change; buffers are reused only when nobody holds them.
    QCOMPARE(kept.size(), expectedKept.size());
    for (qsizetype i = 0; i < kept.size(); ++i)
        QVERIFY2(kept[i] == expectedKept[i], QByteArray("picture " + QByteArray::number(i) + " changed").constData());
    int sameAsLast = 0;
    int sameAsBeforeLast = 0;
    // Starts at 2 because each address is compared with the one two places earlier.
    for (qsizetype i = 2; i < buffers.size(); ++i) {
        sameAsLast += buffers[i] == buffers[i - 1] ? 1 : 0;
        sameAsBeforeLast += buffers[i] == buffers[i - 2] ? 1 : 0;
    }
    // Nobody holding on means that the same buffer can be painted again. A receiver that keeps the
    // latest picture forces a change between two buffers, so the address matches the one before
    // last. If everything is kept, all buffers stay alive and no address may return.
    if (keep == 0)
        QVERIFY(sameAsLast > expectedEmissions / 2);
    else if (keep == 1)
        QVERIFY(sameAsBeforeLast > expectedEmissions / 2);
    else
        QCOMPARE(sameAsLast + sameAsBeforeLast, 0);
}

void TestFrameCompositor::backlogMatchesPlainPainting_data()
{
    QTest::addColumn<JpegDecoder::Engine>("engine");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("threads"); // decoding threads, the worker included
    QList<JpegDecoder::Engine> engines { JpegDecoder::Engine::Qt };
    if (JpegDecoder::hasTurbo())
        engines.append(JpegDecoder::Engine::Turbo);
    for (JpegDecoder::Engine engine : engines) {
        const char *name = engine == JpegDecoder::Engine::Turbo ? "turbo" : "qt";
        for (int threads : { 1, 4 }) {
            for (quint32 seed : { 11u, 12u, 13u, 14u })
                QTest::addRow("%s, %d threads, seed %u", name, threads, seed) << engine << seed << threads;
        }
    }
}

void TestFrameCompositor::backlogMatchesPlainPainting()
{
    QFETCH(JpegDecoder::Engine, engine);
    QFETCH(quint32, seed);
    QFETCH(int, threads);
    m_probe->setJpegEngine(engine);
    m_compositor->setDecodeThreads(threads);

    // Backlogs as a worker that fell behind finds them: many messages at once, frame
    // numbers shuffled within a window, rectangles that overlap whole cells, parts of
    // cells and each other, clipping at the edges, covers that fail to decode, a screen
    // that changes size now and then, and a detach of the code in between. The pictures
    // and stamps must be exactly those of decoding everything in order.
    QRandomGenerator random(seed);
    // The large screen is listed three times, so a draw picks the small one a quarter of the time.
    // 90 x 70 has 3 x 3 cells, the last ones cut short.
    const QList<QSize> screens { QSize(330, 200), QSize(330, 200), QSize(330, 200), QSize(90, 70) };
    const int cellSize = 32;
    const QList<QByteArray> tiles = backlogTiles(seed);

    // Nothing here reads the spy, and it would keep every emitted picture alive.
    m_spy.reset();
    PlainCompositor plain;
    int mismatches = 0;
    connect(
        m_compositor.get(), &FrameCompositor::composed, this,
        [&](const QString &, const QImage &frame) { mismatches += frame == plain.picture ? 0 : 1; },
        Qt::DirectConnection);

    // 64 before the wrap. A batch uses up at least 5 numbers, so the wrap comes in the 13th batch
    // at the latest.
    quint32 base = 0xFFFFFFC0u; // wraps during the run
    QSize screen = screens[0];
    for (int step = 0; step < 40; ++step) {
        const int batchSize = 5 + random.bounded(30);
        QList<quint32> frames;
        for (int m = 0; m < batchSize; ++m)
            frames.append(base + quint32(m));
        // Mostly rising, with some neighbours swapped and the odd repeat.
        for (int m = 1; m < batchSize; ++m) {
            // A swap puts a frame behind a newer one; the assignment further down repeats a
            // number, and the number it replaces is then missing from the batch.
            if (random.bounded(4) == 0)
                std::swap(frames[m], frames[m - 1]);
            if (random.bounded(10) == 0)
                frames[m] = frames[m - 1];
        }
        base += quint32(batchSize);

        m_probe->hold();
        QList<QByteArray> kept; // what survives in the queue; an empty entry is a detach
        for (int m = 0; m < batchSize; ++m) {
            if (random.bounded(40) == 0)
                screen = screens[random.bounded(int(screens.size()))];
            if (random.bounded(60) == 0) {
                // Drops what is queued for the code and restarts its stamps.
                m_compositor->detach(QStringLiteral("A1"));
                // The worker is held, so the messages queued so far in this step are all dropped
                // unhandled. The list starts over with the marker alone, and the replay resets the
                // stamps before it applies what follows.
                kept = { QByteArray() };
            }
            QList<TestRect> rects;
            const int count = 1 + random.bounded(6);
            for (int r = 0; r < count; ++r) {
                QPoint at;
                // Seven in ten lie on the grid and can hide whole cells, two in ten lie anywhere,
                // and one in ten is shifted by half a cell, so that a one-cell tile covers parts
                // of two cells and hides neither.
                const int kind = random.bounded(10);
                if (kind < 7)
                    at = QPoint(random.bounded(11) * cellSize, random.bounded(7) * cellSize);
                else if (kind < 9)
                    at = QPoint(random.bounded(screen.width() + 10), random.bounded(screen.height() + 10));
                else
                    at = QPoint(random.bounded(11) * cellSize + 16, random.bounded(7) * cellSize);
                rects.append({ at, tiles[random.bounded(int(tiles.size()))] });
            }
            const QByteArray message = frameMessage(frames[m], screen, cellSize, rects);
            m_compositor->enqueue(QStringLiteral("A1"), message);
            kept.append(message);
        }
        // The replay has to finish before release: the lambda compares each emission with
        // plain.picture, which must by then show the end of the batch.
        for (const QByteArray &message : std::as_const(kept)) {
            if (message.isEmpty())
                plain.resetStamps();
            else
                plain.apply(message);
        }
        m_probe->release();
        m_probe->barrier();
        QVERIFY2(
            mismatches == 0, QByteArray("emitted picture differs after batch " + QByteArray::number(step)).constData());
        // Checked through the probe as well, because a batch that paints nothing emits nothing and
        // the lambda would not notice a wrong picture.
        QVERIFY2(m_probe->image() == plain.picture,
            QByteArray("picture differs after batch " + QByteArray::number(step)).constData());
        // Wrong stamps can sit behind correct pixels and do harm only with a later frame, so they
        // are compared after each batch.
        QVERIFY2(m_probe->stamps() == plain.m_stamps,
            QByteArray("stamps differ after batch " + QByteArray::number(step)).constData());
    }
    // Hidden rectangles were really left undecoded.
    const FrameCompositor::Counters counters = m_compositor->counters();
    // In whole numbers, less than 80 percent: 79 decoded of 100 fed passes as 790 < 800, 80 does
    // not.
    QVERIFY2(counters.rectsDecoded * 10 < counters.rectsFed * 8,
        QByteArray(QByteArray::number(counters.rectsDecoded) + " of " + QByteArray::number(counters.rectsFed))
            .constData());
}

void TestFrameCompositor::backlogDecodesOnlyWhatShows()
{
    // A steady stream on a live picture: five whole screens queued while the worker was
    // busy. Only the newest shows, so only its rectangles are decoded.
    auto wholeScreen = [](quint32 frameId, const QColor &color) {
        QList<TestRect> rects;
        for (int y = 0; y < Screen.height(); y += 64) {
            for (int x = 0; x < Screen.width(); x += 64)
                rects.append({ { x, y }, solidJpeg(Cell, color) });
        }
        return frameMessage(frameId, Screen, 64, rects);
    };
    // Sets up the picture first, so that the backlog meets an existing one. The counter is read
    // afterwards to leave these 260 decodes out.
    run({ wholeScreen(1, Qt::red) });
    const quint64 before = m_compositor->counters().rectsDecoded;
    m_probe->hold();
    const QList<QColor> colors { Qt::green, Qt::blue, Qt::yellow, Qt::white, Qt::cyan };
    for (int i = 0; i < colors.size(); ++i)
        m_compositor->enqueue(QStringLiteral("A1"), wholeScreen(quint32(2 + i), colors[i]));
    m_probe->release();
    m_probe->barrier();
    // 260 of the 5 * 260 = 1300 queued rectangles: one per cell, those of the newest frame.
    QCOMPARE(m_compositor->counters().rectsDecoded - before, quint64(20 * 13));
    QCOMPARE(m_spy->count(), 2);
    COMPARE_COLOR(lastFrame(), 10, 10, Qt::cyan);
    COMPARE_COLOR(lastFrame(), 1279, 799, Qt::cyan);
    // The five frames are numbered 2 to 6, so each cell must carry 6.
    QCOMPARE(m_probe->stamps(), QList<qint64>(20 * 13, 6));
}

void TestFrameCompositor::newerMessagesJoinBatchInHand_data()
{
    QTest::addColumn<JpegDecoder::Engine>("engine");
    QTest::addColumn<quint32>("seed");
    QList<JpegDecoder::Engine> engines { JpegDecoder::Engine::Qt };
    if (JpegDecoder::hasTurbo())
        engines.append(JpegDecoder::Engine::Turbo);
    for (JpegDecoder::Engine engine : engines) {
        const char *name = engine == JpegDecoder::Engine::Turbo ? "turbo" : "qt";
        for (quint32 seed : { 21u, 22u, 23u, 24u })
            QTest::addRow("%s, seed %u", name, seed) << engine << seed;
    }
}

void TestFrameCompositor::newerMessagesJoinBatchInHand()
{
    QFETCH(JpegDecoder::Engine, engine);
    QFETCH(quint32, seed);
    m_probe->setJpegEngine(engine);
    // Lets newer messages join at any point of the batch. lateScreenCutsBatchShort shows the
    // behaviour without it, where a message arriving too far into the batch waits for the next
    // one.
    m_probe->setAlwaysJoin(true);

    // Messages that arrive while the worker paints a backlog: the worker takes them into
    // the batch in hand after any rectangle, and again after later ones, while a screen
    // size change among them waits for a batch of its own. Whenever a picture comes out,
    // it must be exactly that of decoding, in order, everything handed over until then.
    QRandomGenerator random(seed);
    const QList<QSize> screens { QSize(330, 200), QSize(330, 200), QSize(330, 200), QSize(90, 70) };
    const int cellSize = 32;
    const QList<QByteArray> tiles = backlogTiles(seed);

    PlainCompositor plain;
    // Entry k belongs to the state after k messages, with a null picture for none. The list stamps
    // runs parallel to it.
    QList<QImage> shown { QImage() }; // the plain picture after each message handed over
    QList<QList<qint64>> stamps { {} };
    int mismatches = 0;
    int emissions = 0;
    m_spy.reset();
    connect(
        m_compositor.get(), &FrameCompositor::composed, this,
        [&](const QString &, const QImage &frame) {
            // Runs on the worker, as does everything that hands messages over below.
            const qsizetype included = shown.size() - 1 - m_probe->queuedMessageCount();
            // The index is the number of messages handed over minus those still queued. With six
            // handed over, shown has seven entries; if two still wait, the picture must be
            // shown[4].
            mismatches += frame == shown[included] ? 0 : 1;
            ++emissions;
        },
        Qt::DirectConnection);

    quint32 frameId = 0xFFFFFFE0u; // wraps during the run
    QSize screen = screens[0];
    auto nextMessage = [&]() {
        if (random.bounded(25) == 0)
            screen = screens[random.bounded(int(screens.size()))];
        // Mostly rising, now and then a step back or a repeat.
        const int step = random.bounded(8);
        // One draw in eight steps back by one, one repeats the number and the other six go up by
        // one, all modulo 2^32.
        frameId += step == 0 ? quint32(-1) : (step == 1 ? 0u : 1u);
        QList<TestRect> rects;
        const int count = 1 + random.bounded(6);
        for (int r = 0; r < count; ++r) {
            QPoint at;
            const int kind = random.bounded(10);
            if (kind < 7)
                at = QPoint(random.bounded(11) * cellSize, random.bounded(7) * cellSize);
            else if (kind < 9)
                at = QPoint(random.bounded(screen.width() + 10), random.bounded(screen.height() + 10));
            else
                at = QPoint(random.bounded(11) * cellSize + 16, random.bounded(7) * cellSize);
            rects.append({ at, tiles[random.bounded(int(tiles.size()))] });
        }
        // The rectangle count is returned too, so that the caller can choose moments for the late
        // messages that the batch will really reach.
        return std::make_pair(frameMessage(frameId, screen, cellSize, rects), count);
    };
    auto handOver = [&](const QByteArray &message) {
        // The reference and both lists are updated before the message is queued. In the other
        // order the queue could hold a message that shown has no entry for, and the index in the
        // lambda would be off.
        plain.apply(message);
        shown.append(plain.picture);
        stamps.append(plain.m_stamps);
        m_compositor->enqueue(QStringLiteral("A1"), message);
    };

    const quint64 decodedBefore = m_compositor->counters().rectsDecoded;
    const quint64 fedBefore = m_compositor->counters().rectsFed;
    for (int round = 0; round < 30; ++round) {
        QList<QByteArray> batch;
        int batchRects = 0;
        const int batchSize = 1 + random.bounded(12);
        for (int m = 0; m < batchSize; ++m) {
            const auto [message, count] = nextMessage();
            batch.append(message);
            batchRects += count;
        }
        // Late messages, each handed over once the worker is through so many rectangles;
        // all of them within what the batch in hand has.
        QList<QPair<int, QByteArray>> late;
        const int lateCount = random.bounded(8);
        // batchRects is at least 1, since a batch has at least one message and each message at
        // least one rectangle, so the bound is valid. The draw gives 0 to batchRects - 1.
        for (int m = 0; m < lateCount; ++m)
            late.append({ random.bounded(batchRects), nextMessage().first });
        // Ordered by moment of arrival, not by frame number. Numbers were given out before the
        // sort, so late messages can also arrive behind newer ones; the reference follows because
        // it is updated at hand-over.
        std::sort(late.begin(), late.end(), [](const auto &a, const auto &b) { return a.first < b.first; });

        // Set on the worker and read on the test thread, hence atomic. With no late messages the
        // hook would have nothing to report, so it starts out true.
        std::atomic<bool> allHandedOver { late.isEmpty() };
        int handled = 0;
        qsizetype nextLate = 0;
        m_probe->hold();
        m_probe->setAfterRect([&]() {
            // handled counts the rectangles before the current one, so a message with moment 0 is
            // handed over after the first rectangle. Several messages with moments already reached
            // go out in the same call.
            for (; nextLate < late.size() && late[nextLate].first <= handled; ++nextLate)
                handOver(late[nextLate].second);
            ++handled;
            if (nextLate == late.size())
                allHandedOver.store(true);
        });
        // Here handOver runs on the test thread. That works because the worker is still held and
        // cannot be inside the hook or the emission lambda.
        for (const QByteArray &message : std::as_const(batch))
            handOver(message);
        m_probe->release();
        // The worker itself queues the late messages, so the barrier must wait until the last of
        // them is in the queue; before that it could return with messages still to come.
        QTRY_VERIFY_WITH_TIMEOUT(allHandedOver.load(), TestWait::Timeout);
        m_probe->barrier();
        // The hook refers to variables of this round and has to be removed before they go out of
        // scope.
        m_probe->setAfterRect({});

        const QByteArray where = "in round " + QByteArray::number(round);
        QVERIFY2(mismatches == 0, ("an emitted picture differs " + where).constData());
        QVERIFY2(m_probe->image() == shown.last(), ("the picture differs " + where).constData());
        QVERIFY2(m_probe->stamps() == stamps.last(), ("the stamps differ " + where).constData());
    }
    QVERIFY(emissions > 0);
    // Joining really left hidden rectangles undecoded.
    const FrameCompositor::Counters counters = m_compositor->counters();
    QVERIFY(counters.rectsJoined > 0);
    // Again less than 80 percent decoded, this time counted from before the first round.
    QVERIFY2((counters.rectsDecoded - decodedBefore) * 10 < (counters.rectsFed - fedBefore) * 8,
        QByteArray(QByteArray::number(counters.rectsDecoded - decodedBefore) + " of "
            + QByteArray::number(counters.rectsFed - fedBefore))
            .constData());
}

void TestFrameCompositor::lateScreenCutsBatchShort()
{
    // The worker has painted one cell of a whole green screen when a whole blue one
    // arrives. The rest of the green one is never decoded, except the cell where the
    // blue one cannot be decoded; one picture comes out, and it shows the blue screen.
    run({ wholeScreen(1, Qt::red) });
    const quint64 before = m_compositor->counters().rectsDecoded;
    const qsizetype spied = m_spy->count();

    QList<TestRect> blue;
    for (int y = 0; y < Screen.height(); y += 64) {
        for (int x = 0; x < Screen.width(); x += 64) {
            QByteArray tile = solidJpeg(Cell, Qt::blue);
            // The tile for column 320 / 64 = 5 and row 5, which is stamp 5 + 5 * 20 = 105 in the
            // expected list below.
            if (x == 320 && y == 320) {
                // Readable header, then a second frame header after the scan: fails late.
                tile.chop(2);
                tile += QByteArray::fromHex("ffc0001108004000400301220002110103110100ffd9");
            }
            blue.append({ { x, y }, tile });
        }
    }
    bool queued = false;
    m_probe->setAfterRect([&]() {
        // The hook runs after each rectangle, and exchange hands back the old value, so the blue
        // screen is queued by the first call only.
        if (!std::exchange(queued, true))
            m_probe->queueQuietly(QStringLiteral("A1"), frameMessage(3, Screen, 64, blue));
    });
    // The probe applies the green batch directly and drain then handles what is still queued, so
    // that the moment of the blue screen's arrival does not depend on the timing of two threads.
    m_probe->apply(QStringLiteral("A1"), { wholeScreen(2, Qt::green) });
    m_probe->drain();
    m_probe->setAfterRect({});

    // One green cell before the blue screen arrives, 260 blue rectangles including the one that
    // fails, and one more green cell to fill the gap it leaves: 262.
    QCOMPARE(m_compositor->counters().rectsDecoded - before, quint64(1 + 20 * 13 + 1));
    QCOMPARE(m_spy->count(), spied + 1);
    const QImage frame = lastFrame();
    COMPARE_COLOR(frame, 10, 10, Qt::blue);
    COMPARE_COLOR(frame, 1279, 799, Qt::blue);
    // (330, 330) lies in the cell from 320 to 383 whose blue tile failed. Its stamp has to be 2,
    // not 3, or a later repair by frame 2 would be refused.
    COMPARE_COLOR(frame, 330, 330, Qt::green);
    QList<qint64> expected(20 * 13, 3);
    expected[5 + 5 * 20] = 2;
    QCOMPARE(m_probe->stamps(), expected);

    // Past a quarter of what the batch decodes, the newer message waits for a batch of
    // its own: finishing shows the batch's newest message sooner.
    const quint64 middle = m_compositor->counters().rectsDecoded;
    int handled = 0;
    m_probe->setAfterRect([&]() {
        // Fires after rectangle 130 of 260, well past a quarter of the batch, which is 65.
        // Comparing for equality makes it fire once, although drain goes on calling the hook.
        if (++handled == 20 * 13 / 2)
            m_probe->queueQuietly(QStringLiteral("A1"), wholeScreen(5, Qt::yellow));
    });
    m_probe->apply(QStringLiteral("A1"), { wholeScreen(4, Qt::cyan) });
    // Checked before drain: the cyan batch has been finished and shown by itself while the yellow
    // screen is still queued.
    QCOMPARE(m_spy->count(), spied + 2);
    COMPARE_COLOR(lastFrame(), 10, 10, Qt::cyan);
    m_probe->drain();
    m_probe->setAfterRect({});
    QCOMPARE(m_spy->count(), spied + 3);
    COMPARE_COLOR(lastFrame(), 10, 10, Qt::yellow);
    // Both screens are decoded completely, 520 rectangles, as neither hides anything of the other
    // once they are in separate batches.
    QCOMPARE(m_compositor->counters().rectsDecoded - middle, quint64(2 * 20 * 13));
}

void TestFrameCompositor::detachRestartsStampsKeepsPixels()
{
    run({ frameMessage(
        900, Screen, 64, { { { 0, 0 }, solidJpeg(Cell, Qt::red) }, { { 64, 0 }, solidJpeg(Cell, Qt::blue) } }) });
    QCOMPARE(m_spy->count(), 1);
    // The cells carry stamp 900. Without the restart, frame 1 would count as older and be refused.
    m_compositor->detach(QStringLiteral("A1"));
    // The next session of the same terminal numbers from 1 again.
    run({ frameMessage(1, Screen, 64, { { { 0, 0 }, solidJpeg(Cell, Qt::green) } }) });
    QCOMPARE(m_spy->count(), 2);
    COMPARE_COLOR(lastFrame(), 10, 10, Qt::green);
    COMPARE_COLOR(lastFrame(), 70, 10, Qt::blue); // the picture survived
    // And from there on frame numbers count as usual.
    run({ frameMessage(0, Screen, 64, { { { 0, 0 }, solidJpeg(Cell, Qt::red) } }) });
    // Frame 0 is older than the 1 that the cell now carries, so the stamps work again after the
    // restart.
    QCOMPARE(m_spy->count(), 2);

    // Detaching another code leaves this picture's stamps alone.
    m_compositor->detach(QStringLiteral("B2"));
    run({ frameMessage(0, Screen, 64, { { { 0, 0 }, solidJpeg(Cell, Qt::red) } }) });
    // If detaching B2 had cleared these stamps, frame 0 would have painted and the count would be
    // 3.
    QCOMPARE(m_spy->count(), 2);
}

void TestFrameCompositor::backlogOnAnExistingPictureSkipsHiddenRects()
{
    // The usual backlog: the picture has long been set up and the batch keeps its size.
    // Cells in several rows, so that a grid read as one row would mix them up.
    run({ frameMessage(1, Screen, 64, { { { 0, 0 }, solidJpeg(Cell, Qt::red) } }) });
    const quint64 before = m_compositor->counters().rectsDecoded;
    m_probe->hold();
    const QList<QColor> colors { Qt::blue, Qt::green, Qt::yellow };
    for (quint32 frame = 2; frame <= 4; ++frame) {
        const QColor color = colors[int(frame) - 2];
        m_compositor->enqueue(QStringLiteral("A1"),
            frameMessage(frame, Screen, 64,
                { { { 0, 0 }, solidJpeg(Cell, color) }, { { 0, 64 }, solidJpeg(Cell, color) },
                    { { 64, 128 }, solidJpeg(Cell, color) } }));
    }
    m_probe->release();
    m_probe->barrier();
    // Three decodes for the nine queued rectangles: the cells of frame 4, which hide those of
    // frames 2 and 3.
    QCOMPARE(m_compositor->counters().rectsDecoded - before, 3u);
    // In a grid of 20 columns the three cells have the indices 0, 20 and 2 * 20 + 1 = 41, so a
    // wrong row length would send at least two of them elsewhere.
    COMPARE_COLOR(lastFrame(), 10, 10, Qt::yellow);
    COMPARE_COLOR(lastFrame(), 10, 70, Qt::yellow);
    COMPARE_COLOR(lastFrame(), 70, 130, Qt::yellow);
}

void TestFrameCompositor::detachDropsQueuedMessages()
{
    m_probe->hold();
    for (quint32 frame = 1; frame <= 3; ++frame)
        m_compositor->enqueue(
            QStringLiteral("A1"), frameMessage(frame, Screen, 64, { { { 0, 0 }, solidJpeg(Cell, Qt::red) } }));
    m_compositor->enqueue(
        QStringLiteral("B2"), frameMessage(1, Screen, 64, { { { 0, 0 }, solidJpeg(Cell, Qt::blue) } }));
    // Takes effect while the worker is held: the three A1 messages leave the queue at once, and
    // their bytes no longer count below.
    m_compositor->detach(QStringLiteral("A1"));
    const QByteArray b2 = frameMessage(1, Screen, 64, { { { 0, 0 }, solidJpeg(Cell, Qt::blue) } });
    // Only the size of this message is used. It is built like the one queued for B2, so what is
    // left in the queue must amount to exactly that many bytes.
    QCOMPARE(m_compositor->queuedBytes(), b2.size());
    m_probe->release();
    m_probe->barrier();
    // Only B2's message was decoded.
    QCOMPARE(m_compositor->counters().rectsDecoded, 1u);
    QCOMPARE(m_spy->count(), 1);
    QCOMPARE(m_spy->last().at(0).toString(), QStringLiteral("B2"));
}

void TestFrameCompositor::queueRefusesPastItsBound()
{
    const QByteArray message = frameMessage(1, Screen, 64, { { { 0, 0 }, solidJpeg(Cell, Qt::red) } });
    // Room for exactly two messages. The second one reaches the bound and is still accepted; the
    // third would pass it.
    m_compositor->setMaxQueuedBytes(2 * message.size());
    m_probe->hold();
    QVERIFY(m_compositor->enqueue(QStringLiteral("A1"), message));
    QVERIFY(m_compositor->enqueue(QStringLiteral("A1"), message));
    QVERIFY(!m_compositor->enqueue(QStringLiteral("A1"), message));
    // A refused message leaves the queue as it was; older entries are not dropped to make room.
    QCOMPARE(m_probe->queuedCount(), 2);
    // Frees the room at once, without waiting for the worker, so the next enqueue is accepted
    // although the worker is still held.
    m_compositor->dropQueued(QStringLiteral("A1"));
    QCOMPARE(m_compositor->queuedBytes(), 0);
    QVERIFY(m_compositor->enqueue(QStringLiteral("A1"), message));
    m_probe->release();
    m_probe->barrier();
    // Of the messages accepted in this test only the last one was still queued on release, and it
    // paints one cell.
    QCOMPARE(m_spy->count(), 1);
}

void TestFrameCompositor::batchEnqueueKeepsSingleBounds_data()
{
    // Kinds: 's' a message of one rectangle, 'b' one of three (more than two small ones).
    // The bound is the bytes of the queued small messages before the batch plus those of
    // the batch's messages named in room, plus extra.
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<int>("queued");
    QTest::addColumn<QList<int>>("room");
    QTest::addColumn<int>("extra");
    QTest::addColumn<QString>("expected");
    QTest::newRow("all fit") << "ssb" << 0 << QList<int> { 0, 1, 2 } << 0 << "TTT";
    QTest::newRow("exactly at the bound") << "ss" << 0 << QList<int> { 0, 1 } << 0 << "TT";
    QTest::newRow("crossing drops the rest") << "ssss" << 0 << QList<int> { 0, 1 } << 0 << "TTFF";
    // After message 0 the room left is exactly the size of message 2. The larger one between them
    // is refused, which must not close the queue for what comes behind it.
    QTest::newRow("a smaller one behind a refused one fits") << "sbs" << 0 << QList<int> { 0, 2 } << 0 << "TFT";
    QTest::newRow("one byte short") << "ss" << 0 << QList<int> { 0, 1 } << -1 << "TF";
    // The bound covers the queued message and the first of the batch, so the second no longer
    // fits. A batch that counted from zero would accept both.
    QTest::newRow("queued before counts") << "ss" << 1 << QList<int> { 0 } << 0 << "TF";
    QTest::newRow("nothing fits") << "bs" << 1 << QList<int> {} << 0 << "FF";
}

void TestFrameCompositor::batchEnqueueKeepsSingleBounds()
{
    QFETCH(QString, kinds);
    QFETCH(int, queued);
    QFETCH(QList<int>, room);
    QFETCH(int, extra);
    QFETCH(QString, expected);
    const QString code = QStringLiteral("A1");
    const QList<QColor> colors { Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta };
    // Message i paints cells of its own, so that the picture shows which were queued.
    auto message = [&](int i, QChar kind) {
        QList<TestRect> rects;
        const int count = kind == QLatin1Char('b') ? 3 : 1;
        // All messages share cell (0, 0), each in its own colour and with a rising frame number,
        // so this cell shows the last message that was accepted.
        rects.append({ { 0, 0 }, solidJpeg(Cell, colors.at(i % colors.size())) });
        // A message of kind 'b' also paints rows 1 and 2 of column 1 + i; for i = 1 these are
        // (128, 64) and (128, 128). No other message touches them.
        for (int r = 1; r < count; ++r)
            rects.append({ { 64 * (1 + i), 64 * r }, solidJpeg(Cell, colors.at((i + r) % colors.size())) });
        return frameMessage(quint32(1 + i), Screen, 64, rects);
    };
    QList<QByteArray> before;
    qint64 bound = extra;
    for (int i = 0; i < queued; ++i) {
        before.append(message(i, QLatin1Char('s')));
        bound += before.last().size();
    }
    QList<FrameCompositor::Message> batch;
    // Indices go on behind the queued messages, so frame numbers keep rising and cells and colours
    // do not repeat.
    for (qsizetype i = 0; i < kinds.size(); ++i)
        batch.append({ code, message(int(i) + queued, kinds.at(i)) });
    for (int i : std::as_const(room))
        bound += batch.at(i).message.size();
    // The rows that refuse a 'b' where an 's' fits depend on this difference in size, so it is
    // checked and not taken for granted.
    QVERIFY(message(0, QLatin1Char('b')).size() > 2 * message(0, QLatin1Char('s')).size());

    // One enqueue after the other, on a compositor of its own.
    FrameCompositor single;
    FrameCompositorProbe singleProbe(single);
    CheckedSpy singleSpy(&single, &FrameCompositor::composed);
    single.setMaxQueuedBytes(bound);
    // Nothing may leave the queue while the flags are collected, or room would come free in
    // between and the answers would depend on timing.
    singleProbe.hold();
    for (const QByteArray &entry : std::as_const(before))
        QVERIFY(single.enqueue(code, entry));
    QString singleFlags;
    for (const FrameCompositor::Message &entry : std::as_const(batch))
        singleFlags += single.enqueue(entry.code, entry.message) ? QLatin1Char('T') : QLatin1Char('F');
    QCOMPARE(singleFlags, expected);
    const qint64 singleBytes = single.queuedBytes();
    const qsizetype singleCount = singleProbe.queuedCount();

    m_compositor->setMaxQueuedBytes(bound);
    m_probe->hold();
    for (const QByteArray &entry : std::as_const(before))
        QVERIFY(m_compositor->enqueue(code, entry));
    // One flag per message, in one block of memory that enqueueBatch can fill through a plain
    // pointer. The longest batch has four messages, so the eight inline places are enough.
    QVarLengthArray<bool, 8> flags(batch.size());
    const qsizetype accepted = m_compositor->enqueueBatch(batch.constData(), batch.size(), flags.data());
    QString batchFlags;
    for (bool flag : std::as_const(flags))
        batchFlags += flag ? QLatin1Char('T') : QLatin1Char('F');
    QCOMPARE(batchFlags, expected);
    // The return value has to agree with the flags: it is the number of messages accepted, not an
    // index of the first refusal. In "a smaller one behind a refused one fits" it is 2.
    QCOMPARE(accepted, qsizetype(expected.count(QLatin1Char('T'))));
    QCOMPARE(m_compositor->queuedBytes(), singleBytes);
    QCOMPARE(m_probe->queuedCount(), singleCount);

    singleProbe.release();
    singleProbe.barrier();
    m_probe->release();
    m_probe->barrier();
    QCOMPARE(m_spy->count(), singleSpy.count());
    if (!singleSpy.isEmpty())
        QCOMPARE(m_spy->last().at(1).value<QImage>(), singleSpy.last().at(1).value<QImage>());
}

void TestFrameCompositor::oversizedJpegIsNeverDecoded_data()
{
    QTest::addColumn<QSize>("declared");
    QTest::addColumn<bool>("decoded");

    // A tile as large as the screen is the largest allowed. It counts as decoded because the
    // attempt is made, whatever the data behind the changed header gives.
    QTest::addRow("the whole screen") << Screen << true;
    // Far fewer pixels than the screen has, but too wide. Width and height are each held against
    // the screen; the area does not matter.
    QTest::addRow("one pixel too wide") << QSize(1281, 64) << false;
    QTest::addRow("one pixel too high") << QSize(64, 801) << false;
    // Decoded to 32-bit pixels this would take 65000 * 65000 * 4 bytes, nearly 16 GiB, so the size
    // has to be judged from the header before any memory is requested.
    QTest::addRow("a bomb") << QSize(65000, 65000) << false;
}

void TestFrameCompositor::oversizedJpegIsNeverDecoded()
{
    QFETCH(QSize, declared);
    QFETCH(bool, decoded);
    const QByteArray bomb = withDeclaredSize(solidJpeg(Cell, Qt::red), declared.width(), declared.height());
    // An empty result would mean that no frame header was found to change.
    QVERIFY(!bomb.isEmpty());
    run({ frameMessage(1, Screen, 64, { { { 0, 0 }, bomb }, { { 64, 64 }, solidJpeg(Cell, Qt::blue) } }) });
    // The blue tile accounts for one decode in each row; the other depends on the declared size.
    QCOMPARE(m_compositor->counters().rectsDecoded, decoded ? 2u : 1u);
    // The cell at (64, 64) is checked because the blue tile comes last there. What the changed
    // tile leaves elsewhere is not part of the test.
    COMPARE_COLOR(lastFrame(), 70, 70, Qt::blue);
}

void TestFrameCompositor::flippingScreenSizeAllocatesNothing()
{
    run({ frameMessage(1, Screen, 64, { { { 0, 0 }, solidJpeg(Cell, Qt::red) } }) });
    QCOMPARE(m_compositor->counters().pictureAllocations, 1u);
    m_spy->clear(); // nobody holds the picture any more
    // Twenty messages that change the size each time and paint nothing, ending on the normal
    // screen. A picture of 7680 x 4320 takes about 127 MiB, so setting one up for each header
    // would be costly.
    for (int i = 0; i < 20; ++i)
        run({ frameMessage(2, i % 2 ? Screen : QSize(7680, 4320), 64, {}) });
    QCOMPARE(m_compositor->counters().pictureAllocations, 1u);
    QCOMPARE(m_spy->count(), 0);

    // The screen size is set up anew when painted into, in the buffer it had.
    run({ frameMessage(1, Screen, 64, { { { 64, 0 }, solidJpeg(Cell, Qt::blue) } }) });
    // Frame 1 follows frame 2 and still paints, since the changes of size have cleared the stamps.
    QCOMPARE(m_compositor->counters().pictureAllocations, 1u);
    // The reused buffer still had the red cell in it, so it must be cleared before the first new
    // cell is painted.
    COMPARE_COLOR(lastFrame(), 10, 10, Qt::black);
    COMPARE_COLOR(lastFrame(), 70, 10, Qt::blue);

    // A smaller screen fits into the buffer nobody holds any more.
    m_spy->clear();
    run({ frameMessage(1, QSize(640, 400), 64, { { { 0, 0 }, solidJpeg(Cell, Qt::green) } }) });
    // 640 x 400 needs a quarter of the bytes of 1280 x 800, so the buffer at hand is large enough.
    QCOMPARE(m_compositor->counters().pictureAllocations, 1u);
    QCOMPARE(lastFrame().size(), QSize(640, 400));
    COMPARE_COLOR(lastFrame(), 10, 10, Qt::green);
    COMPARE_COLOR(lastFrame(), 639, 399, Qt::black);
}

void TestFrameCompositor::twoHeldPicturesNeverChange()
{
    // As the provider holds the latest picture and the view still the one before it.
    m_spy.reset();
    QList<QImage> held;
    QList<QImage> copies;
    connect(
        m_compositor.get(), &FrameCompositor::composed, this,
        [&](const QString &, const QImage &frame) {
            // Runs on the worker; the test reads both lists only after run has passed its barrier.
            held.append(frame);
            // A deep copy made at emission, to compare with. The image in held shares its pixels
            // with the compositor and would show any later writing into them.
            copies.append(frame.copy());
            if (held.size() > 2) {
                // The oldest picture is checked a last time before it is let go, so it has been
                // watched for as long as it was held.
                QVERIFY(held.first() == copies.first());
                held.removeFirst();
                copies.removeFirst();
            }
        },
        Qt::DirectConnection);
    const QList<QColor> colors { Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::white };
    for (quint32 frame = 1; frame <= 30; ++frame) {
        // 20 and 13 have no common divisor, so the 30 frames hit 30 different cells. A buffer that
        // missed an update in between would therefore show a cell that is out of date.
        const QPoint at(int(frame % 20) * 64, int(frame % 13) * 64);
        run({ frameMessage(frame, Screen, 64, { { at, solidJpeg(Cell, colors[int(frame % 5)]) } }) });
        QCOMPARE(held.size(), qMin<int>(int(frame), 2));
        for (qsizetype i = 0; i < held.size(); ++i)
            QVERIFY2(held[i] == copies[i],
                QByteArray("held picture changed at frame " + QByteArray::number(frame)).constData());
    }
    // Only the first pictures needed a buffer and a copy of their own; after that a free
    // buffer of the ring was always brought up to date cell by cell.
    QVERIFY2(m_compositor->counters().wholeCopies <= 2,
        QByteArray::number(m_compositor->counters().wholeCopies).constData());
    // The number of buffers is bounded by the ring and does not grow with the 30 frames.
    QVERIFY(m_compositor->counters().pictureAllocations <= quint64(FrameCompositor::RingSize));
}

void TestFrameCompositor::wholeScreenSideBySide_data()
{
    QTest::addColumn<int>("messages"); // the screen cut into so many messages of one batch
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("sideBySide");

    QTest::addRow("one message, 4 threads") << 1 << 4 << true;
    QTest::addRow("ten messages, 4 threads") << 10 << 4 << true;
    QTest::addRow("ten messages, 1 thread") << 10 << 1 << false;
}

void TestFrameCompositor::wholeScreenSideBySide()
{
    QFETCH(int, messages);
    QFETCH(int, threads);
    QFETCH(bool, sideBySide);
    m_compositor->setDecodeThreads(threads);

    // A whole screen of different cells over an older picture, one cell of which shows a
    // newer frame already, and one cut at the edge: painted side by side, it must be
    // exactly the picture and stamps of painting it cell by cell.
    PlainCompositor plain;
    // The blue cell at column 10, row 6 carries frame 9. The screen that follows is frame 6, newer
    // than the red 5 but older than this cell, which must stay blue.
    const QList<QByteArray> before { wholeScreen(5, Qt::red),
        frameMessage(9, Screen, 64, { { { 640, 384 }, solidJpeg(Cell, Qt::blue) } }) };
    for (const QByteArray &message : before)
        plain.apply(message);
    run(before);
    QList<TestRect> cells;
    for (int y = 0; y < Screen.height(); y += 64) {
        // Noise differs between neighbouring cells, so a tile painted into the cell next to its
        // own would show.
        for (int x = 0; x < Screen.width(); x += 64)
            cells.append({ { x, y }, noiseJpeg(Cell, quint32(x * 7 + y)) });
    }
    // Covers x 1250 to 1279 and y 100 to 163, parts of two cells that earlier rectangles paint as
    // well. It comes last and must end up on top, so painting side by side has to keep that order.
    cells.append({ { 1250, 100 }, noiseJpeg(Cell, 1) });
    m_probe->hold();
    // Rounded up: 261 rectangles in ten messages give (261 + 9) / 10 = 27 each, and the last
    // message takes the remaining 18.
    const qsizetype per = (cells.size() + messages - 1) / messages;
    for (qsizetype from = 0; from < cells.size(); from += per) {
        const QByteArray message = frameMessage(6, Screen, 64, cells.mid(from, per));
        plain.apply(message);
        m_compositor->enqueue(QStringLiteral("A1"), message);
    }
    const quint64 side = m_compositor->counters().rectsSideBySide;
    m_probe->release();
    m_probe->barrier();
    QCOMPARE(lastFrame(), plain.picture);
    QCOMPARE(m_probe->stamps(), plain.m_stamps);
    const quint64 beside = m_compositor->counters().rectsSideBySide - side;
    // The bound is below the 261 rectangles, as those that overlap others need not be painted in
    // parallel. With a single thread the count has to be exactly 0.
    if (sideBySide)
        QVERIFY2(beside >= 200, QByteArray::number(beside).constData());
    else
        QCOMPARE(beside, 0u);
}

void TestFrameCompositor::newerMessagesJoinSideBySide()
{
    // Messages handed over while the decoding threads paint a backlog join it between two
    // runs of rectangles; whatever they join, the picture and stamps in the end are those
    // of decoding everything in order.
    m_compositor->setDecodeThreads(4);
    m_probe->setAlwaysJoin(true);
    QRandomGenerator random(31);
    const int cellSize = 32;
    const QSize screen(330, 200);
    const QList<QByteArray> tiles = backlogTiles(31);
    PlainCompositor plain;
    quint32 frameId = 0xFFFFFFF0u; // wraps during the run
    // Applies each message to the reference while building it, so messages have to be queued in
    // the order they are made. Unlike in the tests that compare at emission, plain may change here
    // while the worker runs, because it is compared only after a barrier.
    auto nextMessage = [&](int count) {
        const int step = random.bounded(8);
        frameId += step == 0 ? quint32(-1) : (step == 1 ? 0u : 1u);
        QList<TestRect> rects;
        for (int r = 0; r < count; ++r) {
            QPoint at;
            const int kind = random.bounded(10);
            if (kind < 7)
                at = QPoint(random.bounded(11) * cellSize, random.bounded(7) * cellSize);
            else if (kind < 9)
                at = QPoint(random.bounded(screen.width() + 10), random.bounded(screen.height() + 10));
            else
                at = QPoint(random.bounded(11) * cellSize + 16, random.bounded(7) * cellSize);
            rects.append({ at, tiles[random.bounded(int(tiles.size()))] });
        }
        const QByteArray message = frameMessage(frameId, screen, cellSize, rects);
        plain.apply(message);
        return message;
    };

    const quint64 joinedBefore = m_compositor->counters().rectsJoined;
    for (int round = 0; round < 20; ++round) {
        m_probe->hold();
        // Eight messages of 40 rectangles, 320 in all, keep the worker busy long enough for the
        // next messages to arrive in the middle.
        for (int m = 0; m < 8; ++m)
            m_compositor->enqueue(QStringLiteral("A1"), nextMessage(40));
        m_probe->release();
        // Queued after release, so it depends on timing which of them join the batch and where.
        // The result has to be the same either way.
        for (int m = 0; m < 6; ++m)
            m_compositor->enqueue(QStringLiteral("A1"), nextMessage(1 + random.bounded(20)));
        m_probe->barrier();
        const QByteArray where = "in round " + QByteArray::number(round);
        QVERIFY2(m_probe->image() == plain.picture, ("the picture differs " + where).constData());
        QVERIFY2(m_probe->stamps() == plain.m_stamps, ("the stamps differ " + where).constData());
        // All messages have the same screen, so the last emitted picture must match even if the
        // last batch changed nothing.
        QVERIFY2(lastFrame() == plain.picture, ("the last picture shown differs " + where).constData());
    }
    // Taken over all 20 rounds, because a single round may pass without any message arriving in
    // time to join.
    QVERIFY(m_compositor->counters().rectsJoined > joinedBefore);
}

// Supplies main and the application object, then runs the slots. The moc include behind it is
// needed because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestFrameCompositor)
#include "tst_framecompositor.moc"
