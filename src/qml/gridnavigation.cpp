/*
 * Works out a grid's next current cell from a key, its modifiers and the grid's size and position,
 * keeping no state between calls. keyMove() takes plain values from QML, turns the view's height
 * into a page step with pageRows() and returns the result of move() as a map. move() first reads
 * the key as a step or a jump to an edge, then applies it within the grid's bounds.
 */
#include "gridnavigation.h"

#include <QtMath>

#include <algorithm>

GridNavigation::GridNavigation(QObject *parent)
    : QObject(parent)
{
}

int GridNavigation::pageRows(qreal viewHeight, int rowHeight)
{
    if (rowHeight <= 0)
        return 1;
    // A view 300 high with rows of 24 holds 12 whole rows, so a page moves 11. A view too low for
    // two rows still moves by one.
    return std::max(1, int(qFloor(viewHeight / rowHeight)) - 1);
}

GridNavigation::Move GridNavigation::move(int key, Qt::KeyboardModifiers modifiers, const Grid &grid)
{
    const bool ctrl = modifiers & Qt::ControlModifier;
    int dRow = 0;
    int dColumn = 0;
    bool toEdge = false;
    switch (key) {
    case Qt::Key_Up:
        dRow = -1;
        toEdge = ctrl;
        break;
    case Qt::Key_Down:
        dRow = 1;
        toEdge = ctrl;
        break;
    case Qt::Key_Left:
        dColumn = -1;
        toEdge = ctrl;
        break;
    case Qt::Key_Right:
        dColumn = 1;
        toEdge = ctrl;
        break;
    case Qt::Key_PageUp:
        dRow = -grid.pageRows;
        break;
    case Qt::Key_PageDown:
        dRow = grid.pageRows;
        break;
    case Qt::Key_Home:
        // With toEdge set only the sign counts: Ctrl adds the jump to the first row, and without
        // it the row stays.
        dRow = ctrl ? -1 : 0;
        dColumn = -1;
        toEdge = true;
        break;
    case Qt::Key_End:
        dRow = ctrl ? 1 : 0;
        dColumn = 1;
        toEdge = true;
        break;
    default:
        return {};
    }

    Move result;
    result.handled = true;
    result.extend = modifiers & Qt::ShiftModifier;
    // An empty grid still reports the key as handled, with row and column left at -1.
    if (grid.rows <= 0 || grid.columns <= 0)
        return result;
    const int first = grid.firstColumn;
    int row = grid.currentRow >= 0 ? grid.currentRow : 0;
    int column = grid.currentColumn >= first ? grid.currentColumn : first;
    // Without a current cell any key starts at the first cell.
    if (grid.currentRow >= 0) {
        if (toEdge) {
            row = dRow < 0 ? 0 : dRow > 0 ? grid.rows - 1 : row;
            column = dColumn < 0 ? first : dColumn > 0 ? grid.columns - 1 : column;
        } else {
            row = std::clamp(row + dRow, 0, grid.rows - 1);
            column = std::max(first, std::min(grid.columns - 1, column + dColumn));
        }
    }
    result.row = row;
    result.column = column;
    return result;
}

QVariantMap GridNavigation::keyMove(int key, int modifiers, int rows, int columns, int firstColumn, int currentRow,
    int currentColumn, qreal viewHeight, int rowHeight) const
{
    // The values fill Grid by position, and nearly all are plain ints, so their order must follow
    // its fields.
    const Move m = move(key, Qt::KeyboardModifiers(modifiers),
        { rows, columns, firstColumn, currentRow, currentColumn, pageRows(viewHeight, rowHeight) });
    return { { QStringLiteral("handled"), m.handled }, { QStringLiteral("row"), m.row },
        { QStringLiteral("column"), m.column }, { QStringLiteral("extend"), m.extend } };
}
