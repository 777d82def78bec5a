#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QVariantMap>

/// Where the arrow, page, Home and End keys take a grid's current cell. The grid keeps the
/// side effects (selection, scrolling); the rule itself is here, where a table can test it.
class GridNavigation : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    struct Grid
    {
        int rows = 0;
        int columns = 0;
        /// The first column a cell may be current in (a hidden rowid is column 0).
        int firstColumn = 0;
        /// -1 when there is no current cell.
        int currentRow = -1;
        int currentColumn = -1;
        /// Rows one Page Up or Page Down moves.
        int pageRows = 1;
    };

    struct Move
    {
        /// The key is a navigation key: the grid consumes it even when nothing moves.
        bool handled = false;
        /// The new current cell; -1 when nothing moves (an empty grid).
        int row = -1;
        int column = -1;
        /// Shift held: the selection grows from its anchor to the new cell.
        bool extend = false;
    };

    explicit GridNavigation(QObject *parent = nullptr);

    /// Rows a page key moves in a view of that height: one row of the page stays in sight.
    static int pageRows(qreal viewHeight, int rowHeight);
    static Move move(int key, Qt::KeyboardModifiers modifiers, const Grid &grid);

    /// move() for QML: "handled", "row", "column", "extend".
    Q_INVOKABLE QVariantMap keyMove(int key, int modifiers, int rows, int columns, int firstColumn, int currentRow,
        int currentColumn, qreal viewHeight, int rowHeight) const;
};
