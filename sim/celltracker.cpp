/*
 * Decides which square cells of a screen picture need sending, by comparing it with m_sent, a copy
 * of the pixels last marked as sent. dueCells names the cells, markSent copies them into m_sent
 * and stamps them with frame id and time, and acknowledge ends their timed resending. dueCells has
 * to run first: it sets up the copy and the cell list, and markSent ignores a picture whose size
 * or format differs from that copy.
 */
#include "celltracker.h"

#include <cstring>

void CellTracker::reset()
{
    m_sent = QImage();
    m_cells.clear();
    m_cellSize = 0;
}

int CellTracker::cellCount(QSize screen, int cellSize)
{
    if (cellSize <= 0 || screen.isEmpty())
        return 0;
    // Rounds up, so a partial cell at the edge counts: width 100 with cells of 16 gives 7 columns,
    // the last 4 pixels wide.
    return ((screen.width() + cellSize - 1) / cellSize) * ((screen.height() + cellSize - 1) / cellSize);
}

QRect CellTracker::cellRect(QSize screen, int cellSize, int index)
{
    if (cellSize <= 0 || screen.isEmpty())
        return {};
    const int columns = (screen.width() + cellSize - 1) / cellSize;
    const QRect cell((index % columns) * cellSize, (index / columns) * cellSize, cellSize, cellSize);
    return cell.intersected(QRect(QPoint(0, 0), screen));
}

bool CellTracker::cellDiffers(const QImage &screen, const QRect &rect) const
{
    // Assumes four bytes per pixel, so the picture needs a 32-bit format.
    const int bytes = rect.width() * 4;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const uchar *now = screen.constScanLine(y) + rect.left() * 4;
        const uchar *then = m_sent.constScanLine(y) + rect.left() * 4;
        if (std::memcmp(now, then, size_t(bytes)) != 0)
            return true;
    }
    return false;
}

QVector<int> CellTracker::dueCells(const QImage &screen, int cellSize, qint64 nowMs, int resendAfterMs)
{
    QVector<int> due;
    if (screen.isNull() || cellSize <= 0)
        return due;
    if (m_sent.size() != screen.size() || m_sent.format() != screen.format() || m_cellSize != cellSize) {
        m_sent = QImage(screen.size(), screen.format());
        m_sent.fill(0);
        m_cellSize = cellSize;
        m_cells = QVector<CellState>(cellCount(screen.size(), cellSize));
        due.reserve(m_cells.size());
        for (int i = 0; i < m_cells.size(); ++i)
            due << i;
        return due;
    }
    for (int i = 0; i < m_cells.size(); ++i) {
        const CellState &state = m_cells.at(i);
        // A cell sent at 1000 with a limit of 200 is due again at 1200 unless acknowledged; a
        // limit of 0 turns this off.
        const bool resend = resendAfterMs > 0 && !state.acknowledged && nowMs - state.sentAt >= resendAfterMs;
        if (resend || cellDiffers(screen, cellRect(i)))
            due << i;
    }
    return due;
}

void CellTracker::markSent(const QVector<int> &cells, const QImage &screen, quint32 frameId, qint64 nowMs)
{
    if (screen.size() != m_sent.size() || screen.format() != m_sent.format())
        return;
    for (const int index : cells) {
        if (index < 0 || index >= m_cells.size())
            continue;
        const QRect rect = cellRect(index);
        const int bytes = rect.width() * 4;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            std::memcpy(m_sent.scanLine(y) + rect.left() * 4, screen.constScanLine(y) + rect.left() * 4, size_t(bytes));
        // Replaces the earlier frame id, so a late acknowledgement of an older frame no longer
        // confirms this cell.
        m_cells[index] = CellState { frameId, nowMs, false };
    }
}

int CellTracker::acknowledge(quint32 frameId)
{
    int confirmed = 0;
    for (CellState &state : m_cells) {
        if (!state.acknowledged && state.frameId == frameId) {
            state.acknowledged = true;
            ++confirmed;
        }
    }
    return confirmed;
}
