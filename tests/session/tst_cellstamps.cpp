/*
 * Exercises CellStamps without a compositor or a picture. One data table marks a cell and asks
 * whether a given frame may still paint it, comparing frame numbers across their 32-bit wrap. The
 * other lays out a grid and walks the cells under a rectangle, checking indexes, order and pixel
 * areas. The last test shows that a restart forgets the stamps but keeps the grid. Every test
 * calls setUp() first, because cell indexes depend on the column count it derives.
 */
#include "cellstamps.h"

#include <QtTest>

// The grid of cell stamps on its own: which frames a cell takes, and which cells a
// rectangle touches, at the screen's cut-short edges too.
class TestCellStamps : public QObject
{
    Q_OBJECT

private slots:
    void accepts_data();
    void accepts();
    void grid_data();
    void grid();
    void restartKeepsGrid();
};

void TestCellStamps::accepts_data()
{
    QTest::addColumn<qint64>("stamp"); // -1: not painted since set-up
    QTest::addColumn<uint>("frame");
    QTest::addColumn<bool>("accepted");

    // The last row refuses this same frame on a cell stamped 0, so the two together prove that
    // "never painted" is kept apart from frame 0.
    QTest::addRow("unpainted cell takes any frame") << qint64(-1) << 0x80000000u << true;
    QTest::addRow("the same frame again") << qint64(10) << 10u << true;
    QTest::addRow("a newer frame") << qint64(10) << 11u << true;
    QTest::addRow("a late frame") << qint64(10) << 9u << false;
    // Distance is taken modulo 2^32: 0 - 0xFFFFFFFF is 1, so frame 0 is one step newer.
    QTest::addRow("0 after 2^32 - 1") << qint64(0xFFFFFFFFu) << 0u << true;
    QTest::addRow("2^32 - 1 after 0") << qint64(0) << 0xFFFFFFFFu << false;
    QTest::addRow("2^31 - 1 ahead") << qint64(0) << 0x7FFFFFFFu << true;
    QTest::addRow("2^31 ahead counts as behind") << qint64(0) << 0x80000000u << false;
}

void TestCellStamps::accepts()
{
    QFETCH(qint64, stamp);
    QFETCH(uint, frame);
    QFETCH(bool, accepted);

    CellStamps stamps;
    // Two cells side by side: index 1 gets the stamp, index 0 stays as the untouched neighbour.
    stamps.setUp(QSize(128, 64), 64);
    if (stamp >= 0)
        stamps.mark(1, quint32(stamp));
    QCOMPARE(stamps.accepts(1, frame), accepted);
    // The neighbour was never painted and takes everything.
    QVERIFY(stamps.accepts(0, frame));
}

void TestCellStamps::grid_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<int>("cellSize");
    QTest::addColumn<QRect>("target");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QList<int>>("cells"); // touched, row by row
    QTest::addColumn<QRect>("lastCell"); // pixels of the last touched cell

    QTest::addRow("1280 x 800 in 64, one cell")
        << QSize(1280, 800) << 64 << QRect(64, 0, 64, 64) << 20 << QList<int> { 1 } << QRect(64, 0, 64, 64);
    QTest::addRow("nine cells around a corner")
        << QSize(1280, 800) << 64 << QRect(32, 32, 128, 128) << 20 << QList<int> { 0, 1, 2, 20, 21, 22, 40, 41, 42 }
        << QRect(128, 128, 64, 64);
    // 800 / 64 = 12.5: the thirteenth row is half a cell high.
    QTest::addRow("the cut-short bottom row")
        << QSize(1280, 800) << 64 << QRect(1216, 768, 64, 32) << 20 << QList<int> { 259 } << QRect(1216, 768, 64, 32);
    // 330 / 32 rounds up to 11 columns, the last only 10 pixels wide. x 300 to 329 touches columns
    // 9 and 10, y 0 to 39 touches rows 0 and 1, hence 9, 10 and 9 + 11, 10 + 11.
    QTest::addRow("a column cut short") << QSize(330, 200) << 32 << QRect(300, 0, 30, 40) << 11
                                        << QList<int> { 9, 10, 20, 21 } << QRect(320, 32, 10, 32);
    QTest::addRow("one pixel") << QSize(330, 200) << 32 << QRect(33, 65, 1, 1) << 11 << QList<int> { 23 }
                               << QRect(32, 64, 32, 32);
}

void TestCellStamps::grid()
{
    QFETCH(QSize, screen);
    QFETCH(int, cellSize);
    QFETCH(QRect, target);
    QFETCH(int, columns);
    QFETCH(QList<int>, cells);
    QFETCH(QRect, lastCell);

    CellStamps stamps;
    stamps.setUp(screen, cellSize);
    QCOMPARE(stamps.columns(), columns);
    // Rows round up as well: a height of 200 in cells of 32 gives (200 + 31) / 32 = 7.
    QCOMPARE(stamps.count(), qsizetype(columns) * ((screen.height() + cellSize - 1) / cellSize));
    QCOMPARE(stamps.values(), QList<qint64>(stamps.count(), -1));
    QList<int> touched;
    QRect last;
    // Overwritten on each visit, so after the walk it holds the rectangle of the final cell.
    stamps.forEachCell(target, [&](int index, int column, int row) {
        QCOMPARE(index, column + row * columns);
        touched.append(index);
        last = stamps.cellRect(column, row);
    });
    QCOMPARE(touched, cells);
    QCOMPARE(last, lastCell);
}

void TestCellStamps::restartKeepsGrid()
{
    CellStamps stamps;
    stamps.setUp(QSize(330, 200), 32);
    // Stamp 900 makes frame 1 a late one; the same frame must pass once the restart has cleared
    // the stamp.
    stamps.mark(5, 900);
    QVERIFY(!stamps.accepts(5, 1));
    stamps.restart();
    QCOMPARE(stamps.columns(), 11);
    QCOMPARE(stamps.values(), QList<qint64>(11 * 7, -1));
    QVERIFY(stamps.accepts(5, 1));
}

QTEST_MAIN(TestCellStamps)
#include "tst_cellstamps.moc"
