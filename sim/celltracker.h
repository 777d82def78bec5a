#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QVector>

/// What one receiver was last sent, cell by cell: which cells of the current screen
/// differ from it, and, for a lossy transport, which sent cells still wait for their
/// frame's acknowledgement and are due again.
class CellTracker
{
public:
    /// Forgets everything, so the next frame carries the whole screen.
    void reset();

    /// Cells to send now, in row-major order. With resendAfterMs > 0, cells whose
    /// frame was not acknowledged within that time are due again as well.
    QVector<int> dueCells(const QImage &screen, int cellSize, qint64 nowMs, int resendAfterMs);
    /// Records that the cells were sent in frameId with the screen's current content.
    void markSent(const QVector<int> &cells, const QImage &screen, quint32 frameId, qint64 nowMs);
    /// Returns the number of cells that this acknowledgement confirmed.
    int acknowledge(quint32 frameId);

    /// The screen is cut into square cells in row-major order; the last column and
    /// row are cut short where the screen ends.
    static int cellCount(QSize screen, int cellSize);
    static QRect cellRect(QSize screen, int cellSize, int index);

private:
    struct CellState
    {
        quint32 frameId = 0;
        qint64 sentAt = 0;
        bool acknowledged = false;
    };

    QRect cellRect(int index) const { return cellRect(m_sent.size(), m_cellSize, index); }
    bool cellDiffers(const QImage &screen, const QRect &rect) const;

    QImage m_sent;
    int m_cellSize = 0;
    QVector<CellState> m_cells;
};
