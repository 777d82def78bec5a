#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QtGlobal>

/// The frame number last painted into each grid cell of a picture, row-major, -1 for a
/// cell not painted since set-up. A cell takes a rectangle of its own frame or a newer
/// one (serial-number arithmetic), so late messages never overwrite newer content.
///
/// Cells may be read and marked from several threads at once as long as no two touch the
/// same cell; detach() first, on one thread, so that no copy is split under them.
class CellStamps
{
public:
    /// A grid for a picture of size in cells of cellSize pixels, every cell at -1.
    void setUp(const QSize &size, int cellSize);
    /// Every cell at -1 again; the grid stays.
    void restart();
    void detach() { m_stamps.detach(); }

    bool accepts(int index, quint32 frameId) const
    {
        const qint64 stamp = m_stamps.constData()[index];
        return stamp < 0 || qint32(frameId - quint32(stamp)) >= 0;
    }
    /// The cell shows frameId now. Safe beside marks of other cells once detached.
    void mark(int index, quint32 frameId) { const_cast<qint64 *>(m_stamps.constData())[index] = frameId; }

    int columns() const { return m_columns; }
    int cellSize() const { return m_cellSize; }
    qsizetype count() const { return m_stamps.size(); }
    const QList<qint64> &values() const { return m_stamps; }
    /// The cell's pixels, cut to the picture.
    QRect cellRect(int column, int row) const
    {
        return QRect(column * m_cellSize, row * m_cellSize, m_cellSize, m_cellSize) & QRect(QPoint(0, 0), m_size);
    }

    /// Visits (index, column, row) of every cell that target touches, row by row.
    template <typename Visit> static void forEachCell(const QRect &target, int cell, int columns, Visit visit)
    {
        for (int row = target.top() / cell; row <= target.bottom() / cell; ++row) {
            for (int column = target.left() / cell; column <= target.right() / cell; ++column)
                visit(column + row * columns, column, row);
        }
    }
    template <typename Visit> void forEachCell(const QRect &target, Visit visit) const
    {
        forEachCell(target, m_cellSize, m_columns, visit);
    }

private:
    QList<qint64> m_stamps;
    QSize m_size;
    int m_cellSize = 0;
    int m_columns = 0;
};
