// Where the grid's navigation keys take the current cell.
#include "gridnavigation.h"

#include <QTest>

// QVariant carries every cell of a test table, so a type used in addColumn() and QFETCH has to be
// declared as a metatype first.
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

class tst_GridNavigation : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the key, its modifiers and the current cell, then the expected result. The
    // grid itself is fixed in move(). The column names must match the strings used by QFETCH and
    // QTEST there.
    void move_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<int>("currentRow");
        QTest::addColumn<int>("currentColumn");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("extend");

        // A grid of 100 rows and 6 columns, column 0 the hidden rowid, 10 rows a page.
        const Qt::KeyboardModifiers none;
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
        const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
        QTest::newRow("down") << int(Qt::Key_Down) << none << 5 << 2 << true << 6 << 2 << false;
        QTest::newRow("up at the top stays") << int(Qt::Key_Up) << none << 0 << 2 << true << 0 << 2 << false;
        QTest::newRow("left stops before the hidden column")
            << int(Qt::Key_Left) << none << 5 << 1 << true << 5 << 1 << false;
        QTest::newRow("right at the end stays") << int(Qt::Key_Right) << none << 5 << 5 << true << 5 << 5 << false;
        QTest::newRow("shift+down extends") << int(Qt::Key_Down) << shift << 5 << 2 << true << 6 << 2 << true;
        // Rows count from 0, so the last of 100 rows is 99.
        QTest::newRow("ctrl+down to the last row") << int(Qt::Key_Down) << ctrl << 5 << 2 << true << 99 << 2 << false;
        QTest::newRow("ctrl+left to the first shown column")
            << int(Qt::Key_Left) << ctrl << 5 << 4 << true << 5 << 1 << false;
        // A page is the 10 rows passed by move(): 5 + 10 = 15.
        QTest::newRow("page down") << int(Qt::Key_PageDown) << none << 5 << 2 << true << 15 << 2 << false;
        // 95 + 10 would be 105, so the move is held at the last row, 99.
        QTest::newRow("page down near the end") << int(Qt::Key_PageDown) << none << 95 << 2 << true << 99 << 2 << false;
        // Control does not turn paging into a jump to the edge: 50 - 10 = 40.
        QTest::newRow("ctrl+page up is a page") << int(Qt::Key_PageUp) << ctrl << 50 << 2 << true << 40 << 2 << false;
        QTest::newRow("home to the row's first cell") << int(Qt::Key_Home) << none << 5 << 4 << true << 5 << 1 << false;
        QTest::newRow("end to the row's last cell") << int(Qt::Key_End) << none << 5 << 2 << true << 5 << 5 << false;
        QTest::newRow("ctrl+home to the first cell") << int(Qt::Key_Home) << ctrl << 50 << 4 << true << 0 << 1 << false;
        // The parentheses are needed because << binds tighter than |.
        QTest::newRow("ctrl+shift+end to the last cell")
            << int(Qt::Key_End) << (ctrl | shift) << 50 << 2 << true << 99 << 5 << true;
        // Row and column -1 stand for no current cell. Ctrl+End would otherwise lead to 99, 5, but
        // without a start the result is the first shown cell, 0, 1.
        QTest::newRow("no current cell starts at the first")
            << int(Qt::Key_End) << ctrl << -1 << -1 << true << 0 << 1 << false;
        // A key that is not handled reports row and column -1, so the current position is not
        // repeated in the result.
        QTest::newRow("a letter is no move") << int(Qt::Key_A) << none << 5 << 2 << false << -1 << -1 << false;
        QTest::newRow("tab is no move") << int(Qt::Key_Tab) << none << 5 << 2 << false << -1 << -1 << false;
    }

    void move()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(int, currentRow);
        QFETCH(int, currentColumn);

        // The braces hold, in order, the row count, the column count, the first shown column, the
        // current row and column, and the rows of a page.
        const GridNavigation::Move m
            = GridNavigation::move(key, modifiers, { 100, 6, 1, currentRow, currentColumn, 10 });
        QTEST(m.handled, "handled");
        QTEST(m.row, "row");
        QTEST(m.column, "column");
        QTEST(m.extend, "extend");
    }

    // An empty grid takes the keys and moves nothing.
    void emptyGrid_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("columns");
        QTest::newRow("no rows") << 0 << 3;
        QTest::newRow("no columns") << 0 << 0;
    }

    // The key counts as handled although there is no cell to go to, and row -1 says that nothing
    // moves.
    void emptyGrid()
    {
        QFETCH(int, rows);
        QFETCH(int, columns);
        const GridNavigation::Move m = GridNavigation::move(Qt::Key_Down, {}, { rows, columns, 0, -1, -1, 10 });
        QVERIFY(m.handled);
        QCOMPARE(m.row, -1);
    }

    // With rows 28 high, a page is one row less than the whole rows that fit, and at least 1. 290
    // / 28 holds 10 whole rows, which gives 9; 40 / 28 holds one, which would give 0 and is raised
    // to 1.
    void pageRows_data()
    {
        QTest::addColumn<qreal>("height");
        QTest::addColumn<int>("rows");
        QTest::newRow("ten rows and a bit") << qreal(290) << 9;
        QTest::newRow("exactly ten rows") << qreal(280) << 9;
        QTest::newRow("less than two rows") << qreal(40) << 1;
        QTest::newRow("not laid out yet") << qreal(0) << 1;
    }

    void pageRows()
    {
        QFETCH(qreal, height);
        QTEST(GridNavigation::pageRows(height, 28), "rows");
    }

    // The QML entry passes the same move through.
    void keyMove()
    {
        GridNavigation navigation;
        // The last two arguments are the view height and the row height, from which the page is
        // worked out: 290 and 28 give 9 rows, so row 5 moves to 14.
        const QVariantMap m = navigation.keyMove(Qt::Key_PageDown, Qt::ShiftModifier, 100, 6, 1, 5, 2, 290, 28);
        QCOMPARE(m.value(QStringLiteral("handled")).toBool(), true);
        QCOMPARE(m.value(QStringLiteral("row")).toInt(), 14);
        QCOMPARE(m.value(QStringLiteral("column")).toInt(), 2);
        QCOMPARE(m.value(QStringLiteral("extend")).toBool(), true);
    }
};

QTEST_MAIN(tst_GridNavigation)

#include "tst_gridnavigation.moc"
